/*
 * Writes sites, ads, redirects and ad history, every public write but keepLatestHistory inside one
 * Transaction on the database's handle. Ad writes insert through insertAds, which can note each
 * new id in an AdChange. logAdChanges then adds change-log rows through the same query before the
 * commit, and the observer hears of a change only once the commit has succeeded. Bulk loads and
 * emptying tell the observer of a change of all ads both before the transaction and after it.
 * replaceSiteAds compares collected ads with stored ones by game address, day and slot, so ads
 * listed again keep their ids.
 */
#include "service/store/AdWriter.h"

#include "service/store/AdChangeLog.h"
#include "service/store/AdRows.h"
#include "service/store/Database.h"
#include "service/store/SqlDialect.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSqlQuery>
#include <QUrl>
#include <QVariant>

#include <algorithm>

namespace {

// Each game address once, in first-seen order; an empty address stays in and, in the change log,
// stands for a change of any ad.
QStringList gameWebsOf(const QList<AdRecord> &ads)
{
    QStringList webs;
    for (const AdRecord &ad : ads)
        webs.append(ad.gameWeb);
    webs.removeDuplicates();
    return webs;
}

// The values an ad is stored with (its id aside), by column.
QVariantMap storedValues(const AdRecord &ad)
{
    // Keys are column names: insertAds binds them as ':' plus the key and insertBatch turns them
    // into JSON fields, so a renamed key changes the parameter names of both; open_time and
    // search_text are derived from the record.
    return {{QStringLiteral("game_web"), ad.gameWeb},
            {QStringLiteral("site"), ad.site},
            {QStringLiteral("ad_name"), ad.adName},
            {QStringLiteral("ip"), ad.ip},
            {QStringLiteral("open_day"), ad.openDay.toString(Qt::ISODate)},
            {QStringLiteral("open_slot"), ad.openSlot},
            {QStringLiteral("open_time"), ad.openTime()},
            {QStringLiteral("other_info"), ad.otherInfo},
            {QStringLiteral("ad_count"), ad.adCount},
            {QStringLiteral("search_text"), ad.searchText()}};
}

} // namespace

AdWriter::AdWriter(Database &db, std::shared_ptr<AdChangeObserver> observer)
    : db(db), observer(std::move(observer))
{
}

QString AdWriter::domainOf(const QString &url)
{
    // fromUserInput accepts an address without a scheme, such as host/path, and still yields its
    // host; when no host comes out, the input itself is answered.
    const QUrl parsed = QUrl::fromUserInput(url);
    const QString host = parsed.host();
    return host.isEmpty() ? url : host;
}

void AdWriter::allChanged()
{
    // With no observer set, nothing happens.
    if (observer)
        observer->allAdsChanged();
}

StoreResult<> AdWriter::execAll(QSqlQuery &query, const QStringList &statements, const QString &context)
{
    // Stops at the first failing statement and answers its failure; the statements before it have
    // already run inside the caller's open transaction.
    for (const QString &sql : statements) {
        if (!query.exec(sql))
            return sqlFailed(context, query);
    }
    return storeDone();
}

StoreResult<> AdWriter::logAdChanges(QSqlQuery &query, const QStringList &gameWebs)
{
    // The log writes through this query's connection, so its rows are committed together with the
    // write or not at all.
    return AdChangeLog(db).record(query, gameWebs);
}

StoreResult<> AdWriter::replaceSites(const QList<SiteRecord> &sites)
{
    Transaction transaction(db);
    if (!transaction.active())
        return transaction.failure();
    QSqlQuery query(db.handle());
    // Every site goes and the given list comes in; the ads are not touched and nothing is logged
    // as an ad change.
    if (!query.exec(QStringLiteral("DELETE FROM sites")))
        return sqlFailed(QStringLiteral("replace sites"), query);
    query.prepare(
        QStringLiteral("INSERT INTO sites (name, domain, urls, start_type, update_time, size_real, ext_info)"
                       " VALUES (:name, :domain, :urls, :start, :updated, :size, :ext)"));
    for (const SiteRecord &s : sites) {
        bind(query, {{QStringLiteral(":name"), s.name},
                     {QStringLiteral(":domain"), s.domain},
                     {QStringLiteral(":urls"), s.urls.join(QLatin1Char('\n'))},
                     {QStringLiteral(":start"), s.startType},
                     {QStringLiteral(":updated"), s.updateTime},
                     {QStringLiteral(":size"), s.sizeReal},
                     {QStringLiteral(":ext"), s.extInfo}});
        if (!query.exec())
            return sqlFailed(QStringLiteral("replace sites"), query);
    }
    return transaction.commit();
}

