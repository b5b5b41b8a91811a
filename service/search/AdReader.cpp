/*
 * Reads sites, ads, redirects and ad history through Qt SQL statements, and answers each read as a
 * StoreResult. An ad search first takes a kept page from the shared AdSearchCache, checking the
 * database's change counter first through noticeOtherWriters. Failing that, it asks the cache for
 * the query's matches, and the cache runs findMatches only on a miss. findMatches prefers the
 * in-memory group index, fed ids by the text index, and falls back to matchesByStatements; the
 * page's rows are then read by id. seenVersion ties noticeOtherWriters to prepareGroups, and
 * takeInOtherWrite reads changed addresses again so that the cache can patch itself instead of
 * emptying.
 */
#include "service/search/AdReader.h"

#include "service/search/AdGroupIndex.h"
#include "service/store/AdRows.h"
#include "service/store/Database.h"
#include "service/store/IdColumn.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <algorithm>

namespace {

// Page numbers here count from 0. The page is widened before multiplying, so a large page number
// cannot overflow int: page 2 gives offset 40.
qint64 offsetOf(int page)
{
    return qint64(page) * AdReader::kPageSize;
}

// Inside a transaction: its reads see one snapshot of the database.
StoreResult<> readAsOneSnapshot(const Database &db, QSqlQuery &query, const QString &context)
{
    // Every statement the dialect names runs on the caller's query, and the first failure is
    // returned with the caller's context. A dialect that names none makes this return done at
    // once.
    for (const QString &sql : db.dialect().snapshotStatements()) {
        if (!query.exec(sql))
            return sqlFailed(context, query);
    }
    return storeDone();
}

} // namespace

// A WHERE clause over ads aliased "a" with the values of its placeholders:
// the text conditions first.
struct AdReader::Filter {
    // Conditions, bound values and id statement that the dialect builds for the search terms.
    AdTextFilter text;
    // Day, mark and site conditions, ANDed after the text ones.
    QStringList conditions;
    QVariantMap values;

    // Empty when there is no condition at all, so callers can append the result directly;
    // otherwise it begins with a space. For example, text [X] and [a.site IN (...)] give " WHERE X
    // AND a.site IN (...)".
    QString where() const
    {
        const QStringList all = text.conditions + conditions;
        return all.isEmpty() ? QString() : QStringLiteral(" WHERE ") + all.join(QStringLiteral(" AND "));
    }
    // Both maps go on the same query; the text values are bound before this filter's own values.
    void bind(QSqlQuery &query) const
    {
        ::bind(query, text.values);
        ::bind(query, values);
    }
    // True when the dialect gave a statement that lists matching ids from the text index.
    bool byIndex() const { return !text.idsStatement.isEmpty(); }
    bool scansText() const { return text.scansText; }
    bool impossible() const { return text.impossible; }
    // The text index's answer is the whole answer.
    bool indexOnly() const { return conditions.isEmpty() && byIndex() && !scansText(); }
};

AdReader::AdReader(Database &db, std::shared_ptr<AdSearchCache> cache) : db(db), searchCache(std::move(cache))
{
}

// useIndex is handed to the dialect, which decides the text part. Each day choice becomes one IN
// list, so the days within a choice are alternatives while separate choices must all hold. Each
// mark becomes one equality on open_slot, and all of them must hold. Sites become a single IN
// list.
AdReader::Filter AdReader::adFilter(const AdQuery &q, bool useIndex) const
{
    Filter f;
    f.text = db.dialect().adTextFilter(db.handle(), db.openedSchemaVersion(), q.terms, useIndex);
    for (qsizetype i = 0; i < q.days.size(); ++i) {
        // The trailing underscore keeps names apart: without it, choice 1 value 10 and choice 11
        // value 0 would both bind as :day110.
        const QString name = QStringLiteral("day%1_").arg(i);
        const QList<QDate> &days = q.days[i];
        // A choice of no day matches nothing: no day is stored empty.
        QVariantList values;
        for (const QDate &d : days)
            values.append(d.toString(Qt::ISODate));
        // The empty string also keeps the IN list from being empty, which would not be valid SQL.
        if (values.isEmpty())
            values.append(QString());
        f.conditions.append(QStringLiteral("a.open_day IN (%1)").arg(placeholderList(name, values.size())));
        for (qsizetype k = 0; k < values.size(); ++k)
            f.values.insert(QLatin1Char(':') + name + QString::number(k), values[k]);
    }
    for (qsizetype i = 0; i < q.marks.size(); ++i) {
        const QString placeholder = QStringLiteral(":mark%1").arg(i);
        // Each mark is ANDed, so two different marks together match no ad.
        f.conditions.append(QStringLiteral("a.open_slot = %1").arg(placeholder));
        f.values.insert(placeholder, q.marks[i]);
    }
    // An empty site list leaves the sites unrestricted.
    if (!q.sites.isEmpty()) {
        f.conditions.append(
            QStringLiteral("a.site IN (%1)").arg(placeholderList(QStringLiteral("site"), q.sites.size())));
        for (qsizetype i = 0; i < q.sites.size(); ++i)
            f.values.insert(QStringLiteral(":site%1").arg(i), q.sites[i]);
    }
    return f;
}

