#include "service/store/Database.h"
#include "service/store/SchemaSteps.h"
#include "service/store/SqlDialect.h"

#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>

namespace {

// A LIKE pattern for text containing `term` anywhere.
QString containingPattern(const QString &term)
{
    QString escaped = term;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    escaped.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

// Announces changed rows to the other service instances (and to anyone else
// listening): one notification per changed game address or monitored
// address and transaction, whoever wrote the rows.
const QString kAnnounceAds = QStringLiteral(
    "CREATE FUNCTION kestrel_announce_ads() RETURNS trigger LANGUAGE plpgsql AS $$"
    " BEGIN"
    " PERFORM pg_notify('kestrel_ads', g) FROM (SELECT DISTINCT game_web AS g FROM changed_ads) s;"
    " RETURN NULL;"
    " END $$");
const QString kAnnounceAddresses = QStringLiteral(
    "CREATE FUNCTION kestrel_announce_addresses() RETURNS trigger LANGUAGE plpgsql AS $$"
    " BEGIN"
    " PERFORM pg_notify('kestrel_addresses', a.\"user\" || E'\\n' || c.url)"
    " FROM (SELECT DISTINCT account_id, url FROM changed_domains) c JOIN accounts a ON a.id = c.account_id;"
    " RETURN NULL;"
    " END $$");

// The schema version from which on the ads' text has an index of its pairs
// of characters.
constexpr int kPairsVersion = 8;

// Every two neighbouring characters of a text, as an array (with a few
// shorter pieces beside them): the pieces at even offsets, then those at odd
// ones, cut apart by a control character. A pair holding that character is
// cut too, so such a term is never looked up here. Written without a
// subquery so that PostgreSQL inlines it (several times faster to build).
const QString kTextPairsFunction = QStringLiteral(
    "CREATE FUNCTION kestrel_text_pairs(t text) RETURNS text[] LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE"
    " AS $$ SELECT string_to_array(regexp_replace(t, '(..)', E'\\\\1\\x01', 'g'), E'\\x01')"
    " || string_to_array(regexp_replace(substr(t, 2), '(..)', E'\\\\1\\x01', 'g'), E'\\x01') $$");
const QChar kPairCut(1);
const QString kTextPairs = QStringLiteral("kestrel_text_pairs(a.search_text)");
const QString kTrigramIndex =
    QStringLiteral("CREATE INDEX ads_text ON ads USING gin (search_text gin_trgm_ops)");
const QString kPairsIndex =
    QStringLiteral("CREATE INDEX ads_pairs ON ads USING gin (kestrel_text_pairs(search_text))");

// A term the index of pairs answers exactly.
bool isIndexedPair(const QString &term)
{
    return term.toUcs4().size() == 2 && !term.contains(kPairCut);
}

QString announceTrigger(const char *table, const char *event, const char *rows, const char *function)
{
    const QString t = QLatin1String(table), e = QLatin1String(event);
    return QStringLiteral("CREATE TRIGGER %1_announce_%2 AFTER %3 ON %1 REFERENCING %4 TABLE AS changed_%1"
                          " FOR EACH STATEMENT EXECUTE FUNCTION %5()")
        .arg(t, e.toLower(), e, QLatin1String(rows), QLatin1String(function));
}

class PostgresDialect final : public SqlDialect {
public:
    Kind kind() const override { return Kind::Postgres; }
    QString driverName() const override { return QStringLiteral("QPSQL"); }

    // postgresql://user:password@host:port/dbname?option=value; what the
    // address leaves out comes from libpq's PGHOST, PGUSER, ... variables.
    bool configure(QSqlDatabase &db, const QString &address, QString *error) const override
    {
        const QUrl url(address, QUrl::StrictMode);
        if (!url.isValid() ||
            (url.scheme() != QLatin1String("postgresql") && url.scheme() != QLatin1String("postgres"))) {
            *error = QStringLiteral("not a postgresql://user:password@host:port/dbname address");
            return false;
        }
        if (!url.host().isEmpty())
            db.setHostName(url.host());
        if (url.port() > 0)
            db.setPort(url.port());
        if (!url.userName().isEmpty())
            db.setUserName(url.userName(QUrl::FullyDecoded));
        if (!url.password().isEmpty())
            db.setPassword(url.password(QUrl::FullyDecoded));
        const QString name = url.path(QUrl::FullyDecoded).mid(1);
        if (!name.isEmpty())
            db.setDatabaseName(name);
        // A server that is gone is noticed within seconds, not minutes.
        QStringList options{QStringLiteral("connect_timeout=5")};
        for (const auto &[key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
            if (key == QLatin1String("connect_timeout"))
                options.removeFirst();
            options.append(key + QLatin1Char('=') + value);
        }
        db.setConnectOptions(options.join(QLatin1Char(';')));
        return true;
    }

    QStringList sessionStatements() const override
    {
        return {QStringLiteral("SET client_min_messages = warning"),
                // An acknowledged write is on the server's disk.
                QStringLiteral("SET synchronous_commit = on")};
    }

    const QList<UpgradeStep> &upgradeSteps() const override;

    QStringList schemaLockStatements() const override
    {
        return {QStringLiteral("SELECT pg_advisory_xact_lock(7394020)"),
                QStringLiteral("CREATE TABLE IF NOT EXISTS kestrel_schema (version INTEGER NOT NULL)")};
    }

    StoreResult<int> schemaVersion(const QSqlDatabase &db) const override
    {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("SELECT to_regclass('kestrel_schema') IS NOT NULL")) || !query.next())
            return sqlFailed(QStringLiteral("read schema version"), query);
        if (!query.value(0).toBool())
            return 0;
        if (!query.exec(QStringLiteral("SELECT coalesce(max(version), 0) FROM kestrel_schema")) ||
            !query.next())
            return sqlFailed(QStringLiteral("read schema version"), query);
        return query.value(0).toInt();
    }

    QString setSchemaVersion(int version) const override
    {
        return QStringLiteral(
                   "WITH gone AS (DELETE FROM kestrel_schema) INSERT INTO kestrel_schema VALUES (%1)")
            .arg(version);
    }

    // The trigram index (pg_trgm) answers LIKE '%term%' for terms of three
    // characters and more. It takes no trigram from a shorter term, so from
    // kPairsVersion on a two-character term is looked up in the index of the
    // text's pairs of characters instead; a single character is checked on
    // the rows (with the same result).
    AdTextFilter adTextFilter(const QSqlDatabase &, int schemaVersion, const QStringList &terms,
                              bool useIndex) const override
    {
        AdTextFilter f;
        const QString text = QStringLiteral("a.search_text");
        for (qsizetype i = 0; i < terms.size(); ++i) {
            const QString placeholder = QStringLiteral(":term%1").arg(i);
            if (useIndex && schemaVersion >= kPairsVersion && isIndexedPair(terms[i])) {
                const QString pair = QStringLiteral(":pair%1").arg(i);
                // The pair is exact; the check on the row costs little and
                // keeps it so whatever the index holds.
                f.conditions.append(QStringLiteral("%1 @> ARRAY[CAST(%2 AS text)] AND %3")
                                        .arg(kTextPairs, pair, contains(text, placeholder)));
                f.values.insert(pair, terms[i]);
                f.values.insert(placeholder, terms[i]);
            } else if (useIndex) {
                f.conditions.append(QStringLiteral("a.search_text LIKE %1").arg(placeholder));
                f.values.insert(placeholder, containingPattern(terms[i]));
            } else {
                f.conditions.append(contains(text, placeholder));
                f.values.insert(placeholder, terms[i]);
                f.scansText = true;
            }
        }
        if (useIndex && !terms.isEmpty()) {
            f.idsStatement = QStringLiteral("SELECT a.id FROM ads a WHERE ") +
                             f.conditions.join(QStringLiteral(" AND ")) + QStringLiteral(" ORDER BY a.id");
            f.idsValues = f.values;
        }
        return f;
    }

    QString contains(const QString &haystack, const QString &needle) const override
    {
        return QStringLiteral("strpos(%1, %2) > 0").arg(haystack, needle);
    }
    QString adIdOrNew(const QString &placeholder) const override
    {
        return QStringLiteral("coalesce(%1, nextval(pg_get_serial_sequence('ads', 'id')))").arg(placeholder);
    }
    QString sameUserName(const QString &placeholder) const override
    {
        return QStringLiteral("lower(\"user\") = lower(%1)").arg(placeholder);
    }

    QStringList emptyAdsStatements() const override { return {QStringLiteral("DELETE FROM ads")}; }
    // The text indexes are built once at the end, and the other instances
    // hear of the load as one change of everything (an empty address).
    // Searches meanwhile wait for the load's commit (the dropped indexes
    // hold the table), so they never see it half done.
    QStringList bulkLoadBegin(int schemaVersion) const override
    {
        // The lookups by address, site and day too: one sort each at the
        // end instead of a descent per ad.
        QStringList statements{
            QStringLiteral("DROP INDEX IF EXISTS ads_text"), QStringLiteral("DROP INDEX IF EXISTS ads_game"),
            QStringLiteral("DROP INDEX IF EXISTS ads_site"), QStringLiteral("DROP INDEX IF EXISTS ads_day")};
        if (schemaVersion >= kPairsVersion)
            statements.append(QStringLiteral("DROP INDEX IF EXISTS ads_pairs"));
        statements.append(QStringLiteral("ALTER TABLE ads DISABLE TRIGGER ads_announce_insert"));
        return statements;
    }
    QStringList bulkLoadEnd(int schemaVersion) const override
    {
        // An index built with room for its entries in memory is written
        // once instead of merged from many runs.
        QStringList statements{QStringLiteral("SET LOCAL maintenance_work_mem = '512MB'"),
                               QStringLiteral("CREATE INDEX ads_game ON ads(game_web)"),
                               QStringLiteral("CREATE INDEX ads_site ON ads(site)"),
                               QStringLiteral("CREATE INDEX ads_day ON ads(open_day, open_slot)"),
                               kTrigramIndex};
        if (schemaVersion >= kPairsVersion)
            statements.append(kPairsIndex);
        return statements + QStringList{QStringLiteral("ALTER TABLE ads ENABLE TRIGGER ads_announce_insert"),
                                        // The planner's figures for the new rows (it
                                        // guessed a hundred matches where there were
                                        // tens of thousands).
                                        QStringLiteral("ANALYZE ads"),
                                        QStringLiteral("SELECT pg_notify('kestrel_ads', '')")};
    }
    // One statement per batch instead of a round trip per ad.
    QString bulkAdsInsert() const override
    {
        return QStringLiteral(
            "INSERT INTO ads (game_web, site, ad_name, ip, open_day, open_slot, open_time, other_info,"
            " ad_count, search_text)"
            " SELECT game_web, site, ad_name, ip, open_day, open_slot, open_time, other_info, ad_count,"
            " search_text FROM json_to_recordset(CAST(:ads AS json)) AS r(game_web text, site text,"
            " ad_name text, ip text, open_day text, open_slot text, open_time text, other_info text,"
            " ad_count integer, search_text text)");
    }
    QStringList snapshotStatements() const override
    {
        return {QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ")};
    }
    // Other writers' changes arrive as notifications.
    QString dataVersionStatement() const override { return QString(); }
    // The triggers announce every change of ads.
    bool logsAdChanges(int) const override { return false; }
};

const QList<UpgradeStep> &PostgresDialect::upgradeSteps() const
{
    static const QList<UpgradeStep> steps = {
        // 0 -> 1: the tables.
        {tableStatements({QStringLiteral("BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"),
                          QStringLiteral("BIGINT")})},
        // 1 -> 2: a trigram index over the ads' text; every change of ads or
        // monitored addresses is announced to the other instances.
        {{
            QStringLiteral("CREATE EXTENSION IF NOT EXISTS pg_trgm"),
            kTrigramIndex,
            kAnnounceAds,
            announceTrigger("ads", "INSERT", "NEW", "kestrel_announce_ads"),
            announceTrigger("ads", "DELETE", "OLD", "kestrel_announce_ads"),
            announceTrigger("ads", "UPDATE", "NEW", "kestrel_announce_ads"),
            kAnnounceAddresses,
            announceTrigger("domains", "INSERT", "NEW", "kestrel_announce_addresses"),
            announceTrigger("domains", "DELETE", "OLD", "kestrel_announce_addresses"),
            announceTrigger("domains", "UPDATE", "NEW", "kestrel_announce_addresses"),
        }},
        // 2 -> 3: passwords as salted hashes; user names unique regardless of
        // case, so that sign-up refuses "Demo" beside "demo" even when two
        // instances take both at once.
        {{QStringLiteral("CREATE UNIQUE INDEX accounts_user_lower ON accounts (lower(\"user\"))")},
         hashClearPasswords},
        // 3 -> 4: every ad text ends in a blank, as the embedded store has it.
        {{QStringLiteral(
            "UPDATE ads SET search_text = search_text || ' ' WHERE right(search_text, 1) <> ' '")}},
        // 4 -> 5: nothing. The embedded store gains a log of changed ads
        // here, which a server does not need: its triggers announce them.
        // One version number means one point in time on both back ends.
        {},
        // 5 -> 6 (SiteLeases::kSchemaVersion): which collector collects
        // each site, and until when at most (the server's clock), for the
        // collectors sharing the database.
        {{QStringLiteral("CREATE TABLE site_leases ("
                         " site TEXT PRIMARY KEY,"
                         " holder TEXT NOT NULL,"
                         " expires_at TIMESTAMPTZ NOT NULL)")}},
        // 6 -> 7: where an account's change messages are posted.
        {webhookColumnStatements()},
        // 7 -> 8 (kPairsVersion): an index of the pairs of characters in
        // the ads' text, for the two-character terms the trigram index
        // cannot narrow down (every row was checked for them).
        {{kTextPairsFunction, QStringLiteral("SET LOCAL maintenance_work_mem = '512MB'"), kPairsIndex}},
    };
    return steps;
}

} // namespace

const SqlDialect &SqlDialect::postgres()
{
    static const PostgresDialect dialect;
    return dialect;
}