StoreResult<> AdWriter::insertAds(QSqlQuery &query, const QList<AdRecord> &ads, AdChange *change,
                                  const std::vector<qint64> &freeIds)
{
    // The id value is the dialect's expression around :id, and RETURNING id is appended only when
    // a change is to be recorded.
    query.prepare(QStringLiteral("INSERT INTO ads (id, game_web, site, ad_name, ip, open_day, open_slot,"
                                 " open_time, other_info, ad_count, search_text)"
                                 " VALUES (%1, :game_web, :site, :ad_name, :ip, :open_day, :open_slot,"
                                 " :open_time, :other_info, :ad_count, :search_text)")
                      .arg(db.dialect().adIdOrNew(QStringLiteral(":id"))) +
                  QLatin1String(change ? " RETURNING id" : ""));
    // reused counts the free ids handed out; ads past them bind a typed null id, which is left to
    // the dialect's expression.
    size_t reused = 0;
    for (const AdRecord &ad : ads) {
        query.bindValue(QStringLiteral(":id"), reused < freeIds.size()
                                                   ? QVariant(freeIds[reused++])
                                                   : QVariant(QMetaType::fromType<qint64>()));
        // Through bind(): a text never read (null) is stored empty, not NULL.
        const QVariantMap values = storedValues(ad);
        for (auto v = values.cbegin(); v != values.cend(); ++v)
            bind(query, QLatin1Char(':') + v.key(), v.value());
        if (!query.exec())
            return sqlFailed(QStringLiteral("insert ad"), query);
        if (change) {
            // The RETURNING row holds the new id and is read before the next ad rebinds the query.
            if (!query.next())
                return sqlFailed(QStringLiteral("insert ad"), query);
            change->added.emplace_back(query.value(0).toLongLong(), ad);
        }
    }
    // A returning statement stays open until told, and holds up the commit.
    query.finish();
    return storeDone();
}

StoreResult<> AdWriter::insertBatch(QSqlQuery &query, const QString &statement, const QList<AdRecord> &ads)
{
    // Every ad becomes one JSON object keyed by column name, and the whole array is bound as the
    // single :ads text of the dialect's statement; no ids come back, so no AdChange can be built.
    QJsonArray rows;
    for (const AdRecord &ad : ads)
        rows.append(QJsonObject::fromVariantMap(storedValues(ad)));
    query.prepare(statement);
    bind(query, QStringLiteral(":ads"),
         QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact)));
    if (!query.exec())
        return sqlFailed(QStringLiteral("insert ads"), query);
    return storeDone();
}

StoreResult<> AdWriter::loadAds(const std::function<QList<AdRecord>()> &nextBatch)
{
    // The observer hears of the load before the first row changes, as well as after the commit.
    allChanged();
    // The text index is built once at the end; one transaction keeps it in
    // step with the ads.
    Transaction transaction(db);
    if (!transaction.active())
        return transaction.failure();
    QSqlQuery query(db.handle());
    const int version = db.openedSchemaVersion();
    // The dialect's begin and end statements bracket the batches for the opened schema version; an
    // empty list runs nothing.
    if (StoreResult<> begun = execAll(query, db.dialect().bulkLoadBegin(version), QStringLiteral("load ads"));
        !begun.isFound())
        return begun;
    const QString batchInsert = db.dialect().bulkAdsInsert();
    // Batches are pulled until nextBatch answers an empty list, so an empty batch in the middle
    // ends the load.
    for (QList<AdRecord> batch = nextBatch(); !batch.isEmpty(); batch = nextBatch()) {
        // Without a batch statement from the dialect, ads are inserted one by one, with no change
        // recorded (nullptr).
        StoreResult<> inserted =
            batchInsert.isEmpty() ? insertAds(query, batch, nullptr) : insertBatch(query, batchInsert, batch);
        if (!inserted.isFound())
            return inserted;
    }
    if (StoreResult<> ended = execAll(query, db.dialect().bulkLoadEnd(version), QStringLiteral("load ads"));
        !ended.isFound())
        return ended;
    // No per-address list is gathered during a load, so the log is told that any ad may have
    // changed.
    if (StoreResult<> logged = logAdChanges(query, AdChangeLog::anyAd()); !logged.isFound())
        return logged;
    // The observer is told after the commit whether or not it succeeded.
    StoreResult<> committed = transaction.commit();
    allChanged(); // what searches kept meanwhile is gone too
    return committed;
}