StoreResult<QList<SiteRecord>> AdReader::catalogue() const
{
    QSqlQuery query(db.handle());
    query.setForwardOnly(true);
    // The subquery counts ads per site by the site's name, so all sites come back in one
    // statement, including those with zero ads.
    if (!query.exec(
            QStringLiteral("SELECT s.name, s.domain, s.urls, s.start_type, s.update_time, s.size_real,"
                           " s.ext_info, (SELECT count(*) FROM ads a WHERE a.site = s.name)"
                           " FROM sites s ORDER BY s.id")))
        return sqlFailed(QStringLiteral("read catalogue"), query);
    QList<SiteRecord> out;
    while (query.next()) {
        SiteRecord s;
        s.name = query.value(0).toString();
        s.domain = query.value(1).toString();
        // URLs are stored one per line. Blank lines are dropped, so an empty column gives an empty
        // list.
        s.urls = query.value(2).toString().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        s.startType = query.value(3).toInt();
        s.updateTime = query.value(4).toLongLong();
        s.sizeReal = query.value(5).toInt();
        s.extInfo = query.value(6).toString();
        s.adCount = query.value(7).toInt();
        out.append(s);
    }
    return out;
}

StoreResult<QList<AdRecord>> AdReader::adsOf(const QString &gameWeb) const
{
    // The invalid date turns off the three-day window in adsForAddress, whatever the address's
    // other fields hold.
    return adsForAddress(MonitoredAddress{gameWeb, {}, {}, QStringLiteral("1"), 0}, QDate());
}

StoreResult<QList<AdRecord>> AdReader::adsForAddress(const MonitoredAddress &address,
                                                     const QDate &today) const
{
    QString sql =
        QStringLiteral("SELECT ") + kAdColumns + QStringLiteral(" FROM ads a WHERE a.game_web = :web");
    QVariantMap values{{QStringLiteral(":web"), address.url}};
    // BETWEEN is inclusive, and ISO dates compare in date order as strings, so the window is today
    // plus the next two days.
    if (address.jinminhou == 1 && today.isValid()) {
        sql += QStringLiteral(" AND a.open_day BETWEEN :from AND :to");
        values.insert(QStringLiteral(":from"), today.toString(Qt::ISODate));
        values.insert(QStringLiteral(":to"), today.addDays(2).toString(Qt::ISODate));
    }
    // No site names means the ads of every site.
    const QStringList sites = AdKey::siteNames(address.publishing);
    if (!sites.isEmpty()) {
        sql +=
            QStringLiteral(" AND a.site IN (%1)").arg(placeholderList(QStringLiteral("site"), sites.size()));
        for (qsizetype i = 0; i < sites.size(); ++i)
            values.insert(QStringLiteral(":site%1").arg(i), sites[i]);
    }
    // a.id comes last, so ads sharing site, day and slot still come back in a fixed order.
    sql += QStringLiteral(" ORDER BY a.site, a.open_day, a.open_slot, a.id");
    QSqlQuery query(db.handle());
    query.setForwardOnly(true);
    query.prepare(sql);
    bind(query, values);
    if (!query.exec())
        return sqlFailed(QStringLiteral("read ads of address"), query);
    QList<AdRecord> out;
    while (query.next())
        out.append(readAd(query));
    return out;
}

