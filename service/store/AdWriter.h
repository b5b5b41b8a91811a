#pragma once

#include "service/store/AdChange.h"
#include "service/store/ServiceRecords.h"
#include "service/store/StoreResult.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class Database;
class QSqlQuery;

// What one collection of a site changed.
struct SiteAdsChange {
    AdChange change;
    QStringList changedGameWebs; // sorted, each once
    int kept = 0;                // ads listed as before, with their ids
};

// What writes the collected data: publishing sites, ads, redirects and ad
// history. Each write is one transaction; a write of ads answers what it
// added and removed, and tells the observer of it once committed. Other
// processes writing the same file learn of it through the change log.
class AdWriter {
public:
    // Without an observer nothing is told.
    explicit AdWriter(Database &db, std::shared_ptr<AdChangeObserver> observer = nullptr);

    StoreResult<> replaceSites(const QList<SiteRecord> &sites);

    StoreResult<AdChange> addAds(const QList<AdRecord> &ads);
    // Adds many ads at once: batches until an empty one. Told as a change of
    // every ad.
    StoreResult<> loadAds(const std::function<QList<AdRecord>()> &nextBatch);
    // The ads of one game address are replaced as a whole; the ones it had
    // move to the history.
    StoreResult<AdChange> replaceAdsOf(const QString &gameWeb, const QList<AdRecord> &ads);
    // The ads of one site become the collected ones (their `site` being the
    // site's name): new ones are added, ads no longer listed move to the
    // history, unchanged ones keep their ids, and one listed again with other
    // details is updated in place. The site's catalogue row (made when
    // missing) gets the collection's time and ad count.
    StoreResult<SiteAdsChange> replaceSiteAds(const SiteRecord &site, const QList<AdRecord> &ads);
    // Deletes all but the newest `rows` history entries (the demo's bound:
    // its changes would otherwise grow the history without end).
    StoreResult<> keepLatestHistory(int rows);

    StoreResult<> addForwards(const QList<ForwardRecord> &rows);
    StoreResult<> addHistory(const QList<HistoryRecord> &rows);
    // Empties every data table (demo start).
    StoreResult<> clear();
    // Empties the ads alone.
    StoreResult<> clearAds();

    // The host of an address, as the history and the redirects hold it.
    static QString domainOf(const QString &url);

private:
    using AdsWithIds = std::vector<std::pair<qint64, AdRecord>>;

    // The ads of one game address with their ids.
    StoreResult<AdsWithIds> adsWithIds(QSqlQuery &query, const QString &gameWeb) const;
    // Inserts the ads, the first ones with the ids of freeIds; records what
    // it inserted in change, when given.
    StoreResult<> insertAds(QSqlQuery &query, const QList<AdRecord> &ads, AdChange *change,
                            const std::vector<qint64> &freeIds = {});
    // Inserts the ads with one statement (SqlDialect::bulkAdsInsert).
    StoreResult<> insertBatch(QSqlQuery &query, const QString &statement, const QList<AdRecord> &ads);
    StoreResult<> emptyAds(QSqlQuery &query);
    StoreResult<> updateCatalogue(QSqlQuery &query, const SiteRecord &site, int ads);
    // Every write of ads calls this before it commits, with the game
    // addresses whose ads it changed (AdChangeLog::anyAd() when any may
    // have): the other processes writing the database hear of them.
    StoreResult<> logAdChanges(QSqlQuery &query, const QStringList &gameWebs);
    // Runs statements that take no values.
    StoreResult<> execAll(QSqlQuery &query, const QStringList &statements, const QString &context);
    void allChanged();

    Database &db;
    std::shared_ptr<AdChangeObserver> observer;
};