StoreResult<AdChange> AdWriter::addAds(const QList<AdRecord> &ads)
{
    // On any failure the function returns before the commit, so the observer hears nothing.
    Transaction transaction(db);
    if (!transaction.active())
        return transaction.failure();
    QSqlQuery query(db.handle());
    AdChange change;
    if (StoreResult<> inserted = insertAds(query, ads, &change); !inserted.isFound())
        return inserted.failure();
    // Each added game address is logged once; an empty address among them makes the log record a
    // change of any ad.
    if (StoreResult<> logged = logAdChanges(query, gameWebsOf(ads)); !logged.isFound())
        return logged.failure();
    if (StoreResult<> committed = transaction.commit(); !committed.isFound())
        return committed.failure();
    if (observer)
        observer->adsChanged(change);
    return change;
}

StoreResult<AdWriter::AdsWithIds> AdWriter::adsWithIds(QSqlQuery &query, const QString &gameWeb) const
{
    query.setForwardOnly(true);
    // The id follows the eight kAdColumns (0 to 7), so it is read as column 8.
    query.prepare(QStringLiteral("SELECT ") + kAdColumns +
                  QStringLiteral(", a.id FROM ads a WHERE a.game_web = :web"));
    bind(query, QStringLiteral(":web"), gameWeb);
    if (!query.exec())
        return sqlFailed(QStringLiteral("read ads to replace"), query);
    AdsWithIds out;
    while (query.next())
        out.emplace_back(query.value(8).toLongLong(), readAd(query));
    return out;
}

StoreResult<AdChange> AdWriter::replaceAdsOf(const QString &gameWeb, const QList<AdRecord> &ads)
{
    Transaction transaction(db);
    if (!transaction.active())
        return transaction.failure();
    QSqlQuery query(db.handle());
    AdChange change;
    // The old ads are read first, because the history copy and the delete that follow change what
    // this select would see.
    StoreResult<AdsWithIds> held = adsWithIds(query, gameWeb);
    if (!held.isFound())
        return held.failure();
    change.removed = std::move(*held);
    // One history row per old ad, copying its site, open_time and count; the domain is derived
    // once from the replaced address.
    query.prepare(QStringLiteral(
        "INSERT INTO his_ads (game_web, game_domain, site, open_time, ad_count)"
        " SELECT game_web, :domain, site, open_time, ad_count FROM ads WHERE game_web = :web"));
    bind(query, QStringLiteral(":domain"), domainOf(gameWeb));
    bind(query, QStringLiteral(":web"), gameWeb);
    if (!query.exec())
        return sqlFailed(QStringLiteral("keep history"), query);
    query.prepare(QStringLiteral("DELETE FROM ads WHERE game_web = :web"));
    bind(query, QStringLiteral(":web"), gameWeb);
    if (!query.exec())
        return sqlFailed(QStringLiteral("replace ads"), query);
    // The new ads take the old ones' ids first: under constant replacing, ids
    // then grow with the number of ads, not with the number of changes (the
    // in-memory index by id stays as large as the ads it describes).
    std::vector<qint64> freeIds;
    freeIds.reserve(change.removed.size());
    for (const auto &[id, ad] : change.removed)
        freeIds.push_back(id);
    // Sorted so the lowest freed ids go to the first new ads: old ids 9, 4, 7 and five new ads
    // give 4, 7, 9 and then two new ids.
    std::sort(freeIds.begin(), freeIds.end());
    if (StoreResult<> inserted = insertAds(query, ads, &change, freeIds); !inserted.isFound())
        return inserted.failure();
    // The replaced address is logged even when no new ad carries it, since its old ads are gone;
    // the log drops the duplicate when the new ads share it.
    if (StoreResult<> logged = logAdChanges(query, QStringList{gameWeb} + gameWebsOf(ads)); !logged.isFound())
        return logged.failure();
    if (StoreResult<> committed = transaction.commit(); !committed.isFound())
        return committed.failure();
    if (observer)
        observer->adsChanged(change);
    return change;
}