StoreResult<int> AdReader::adCount() const
{
    QSqlQuery query(db.handle());
    // A failed statement and a missing row are both reported as failures, never as zero.
    if (!query.exec(QStringLiteral("SELECT count(*) FROM ads")) || !query.next())
        return sqlFailed(QStringLiteral("count ads"), query);
    return query.value(0).toInt();
}

void AdReader::noticeOtherWriters() const
{
    // Readers whose process tells the cache of every change skip the counter query altogether.
    if (!watchOthers)
        return;
    const StoreResult<qint64> version = dataVersion();
    // An unknown version trusts nothing; the first one seen may follow
    // changes other connections made before.
    if (!version.isFound() || *version != seenVersion) {
        // A moved counter may be anything, an account's change included:
        // the log of changed ads says what it was.
        if (!version.isFound() || !readOtherWrites || !readOtherWrites())
            searchCache->clear();
    }
    // An unreadable version is stored as -1, so the next version that is read counts as moved. A
    // dialect without a counter reports 0: the first call differs from -1 and is handled once, and
    // after that nothing moves.
    seenVersion = version.valueOr(-1);
}

std::optional<AdPage> AdReader::cachedAds(const AdQuery &query, int index) const
{
    // Runs first, so that a page kept from before another connection's change is not returned.
    noticeOtherWriters();
    return searchCache->find(query, index);
}

StoreResult<AdPage> AdReader::searchAds(const AdQuery &query, int index) const
{
    // A hit in the cache returns at once, without touching the database.
    if (std::optional<AdPage> cached = cachedAds(query, index))
        return std::move(*cached);
    // Read before searching: insert drops the page if any change or emptying moved the generation
    // while the search ran.
    const quint64 generation = searchCache->generation();
    // The cache runs the search unless it holds the matches; a failure of
    // ours is kept here, as the cache keeps none.
    StoreFailure searchFailure;
    const std::shared_ptr<const AdMatches> matches =
        searchCache->matches(query, [&]() -> std::optional<AdMatches> {
            StoreResult<AdMatches> found = findMatches(query);
            if (!found.isFound()) {
                searchFailure = found.failure();
                return std::nullopt;
            }
            return std::move(*found);
        });
    // A null result means the search failed; the failure was captured by the lambda above.
    if (!matches)
        return searchFailure;
    AdPage page;
    const qint64 total = qint64(matches->ids.size());
    // An index below 1 is treated as page 1. Index 3 gives first = 40.
    const qint64 first = offsetOf(std::max(index, 1) - 1);
    page.total = int(total);
    // Group counts go only with the first page.
    if (first == 0)
        page.counts = matches->counts;
    // A page beyond the matches keeps ads empty and is marked last.
    if (first < total) {
        const auto from = matches->ids.begin() + first;
        StoreResult<QList<AdRecord>> rows =
            readAdsById(std::vector<qint64>(from, from + std::min<qint64>(kPageSize, total - first)));
        if (!rows.isFound())
            return rows.failure();
        page.ads = std::move(*rows);
    }
    // In the example above, 40 + 20 >= 45, so the page is last.
    page.last = first + kPageSize >= total;
    searchCache->insert(query, index, page, generation);
    return page;
}

StoreResult<qint64> AdReader::dataVersion() const
{
    // Commits of this connection do not move it: the writer tells the cache
    // itself.
    const QString statement = db.dialect().dataVersionStatement();
    // With no counter statement the version is a constant 0, so noticeOtherWriters never sees it
    // move after its first call.
    if (statement.isEmpty())
        return qint64(0);
    QSqlQuery query(db.handle());
    if (!query.exec(statement) || !query.next())
        return sqlFailed(QStringLiteral("read data version"), query);
    return query.value(0).toLongLong();
}

bool AdReader::prepareGroups() const
{
    AdGroupIndex &groups = searchCache->groups();
    // Only one reader gets a token. The others return false and go on without the index for now.
    const std::optional<quint64> token = groups.claimLoad();
    if (!token)
        return false;
    // What other writers commit from here on is noticed by the next search;
    // everything before is in the load.
    if (watchOthers)
        seenVersion = dataVersion().valueOr(-1);
    return groups.load(db.handle(), *token);
}

