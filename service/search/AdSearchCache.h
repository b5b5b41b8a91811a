#pragma once

#include "service/search/AdKey.h"
#include "service/search/AdValues.h"
#include "service/store/AdChange.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

class AdGroupIndex;
class MetricCounter;
class MetricsRegistry;

// Recent search results shared by every connection of the service to one
// database: whole pages, answered without touching the database, and the
// matches of recent keys, so that a key is searched once however many pages
// and clients ask for it. Bounded by pages and by stored ids. A write of
// this process (told by the ad writer) brings the kept matches up to date,
// and so does a change by another writer once the ads of the addresses it
// changed are read again; a change nobody can say more of empties the cache.
// Safe to use from several threads.
class AdSearchCache : public AdChangeObserver {
public:
    static constexpr int kDefaultPages = 256;
    static constexpr qint64 kDefaultMatchIds = 4 * 1000 * 1000;
    // Ad rows (added and removed) of the writes kept for searches under way:
    // a collector writes a site at a time, so a long search of a broad key
    // sees hundreds of small writes, and dropping it would mean searching it
    // again and again while collecting.
    static constexpr qint64 kDefaultLoggedRows = 100 * 1000;

    explicit AdSearchCache(int maxPages = kDefaultPages, qint64 maxMatchIds = kDefaultMatchIds,
                           qint64 maxLoggedRows = kDefaultLoggedRows);
    ~AdSearchCache() override;
    AdSearchCache(const AdSearchCache &) = delete;
    AdSearchCache &operator=(const AdSearchCache &) = delete;

    // From now on counts, into registry (which outlives the cache), each
    // search answered from a kept page or kept matches and each that had to
    // read the database. A page not found is no miss yet: the matches may be.
    void countInto(MetricsRegistry &registry);

    // A copy of the page stored for the query and index.
    std::optional<AdPage> find(const AdQuery &query, int index);
    // Stores a page unless the cache was emptied since `generation` (the
    // value of generation() read before the page was searched).
    void insert(const AdQuery &query, int index, const AdPage &page, quint64 generation);

    // The matches of a query, from the cache or made by `search` (null when
    // it failed). While one caller searches a query, others asking for the
    // same one wait for its answer instead of searching it again.
    std::shared_ptr<const AdMatches> matches(const AdQuery &query,
                                             const std::function<std::optional<AdMatches>()> &search);

    quint64 generation() const;
    // Empties the cache and makes the group index stale.
    void clear();
    // Forgets pages and matches alone (the group index stays).
    void clearResults();
    // Where searches count their matches without reading rows.
    AdGroupIndex &groups() { return *groupIndex; }
    // After this process committed a write: the kept matches, and those of
    // searches under way, take its ads in or let them go. Applying a change
    // twice does no harm.
    void apply(const AdChange &change);

    // Another writer changed the ads of these game addresses, which now hold
    // `rows` as read after generation() was `readAt`: the ads held for them
    // are replaced by these. Refused when the cache moved on meanwhile (read
    // again and retry: a write of this process may be missing from the rows),
    // and when the group index, which knows what was held, is not ready.
    enum class TakenIn { Done, MovedOn, Unknown };
    TakenIn takeInRowsOf(const QSet<QString> &gameWebs, const std::vector<std::pair<qint64, AdRecord>> &rows,
                         quint64 readAt);

    // What the ad writer tells: a change is applied, a change of any ad
    // empties the cache.
    void adsChanged(const AdChange &change) override { apply(change); }
    void allAdsChanged() override { clear(); }

    int size() const;
    qint64 storedIds() const;

    // Changes held for searches that are running; for tests.
    size_t loggedChangeCount() const;

private:
    static QString keyOf(const AdQuery &query, int index);
    void applyLocked(const AdChange &change);
    void dropPages();
    // Drops the logged changes that no running search needs: those before the
    // eldest one's start, all of them when none runs.
    void trimChangeLog();
    void dropEldestChange();
    static qint64 rowsOf(const AdChange &change);
    // The matches brought up to date with a change; nothing when it touches
    // none of them (the common case, which then copies nothing).
    static std::optional<AdMatches> patched(const AdMatches &matches, const AdQuery &query,
                                            const AdChange &change);
    struct PageEntry;
    struct MatchEntry;
    void storeMatches(MatchEntry entry);
    void trimMatches();
    const int maxPages;
    const qint64 maxMatchIds;
    const qint64 maxLoggedRows;

    const std::unique_ptr<AdGroupIndex> groupIndex;
    mutable std::mutex lock;
    std::condition_variable searched; // a search of `searching` ended
    std::list<PageEntry> pages;       // most recently used first
    QHash<QString, std::list<PageEntry>::iterator> pageByKey;
    std::list<MatchEntry> matchList; // most recently used first
    QHash<QString, std::list<MatchEntry>::iterator> matchByKey;
    QSet<QString> searching;
    qint64 idCount = 0;
    // Each apply() and clear() moves the generation on by one.
    quint64 currentGeneration = 0;
    quint64 clearedAt = 0;
    // The latest applied changes with their generations, for searches that
    // were under way meanwhile.
    std::deque<std::pair<quint64, std::shared_ptr<const AdChange>>> recentChanges;
    qint64 loggedRows = 0;
    // Generations at which the searches running now began.
    std::multiset<quint64> searchStarts;
    MetricCounter *pageHits = nullptr;
    MetricCounter *matchHits = nullptr;
    MetricCounter *misses = nullptr;
};