namespace {

// What makes two ads of one site the same ad.
QString identityOf(const AdRecord &ad)
{
    // Game address, ISO day and slot joined by newlines; two stored ads with one identity collapse
    // into one hash entry, the one read later winning.
    return ad.gameWeb + QLatin1Char('\n') + ad.openDay.toString(Qt::ISODate) + QLatin1Char('\n') +
           ad.openSlot;
}

bool sameDetails(const AdRecord &a, const AdRecord &b)
{
    // Compares only the columns that the in-place UPDATE below rewrites.
    return a.adName == b.adName && a.ip == b.ip && a.otherInfo == b.otherInfo && a.adCount == b.adCount;
}

} // namespace

StoreResult<SiteAdsChange> AdWriter::replaceSiteAds(const SiteRecord &site, const QList<AdRecord> &ads)
{
    Transaction transaction(db);
    if (!transaction.active())
        return transaction.failure();
    QSqlQuery query(db.handle());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT ") + kAdColumns +
                  QStringLiteral(", a.id FROM ads a WHERE a.site = :site"));
    bind(query, QStringLiteral(":site"), site.name);
    if (!query.exec())
        return sqlFailed(QStringLiteral("read the site's ads"), query);
    // Stored ads keyed by identity; each one matched by a collected ad is erased, so what is left
    // after the loop was not collected.
    QHash<QString, std::pair<qint64, AdRecord>> held;
    while (query.next()) {
        AdRecord ad = readAd(query);
        const QString identity = identityOf(ad);
        held.insert(identity, {query.value(8).toLongLong(), std::move(ad)});
    }
    query.finish();

    SiteAdsChange result;
    QSet<QString> changedWebs;
    QList<AdRecord> added;
    // Each collected ad takes one of three paths: no stored match means a later insert with a new
    // id; the same details count as kept; other details mean an update under the stored id.
    for (const AdRecord &ad : ads) {
        const auto old = held.constFind(identityOf(ad));
        if (old == held.constEnd()) {
            added.append(ad);
            continue;
        }
        // Copied out before erase, which leaves old invalid.
        const auto [id, before] = *old;
        held.erase(old);
        if (sameDetails(before, ad)) {
            ++result.kept;
            continue;
        }
        query.prepare(QStringLiteral("UPDATE ads SET ad_name = :name, ip = :ip, other_info = :other,"
                                     " ad_count = :count, search_text = :text WHERE id = :id"));
        bind(query, {{QStringLiteral(":name"), ad.adName},
                     {QStringLiteral(":ip"), ad.ip},
                     {QStringLiteral(":other"), ad.otherInfo},
                     {QStringLiteral(":count"), ad.adCount},
                     {QStringLiteral(":text"), ad.searchText()},
                     {QStringLiteral(":id"), id}});
        if (!query.exec())
            return sqlFailed(QStringLiteral("update ad"), query);
        // An edit is recorded as its old and new forms under the one id it keeps.
        result.change.removed.emplace_back(id, before);
        result.change.added.emplace_back(id, ad);
        changedWebs.insert(ad.gameWeb);
    }
    // What is left was not listed this time: it leaves for the history.
    for (const auto &[id, ad] : std::as_const(held)) {
        // The history row takes the ad's open_time and count, with the domain derived from its
        // game address.
        query.prepare(QStringLiteral("INSERT INTO his_ads (game_web, game_domain, site, open_time, ad_count)"
                                     " VALUES (:web, :domain, :site, :time, :count)"));
        bind(query, {{QStringLiteral(":web"), ad.gameWeb},
                     {QStringLiteral(":domain"), domainOf(ad.gameWeb)},
                     {QStringLiteral(":site"), ad.site},
                     {QStringLiteral(":time"), ad.openTime()},
                     {QStringLiteral(":count"), ad.adCount}});
        if (!query.exec())
            return sqlFailed(QStringLiteral("keep history"), query);
        query.prepare(QStringLiteral("DELETE FROM ads WHERE id = :id"));
        bind(query, QStringLiteral(":id"), id);
        if (!query.exec())
            return sqlFailed(QStringLiteral("remove ad"), query);
        result.change.removed.emplace_back(id, ad);
        changedWebs.insert(ad.gameWeb);
    }
    // The entries before this index are edits, whose addresses are already in changedWebs; only
    // the new inserts that follow still need theirs added.
    const size_t before = result.change.added.size();
    if (StoreResult<> inserted = insertAds(query, added, &result.change); !inserted.isFound())
        return inserted.failure();
    for (size_t i = before; i < result.change.added.size(); ++i)
        changedWebs.insert(result.change.added[i].second.gameWeb);
    // The catalogue gets the number of collected ads, kept, edited and new together: 3 kept, 1
    // edited and 2 new give size_real 6.
    if (StoreResult<> updated = updateCatalogue(query, site, int(ads.size())); !updated.isFound())
        return updated.failure();
    // A collection that changed nothing passes an empty list, and the log then writes nothing.
    if (StoreResult<> logged = logAdChanges(query, QStringList(changedWebs.cbegin(), changedWebs.cend()));
        !logged.isFound())
        return logged.failure();
    if (StoreResult<> committed = transaction.commit(); !committed.isFound())
        return committed.failure();
    // Sorted for the caller only after the commit; the log took the addresses in set order.
    result.changedGameWebs = QStringList(changedWebs.cbegin(), changedWebs.cend());
    result.changedGameWebs.sort();
    // When every ad was kept, the observer is not told at all.
    if (observer && (!result.change.added.empty() || !result.change.removed.empty()))
        observer->adsChanged(result.change);
    return result;
}