StoreResult<AdMatches> AdReader::findMatches(const AdQuery &q) const
{
    const Filter filter = adFilter(q, true);
    // A query that can match nothing is answered as empty without any statement.
    if (filter.impossible())
        return AdMatches();
    // The in-memory path is taken only when no text scan is needed, and only if the index is
    // already loaded or this call loads it. While another reader is loading, the search falls back
    // to statements.
    if (!filter.scansText() && (searchCache->groups().ready() || prepareGroups())) {
        // The text index gives the candidates (every ad when there are no
        // terms); days, marks and sites are checked and counted in memory.
        std::optional<std::vector<qint64>> candidates;
        if (filter.byIndex()) {
            StoreResult<std::vector<qint64>> ids = idsFromIndex(filter.text);
            if (!ids.isFound())
                return ids.failure();
            candidates = std::move(*ids);
        }
        // select may decline with nullopt, and then the statements below answer.
        if (std::optional<AdMatches> found = searchCache->groups().select(candidates, q))
            return std::move(*found);
    }
    return matchesByStatements(filter);
}

StoreResult<std::vector<qint64>> AdReader::idsFromIndex(const AdTextFilter &text) const
{
    return selectIdColumn(db.handle(), text.idsStatement, text.idsValues, QStringLiteral("search ads"));
}

StoreResult<AdMatches> AdReader::matchesByStatements(const Filter &filter) const
{
    // One snapshot for the ids and the counts, so that they agree.
    Transaction snapshot(db);
    // If the transaction cannot start, its failure is returned before any read.
    if (!snapshot.active())
        return snapshot.failure();
    QSqlQuery query(db.handle());
    query.setForwardOnly(true);
    if (StoreResult<> one = readAsOneSnapshot(db, query, QStringLiteral("count ads")); !one.isFound())
        return one.failure();
    AdMatches matches;
    // The database groups and sorts far faster than rows can be handed over
    // one by one.
    query.prepare(
        QStringLiteral("SELECT a.site, min(a.open_time), count(*), a.open_day, a.open_slot FROM ads a") +
        filter.where() +
        QStringLiteral(" GROUP BY a.site, a.open_day, a.open_slot ORDER BY a.site, a.open_day, a.open_slot"));
    filter.bind(query);
    if (!query.exec())
        return sqlFailed(QStringLiteral("count ads"), query);
    qint64 total = 0;
    // Rows arrive sorted by site, day and slot, one per group with the earliest open_time. Their
    // counts add up to the number of matching ads.
    while (query.next()) {
        matches.counts.append(SiteTimeCount{query.value(0).toString(), query.value(1).toString(),
                                            query.value(2).toInt(), query.value(3).toString(),
                                            query.value(4).toString()});
        total += matches.counts.last().count;
    }
    // Terms alone: the ids come straight from the text index, in order.
    if (filter.indexOnly()) {
        StoreResult<std::vector<qint64>> ids = idsFromIndex(filter.text);
        if (!ids.isFound())
            return ids.failure();
        matches.ids = std::move(*ids);
        return matches;
    }
    // Ordered by id so that the ids are ascending; the cache's patching relies on that order for
    // its binary searches and merges.
    query.prepare(QStringLiteral("SELECT a.id FROM ads a") + filter.where() +
                  QStringLiteral(" ORDER BY a.id"));
    filter.bind(query);
    if (!query.exec())
        return sqlFailed(QStringLiteral("search ads"), query);
    // The total of the group counts is the number of ids to expect, so the vector is allocated
    // once.
    matches.ids.reserve(size_t(total));
    while (query.next())
        matches.ids.push_back(query.value(0).toLongLong());
    return matches;
}

void AdReader::takeInOtherWrite(const QStringList &gameWebs) const
{
    // An empty list, or one longer than kMostAddressesReadAgain, skips straight to emptying the
    // cache.
    if (!gameWebs.isEmpty() && gameWebs.size() <= kMostAddressesReadAgain) {
        const QSet<QString> webs(gameWebs.begin(), gameWebs.end());
        // A write of this process between the read and the taking in may be
        // missing from the rows: read again (a few times at most).
        for (int attempt = 0; attempt < 3; ++attempt) {
            // The generation is taken before reading. takeInRowsOf answers MovedOn if a write of
            // this process came in between, and then the rows are read again.
            const quint64 readAt = searchCache->generation();
            const StoreResult<std::vector<std::pair<qint64, AdRecord>>> rows = adRowsOf(gameWebs);
            // A failed read, an Unknown answer, or three MovedOn answers in a row all end in
            // emptying the cache below.
            if (!rows.isFound())
                break;
            const AdSearchCache::TakenIn taken = searchCache->takeInRowsOf(webs, *rows, readAt);
            if (taken == AdSearchCache::TakenIn::Done)
                return;
            if (taken == AdSearchCache::TakenIn::Unknown)
                break;
        }
    }
    searchCache->clear();
}

