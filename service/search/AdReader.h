#pragma once

#include "service/search/AdKey.h"
#include "service/search/AdSearchCache.h"
#include "service/search/AdValues.h"
#include "service/store/ServiceRecords.h"
#include "service/store/SqlDialect.h"
#include "service/store/StoreResult.h"

#include <QDate>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class Database;
class QSqlQuery;

// What reads the collected data: the catalogue of publishing sites, the ads
// of an address, and the three paged searches over ads, redirects and ad
// history. Every query answers a StoreResult: a failed statement is never
// taken for no rows.
class AdReader {
public:
    static constexpr int kPageSize = 20;

    // Readers on other connections to the same database may share the cache;
    // the ad writer of this process tells it of every change.
    explicit AdReader(Database &db, std::shared_ptr<AdSearchCache> cache = std::make_shared<AdSearchCache>());

    // In stored order, each with the number of ads held for it.
    StoreResult<QList<SiteRecord>> catalogue() const;
    StoreResult<QList<AdRecord>> adsOf(const QString &gameWeb) const;
    // What a monitored address shows: its ads on the chosen sites, and with
    // jinminhou only those opening today, tomorrow or the day after.
    StoreResult<QList<AdRecord>> adsForAddress(const MonitoredAddress &address, const QDate &today) const;
    StoreResult<int> adCount() const;

    // Page numbers: ads from 1, redirects and history from 0. Recent pages
    // and the matches of recent keys come from a cache that this process's
    // writes keep up to date and other writers' changes empty.
    StoreResult<AdPage> searchAds(const AdQuery &query, int index) const;
    // The page if the cache holds it: answered without searching.
    std::optional<AdPage> cachedAds(const AdQuery &query, int index) const;
    // The same answer without the text index or the cache (for comparison).
    StoreResult<AdPage> scanAds(const AdQuery &query, int index) const;
    StoreResult<ForwardPage> searchForwards(const QString &key, int index) const;
    StoreResult<HistoryPage> searchHistory(const QString &key, int index) const;

    const std::shared_ptr<AdSearchCache> &cache() const { return searchCache; }
    // Beyond this many game addresses in one change of another writer, the
    // cache is emptied rather than their ads read again.
    static constexpr int kMostAddressesReadAgain = 5000;
    // Another writer changed the ads of these game addresses (any ad when
    // the list is empty): their ads are read again and the cache takes them
    // in, its kept matches and group index staying warm; it is emptied only
    // when that cannot be done.
    void takeInOtherWrite(const QStringList &gameWebs) const;
    // What a change found by looking at the database's change counter is
    // handed to (true when it was taken in); without it, the cache is emptied.
    void setOtherWritesReader(std::function<bool()> read) { readOtherWrites = std::move(read); }
    // Loads the in-memory site, day and mark of every ad unless another
    // reader is at it or it is loaded; true when this call loaded it.
    bool prepareGroups() const;
    // Whether searches look for changes by other connections first (on by
    // default). Off for readers whose process tells the cache of every change
    // itself before they search.
    void setWatchesOtherWriters(bool watch) { watchOthers = watch; }

private:
    struct Filter;
    Filter adFilter(const AdQuery &query, bool useIndex) const;
    StoreResult<AdMatches> findMatches(const AdQuery &query) const;
    // The ids of the ads the text index finds for the terms, ascending.
    StoreResult<std::vector<qint64>> idsFromIndex(const AdTextFilter &text) const;
    // The same from the database alone, reading every matching row.
    StoreResult<AdMatches> matchesByStatements(const Filter &filter) const;
    StoreResult<QList<AdRecord>> readAdsById(const std::vector<qint64> &ids) const;
    // Every ad of these game addresses with its id, read in one snapshot.
    StoreResult<std::vector<std::pair<qint64, AdRecord>>> adRowsOf(const QStringList &gameWebs) const;
    // Empties the cache when another connection changed the database.
    void noticeOtherWriters() const;
    // The number of rows of `from` (a table and a condition on :key) and one
    // page of them, handed to read one by one.
    StoreResult<int> pageOf(const QString &from, const QString &columns, const QString &order,
                            const QString &key, int index,
                            const std::function<void(const QSqlQuery &)> &read) const;

    // The change counter of the database as other connections see it; 0
    // where other writers announce their changes instead.
    StoreResult<qint64> dataVersion() const;

    Database &db;
    std::shared_ptr<AdSearchCache> searchCache;
    mutable qint64 seenVersion = -1;
    bool watchOthers = true;
    std::function<bool()> readOtherWrites;
};