StoreResult<> AdWriter::updateCatalogue(QSqlQuery &query, const SiteRecord &site, int ads)
{
    // The site's row is found by name; start_type and ext_info are written only when it is
    // inserted, so an existing row keeps its own.
    query.prepare(QStringLiteral("UPDATE sites SET domain = :domain, urls = :urls, update_time = :updated,"
                                 " size_real = :size WHERE name = :name"));
    const QVariantMap values = {{QStringLiteral(":name"), site.name},
                                {QStringLiteral(":domain"), site.domain},
                                {QStringLiteral(":urls"), site.urls.join(QLatin1Char('\n'))},
                                {QStringLiteral(":updated"), site.updateTime},
                                {QStringLiteral(":size"), ads}};
    bind(query, values);
    if (!query.exec())
        return sqlFailed(QStringLiteral("update the catalogue"), query);
    // A matched row means the site exists, even if its values were unchanged; otherwise the row is
    // made below.
    if (query.numRowsAffected() > 0)
        return storeDone();
    query.prepare(
        QStringLiteral("INSERT INTO sites (name, domain, urls, start_type, update_time, size_real, ext_info)"
                       " VALUES (:name, :domain, :urls, :start, :updated, :size, :ext)"));
    // The same values as the update, plus the two columns that only an insert writes.
    bind(query, values);
    bind(query, {{QStringLiteral(":start"), site.startType}, {QStringLiteral(":ext"), site.extInfo}});
    if (!query.exec())
        return sqlFailed(QStringLiteral("add to the catalogue"), query);
    return storeDone();
}