StoreResult<std::vector<std::pair<qint64, AdRecord>>> AdReader::adRowsOf(const QStringList &gameWebs) const
{
    // One transaction covers every batch, so the rows of all the addresses come from the same
    // snapshot.
    Transaction snapshot(db);
    if (!snapshot.active())
        return snapshot.failure();
    QSqlQuery query(db.handle());
    query.setForwardOnly(true);
    if (StoreResult<> one = readAsOneSnapshot(db, query, QStringLiteral("read changed ads")); !one.isFound())
        return one.failure();
    std::vector<std::pair<qint64, AdRecord>> rows;
    // Caps the placeholders per statement: 1200 addresses take three statements of 500, 500 and
    // 200.
    constexpr qsizetype kAddressesPerStatement = 500;
    for (qsizetype from = 0; from < gameWebs.size(); from += kAddressesPerStatement) {
        const QStringList some = gameWebs.mid(from, kAddressesPerStatement);
        query.prepare(QStringLiteral("SELECT ") + kAdColumns +
                      QStringLiteral(", a.id FROM ads a WHERE a.game_web IN (%1)")
                          .arg(placeholderList(QStringLiteral("web"), some.size())));
        bindList(query, QStringLiteral("web"), QVariantList(some.begin(), some.end()));
        if (!query.exec())
            return sqlFailed(QStringLiteral("read changed ads"), query);
        // The id is appended after kAdColumns, so it is the last column; readAd reads the leading
        // columns.
        const int idColumn = query.record().count() - 1;
        while (query.next())
            rows.emplace_back(query.value(idColumn).toLongLong(), readAd(query));
    }
    return rows;
}

StoreResult<QList<AdRecord>> AdReader::readAdsById(const std::vector<qint64> &ids) const
{
    QList<AdRecord> out;
    // No ids means no statement, since an empty IN list would not be valid SQL.
    if (ids.empty())
        return out;
    QSqlQuery query(db.handle());
    query.setForwardOnly(true);
    // The ids come ascending from the matches, and ORDER BY a.id returns the rows in that same
    // order.
    query.prepare(QStringLiteral("SELECT ") + kAdColumns +
                  QStringLiteral(" FROM ads a WHERE a.id IN (%1) ORDER BY a.id")
                      .arg(placeholderList(QStringLiteral("id"), qsizetype(ids.size()))));
    bindList(query, QStringLiteral("id"), QVariantList(ids.begin(), ids.end()));
    if (!query.exec())
        return sqlFailed(QStringLiteral("read ads"), query);
    while (query.next())
        out.append(readAd(query));
    return out;
}

// Runs the same filter without the text index, with LIMIT and OFFSET in the database instead of
// the cache's id list.
StoreResult<AdPage> AdReader::scanAds(const AdQuery &q, int index) const
{
    AdPage page;
    const int pageNumber = std::max(index, 1) - 1;
    const Filter filter = adFilter(q, false);
    QSqlQuery query(db.handle());
    query.setForwardOnly(true);

    // The first page builds the group counts, which carry only site, earliest time and count, and
    // adds them up into the total. Later pages only count the matching rows.
    if (pageNumber == 0) {
        query.prepare(
            QStringLiteral("SELECT a.site, min(a.open_time), count(*) FROM ads a") + filter.where() +
            QStringLiteral(
                " GROUP BY a.site, a.open_day, a.open_slot ORDER BY a.site, a.open_day, a.open_slot"));
        filter.bind(query);
        if (!query.exec())
            return sqlFailed(QStringLiteral("count ads"), query);
        while (query.next()) {
            SiteTimeCount c{
                query.value(0).toString(), query.value(1).toString(), query.value(2).toInt(), {}, {}};
            page.total += c.count;
            page.counts.append(c);
        }
    } else {
        query.prepare(QStringLiteral("SELECT count(*) FROM ads a") + filter.where());
        filter.bind(query);
        if (!query.exec() || !query.next())
            return sqlFailed(QStringLiteral("count ads"), query);
        page.total = query.value(0).toInt();
    }

    query.prepare(QStringLiteral("SELECT ") + kAdColumns + QStringLiteral(" FROM ads a") + filter.where() +
                  QStringLiteral(" ORDER BY a.id LIMIT :limit OFFSET :offset"));
    filter.bind(query);
    bind(query, QStringLiteral(":limit"), kPageSize);
    bind(query, QStringLiteral(":offset"), offsetOf(pageNumber));
    if (!query.exec())
        return sqlFailed(QStringLiteral("search ads"), query);
    while (query.next())
        page.ads.append(readAd(query));
    // With a total of 20, page 0 gives offsetOf(1) = 20 >= 20, so it is last.
    page.last = offsetOf(pageNumber + 1) >= page.total;
    return page;
}

StoreResult<ForwardPage> AdReader::searchForwards(const QString &key, int index) const
{
    ForwardPage page;
    // Matches when the key occurs in any of the four lowercased columns joined by spaces. Newest
    // update comes first, with id breaking ties.
    const StoreResult<int> total =
        pageOf(QStringLiteral("forwards WHERE ") +
                   db.dialect().contains(QStringLiteral("lower(main_url || ' ' || main_domain || ' ' ||"
                                                        " forward_url || ' ' || forward_domain)"),
                                         QStringLiteral("lower(:key)")),
               QStringLiteral("main_url, main_domain, forward_url, forward_domain, update_time"),
               QStringLiteral("update_time DESC, id DESC"), key, index, [&page](const QSqlQuery &q) {
                   page.rows.append(ForwardRecord{q.value(0).toString(), q.value(1).toString(),
                                                  q.value(2).toString(), q.value(3).toString(),
                                                  q.value(4).toString()});
               });
    if (!total.isFound())
        return total.failure();
    page.total = *total;
    return page;
}

StoreResult<HistoryPage> AdReader::searchHistory(const QString &key, int index) const
{
    HistoryPage page;
    // The key is matched against game address and domain together, newest rows first by id.
    const StoreResult<int> total = pageOf(
        QStringLiteral("his_ads WHERE ") +
            db.dialect().contains(QStringLiteral("lower(game_web || ' ' || game_domain)"),
                                  QStringLiteral("lower(:key)")),
        QStringLiteral("game_web, game_domain, site, open_time, ad_count"), QStringLiteral("id DESC"), key,
        index, [&page](const QSqlQuery &q) {
            page.rows.append(HistoryRecord{q.value(0).toString(), q.value(1).toString(),
                                           q.value(2).toString(), q.value(3).toString(), q.value(4).toInt()});
        });
    if (!total.isFound())
        return total.failure();
    page.total = *total;
    return page;
}

StoreResult<int> AdReader::pageOf(const QString &from, const QString &columns, const QString &order,
                                  const QString &key, int index,
                                  const std::function<void(const QSqlQuery &)> &read) const
{
    // The first word of from names the table in error messages: "forwards WHERE ..." gives
    // "forwards".
    const QString table = from.section(QLatin1Char(' '), 0, 0);
    QSqlQuery query(db.handle());
    query.setForwardOnly(true);
    // The total counts every matching row, not just this page; :key is bound again for the second
    // statement after prepare.
    query.prepare(QStringLiteral("SELECT count(*) FROM ") + from);
    bind(query, QStringLiteral(":key"), key);
    if (!query.exec() || !query.next())
        return sqlFailed(QStringLiteral("count ") + table, query);
    const int total = query.value(0).toInt();
    query.prepare(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3 LIMIT :limit OFFSET :offset")
                      .arg(columns, from, order));
    bind(query, QStringLiteral(":key"), key);
    bind(query, QStringLiteral(":limit"), kPageSize);
    // Pages here count from 0, and negative indexes give page 0. Index 2 gives offset 40.
    bind(query, QStringLiteral(":offset"), offsetOf(std::max(index, 0)));
    if (!query.exec())
        return sqlFailed(QStringLiteral("search ") + table, query);
    while (query.next())
        read(query);
    return total;
}