StoreResult<> AdWriter::keepLatestHistory(int rows)
{
    QSqlQuery query(db.handle());
    // Ids at or below the newest id minus rows are deleted: with a max id of 1000 and rows 200,
    // ids up to 800 go. Gaps in the ids can leave fewer rows than asked, and an empty table
    // deletes nothing. This runs without a transaction of its own.
    query.prepare(QStringLiteral("DELETE FROM his_ads WHERE id <= (SELECT max(id) FROM his_ads) - :kept"));
    bind(query, QStringLiteral(":kept"), rows);
    if (!query.exec())
        return sqlFailed(QStringLiteral("trim history"), query);
    return storeDone();
}

StoreResult<> AdWriter::addForwards(const QList<ForwardRecord> &rows)
{
    Transaction transaction(db);
    if (!transaction.active())
        return transaction.failure();
    QSqlQuery query(db.handle());
    // All redirects go in one transaction, and the first failing insert returns before the commit.
    query.prepare(QStringLiteral("INSERT INTO forwards (main_url, main_domain, forward_url, forward_domain,"
                                 " update_time) VALUES (:main, :mainDomain, :forward, :forwardDomain,"
                                 " :updated)"));
    for (const ForwardRecord &r : rows) {
        bind(query, {{QStringLiteral(":main"), r.mainUrl},
                     {QStringLiteral(":mainDomain"), r.mainDomain},
                     {QStringLiteral(":forward"), r.forwardUrl},
                     {QStringLiteral(":forwardDomain"), r.forwardDomain},
                     {QStringLiteral(":updated"), r.updateTime}});
        if (!query.exec())
            return sqlFailed(QStringLiteral("insert redirect"), query);
    }
    return transaction.commit();
}

StoreResult<> AdWriter::addHistory(const QList<HistoryRecord> &rows)
{
    Transaction transaction(db);
    if (!transaction.active())
        return transaction.failure();
    QSqlQuery query(db.handle());
    query.prepare(QStringLiteral("INSERT INTO his_ads (game_web, game_domain, site, open_time, ad_count)"
                                 " VALUES (:web, :domain, :site, :time, :count)"));
    // Rows are stored as given: unlike the ad replacements, no domain is derived here.
    for (const HistoryRecord &r : rows) {
        bind(query, {{QStringLiteral(":web"), r.gameWeb},
                     {QStringLiteral(":domain"), r.gameDomain},
                     {QStringLiteral(":site"), r.site},
                     {QStringLiteral(":time"), r.openTime},
                     {QStringLiteral(":count"), r.adCount}});
        if (!query.exec())
            return sqlFailed(QStringLiteral("insert history"), query);
    }
    return transaction.commit();
}

StoreResult<> AdWriter::clear()
{
    // The observer is told of all ads before the tables change and again after the commit.
    allChanged();
    Transaction transaction(db);
    if (!transaction.active())
        return transaction.failure();
    QSqlQuery query(db.handle());
    // The ads are emptied first through emptyAds, which logs a change of any ad; sites, redirects
    // and history are emptied without log rows.
    if (StoreResult<> emptied = emptyAds(query); !emptied.isFound())
        return emptied;
    if (StoreResult<> emptied =
            execAll(query,
                    {QStringLiteral("DELETE FROM sites"), QStringLiteral("DELETE FROM forwards"),
                     QStringLiteral("DELETE FROM his_ads")},
                    QStringLiteral("clear"));
        !emptied.isFound())
        return emptied;
    StoreResult<> committed = transaction.commit();
    allChanged();
    return committed;
}

StoreResult<> AdWriter::clearAds()
{
    allChanged();
    Transaction transaction(db);
    if (!transaction.active())
        return transaction.failure();
    QSqlQuery query(db.handle());
    // A failure of emptyAds skips the commit, but the observer is still told afterwards.
    StoreResult<> emptied = emptyAds(query);
    if (emptied.isFound())
        emptied = transaction.commit();
    allChanged();
    return emptied;
}

StoreResult<> AdWriter::emptyAds(QSqlQuery &query)
{
    // The dialect supplies the statements that empty the ads, and the log row for any ad goes in
    // through the same transaction.
    if (StoreResult<> emptied =
            execAll(query, db.dialect().emptyAdsStatements(), QStringLiteral("empty ads"));
        !emptied.isFound())
        return emptied;
    return logAdChanges(query, AdChangeLog::anyAd());
}
