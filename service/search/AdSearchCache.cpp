/*
 * Holds ad search results behind one mutex in two least-recently-used lists: pages keyed by query
 * and page index, and match lists keyed by query alone. It also holds an AdGroupIndex. A
 * generation counter moves on each applied change and on each emptying. A change drops all pages,
 * while kept match lists are patched through patched(). matches() lets only one search per key run
 * at a time; while searches run, changes are logged so that a finished search can be patched
 * before it is kept. Pages are bounded by count, match lists by their ids in total, and the change
 * log by rows.
 */
#include "service/search/AdSearchCache.h"

#include "service/Metrics.h"
#include "service/search/AdGroupIndex.h"

#include <QStringList>

#include <algorithm>
#include <iterator>

struct AdSearchCache::PageEntry {
    // Kept so that eviction from the back of the list can remove the map entry too; the map holds
    // iterators into the list, which splicing leaves valid.
    QString key;
    AdPage page;
};

struct AdSearchCache::MatchEntry {
    QString key;
    AdQuery query;
    // Shared and const: a change swaps in a new object, and readers still holding the old one keep
    // a valid list.
    std::shared_ptr<const AdMatches> matches;
};

namespace {

qint64 weightOf(const AdMatches &m)
{
    // The +1 makes an empty match list cost one unit, so a budget of 0 keeps nothing.
    return qint64(m.ids.size()) + 1;
}

// Keeps counts sorted by countOrder and finds the ad's group with lower_bound. An existing group
// moves by delta and is erased at zero or below. A missing group is created only for a positive
// delta, so removing an ad of an unknown group changes nothing.
void count(QList<SiteTimeCount> &counts, const AdRecord &ad, int delta)
{
    const QString day = ad.openDay.toString(Qt::ISODate);
    const QByteArray group = countOrder(ad.site, day, ad.openSlot);
    const auto at = std::lower_bound(counts.begin(), counts.end(), group,
                                     [](const SiteTimeCount &c, const QByteArray &g) {
                                         return countOrder(c.site, c.openDay, c.openSlot) < g;
                                     });
    if (at != counts.end() && countOrder(at->site, at->openDay, at->openSlot) == group) {
        at->count += delta;
        if (at->count <= 0)
            counts.erase(at);
    } else if (delta > 0) {
        counts.insert(at, SiteTimeCount{ad.site, ad.openTime(), delta, day, ad.openSlot});
    }
}

} // namespace

// Clamped: at least one page is kept, and negative budgets become 0.
AdSearchCache::AdSearchCache(int maxPages, qint64 maxMatchIds, qint64 maxLoggedRows)
    : maxPages(std::max(maxPages, 1)), maxMatchIds(std::max<qint64>(maxMatchIds, 0)),
      maxLoggedRows(std::max<qint64>(maxLoggedRows, 0)), groupIndex(std::make_unique<AdGroupIndex>())
{
}

AdSearchCache::~AdSearchCache() = default;

QString AdSearchCache::keyOf(const AdQuery &query, int index)
{
    // Unit and record separators cannot occur in a cleaned key.
    const QChar unit(0x1F);
    QStringList days;
    for (const QList<QDate> &choice : query.days) {
        QStringList one;
        for (const QDate &day : choice)
            one.append(day.toString(Qt::ISODate));
        days.append(one.join(QLatin1Char(',')));
    }
    // Values within a field are joined by 0x1F and the five fields by 0x1E. Days within one choice
    // are joined by commas. The index is part of the key, and matches() always passes 0, so one
    // query shares a single match entry across all its pages.
    return QStringList{query.terms.join(unit), days.join(unit), query.marks.join(unit),
                       query.sites.join(unit), QString::number(index)}
        .join(QChar(0x1E));
}

void AdSearchCache::countInto(MetricsRegistry &registry)
{
    const QString hits = QStringLiteral("kestrel_search_cache_hits_total");
    const QString hitsHelp = QStringLiteral("Ad searches answered from the search cache: a kept page, or the "
                                            "kept matches of the key (one page read).");
    // Both levels share one counter name and differ by label. Until this is called, the pointers
    // stay null and nothing is counted.
    pageHits = &registry.counter(hits, hitsHelp, {{QStringLiteral("level"), QStringLiteral("page")}});
    matchHits = &registry.counter(hits, hitsHelp, {{QStringLiteral("level"), QStringLiteral("matches")}});
    misses = &registry.counter(QStringLiteral("kestrel_search_cache_misses_total"),
                               QStringLiteral("Ad searches whose key had to be searched in the database."));
}

std::optional<AdPage> AdSearchCache::find(const AdQuery &query, int index)
{
    const QString key = keyOf(query, index);
    std::lock_guard guard(lock);
    const auto hit = pageByKey.constFind(key);
    if (hit == pageByKey.constEnd())
        return std::nullopt;
    if (pageHits)
        pageHits->add();
    // A hit moves to the front, so eviction from the back removes the least recently used page.
    pages.splice(pages.begin(), pages, *hit);
    return pages.front().page;
}

void AdSearchCache::insert(const AdQuery &query, int index, const AdPage &page, quint64 generation)
{
    const QString key = keyOf(query, index);
    std::lock_guard guard(lock);
    if (generation != currentGeneration)
        return; // searched on data that has changed since
    // An older page under the same key is removed first, so a key maps to a single entry.
    if (const auto old = pageByKey.constFind(key); old != pageByKey.constEnd()) {
        pages.erase(*old);
        pageByKey.remove(key);
    }
    pages.push_front(PageEntry{key, page});
    pageByKey.insert(key, pages.begin());
    while (int(pages.size()) > maxPages) {
        pageByKey.remove(pages.back().key);
        pages.pop_back();
    }
}

std::shared_ptr<const AdMatches>
AdSearchCache::matches(const AdQuery &query, const std::function<std::optional<AdMatches>()> &search)
{
    const QString key = keyOf(query, 0);
    std::unique_lock guard(lock);
    // Another thread searching the same key makes this one wait; after waking it checks again,
    // finding either the kept entry or no search running.
    for (;;) {
        if (const auto hit = matchByKey.constFind(key); hit != matchByKey.constEnd()) {
            if (matchHits)
                matchHits->add();
            matchList.splice(matchList.begin(), matchList, *hit);
            return matchList.front().matches;
        }
        if (!searching.contains(key))
            break;
        searched.wait(guard);
    }
    if (misses)
        misses->add();
    searching.insert(key);
    const quint64 generation = currentGeneration;
    // The start is noted so that changes applied during the search are logged and can patch its
    // result.
    const auto started = searchStarts.insert(generation);
    // Unlocked while searching, so finds, inserts and changes go on in the meantime.
    guard.unlock();
    std::optional<AdMatches> found = search();
    guard.lock();
    // Done whatever the result, so that waiters wake up and search themselves if nothing was kept.
    searching.remove(key);
    searchStarts.erase(started);
    searched.notify_all();
    if (!found) {
        trimChangeLog();
        return nullptr;
    }
    // Writes of this process while it searched are taken in from the log;
    // past an emptying, or beyond what the log holds, it is not kept.
    bool keep = generation == currentGeneration;
    // The log must reach back to the change right after the search began. A search begun at 7 with
    // logged changes 8 and 9 qualifies; if 8 was dropped, the front is 9 > 8 and the result is not
    // kept.
    if (!keep && generation >= clearedAt && !recentChanges.empty() &&
        recentChanges.front().first <= generation + 1) {
        // A change that gave a removed ad's id to a new one elsewhere cannot
        // be told apart from the search having seen it already; an ad edited
        // in place keeps its id and its group, and is patched either way.
        keep = std::none_of(recentChanges.begin(), recentChanges.end(), [generation](const auto &logged) {
            return logged.first > generation && logged.second->movesIdsBetweenGroups();
        });
        for (const auto &[at, change] : recentChanges) {
            if (!keep || at <= generation)
                continue;
            if (std::optional<AdMatches> next = patched(*found, query, *change))
                found = std::move(next);
        }
    }
    trimChangeLog();
    // The result is returned to this caller even when it is not kept.
    auto shared = std::make_shared<const AdMatches>(std::move(*found));
    if (keep)
        storeMatches(MatchEntry{key, query, shared});
    return shared;
}

void AdSearchCache::storeMatches(MatchEntry entry)
{
    // A single entry above the whole budget would evict everything and still not fit.
    if (weightOf(*entry.matches) > maxMatchIds)
        return; // larger than the whole budget: searched again when asked again
    idCount += weightOf(*entry.matches);
    const QString key = entry.key;
    matchByKey.insert(key, matchList.insert(matchList.begin(), std::move(entry)));
    trimMatches();
}

void AdSearchCache::trimMatches()
{
    // Evicts from the back, the least recently used, until the ids fit the budget.
    while (idCount > maxMatchIds && !matchList.empty()) {
        idCount -= weightOf(*matchList.back().matches);
        matchByKey.remove(matchList.back().key);
        matchList.pop_back();
    }
}

std::optional<AdMatches> AdSearchCache::patched(const AdMatches &m, const AdQuery &query,
                                                const AdChange &change)
{
    std::vector<qint64> gone;
    std::vector<qint64> come;
    std::vector<std::pair<const AdRecord *, int>> counted;
    const auto holds = [](const std::vector<qint64> &ids, qint64 id) {
        return std::binary_search(ids.begin(), ids.end(), id);
    };
    // Only removed ids present in this match count, each one lowering its group by one.
    for (const auto &[id, ad] : change.removed) {
        if (holds(m.ids, id)) {
            gone.push_back(id);
            counted.emplace_back(&ad, -1);
        }
    }
    std::sort(gone.begin(), gone.end());
    for (const auto &[id, ad] : change.added) {
        // An id can come back at once: SQLite gives a new row the highest id + 1.
        const bool free = !holds(m.ids, id) || holds(gone, id);
        // An added ad enters only if the ad satisfies the query and its id is not already held, or
        // was held and has just been removed.
        if (free && query.matches(ad)) {
            come.push_back(id);
            counted.emplace_back(&ad, 1);
        }
    }
    // nullopt means the change leaves this match untouched, so callers keep the old object.
    if (counted.empty())
        return std::nullopt;
    AdMatches next;
    next.counts = m.counts;
    for (const auto &[ad, delta] : counted)
        count(next.counts, *ad, delta);
    std::sort(come.begin(), come.end());
    std::vector<qint64> kept;
    kept.reserve(m.ids.size() - gone.size());
    // m.ids, gone and come are all ascending, so the difference and the merge keep the new ids
    // ascending.
    std::set_difference(m.ids.begin(), m.ids.end(), gone.begin(), gone.end(), std::back_inserter(kept));
    next.ids.reserve(kept.size() + come.size());
    std::merge(kept.begin(), kept.end(), come.begin(), come.end(), std::back_inserter(next.ids));
    return next;
}

void AdSearchCache::apply(const AdChange &change)
{
    std::lock_guard guard(lock);
    applyLocked(change);
}

AdSearchCache::TakenIn AdSearchCache::takeInRowsOf(const QSet<QString> &gameWebs,
                                                   const std::vector<std::pair<qint64, AdRecord>> &rows,
                                                   quint64 readAt)
{
    std::lock_guard guard(lock);
    // A generation that has moved means another change reached the index after the rows were read.
    if (currentGeneration != readAt)
        return TakenIn::MovedOn;
    // nullopt means the index cannot tell what it held for these addresses; the caller then
    // empties the cache.
    std::optional<std::vector<std::pair<qint64, AdRecord>>> held = groupIndex->heldFor(gameWebs);
    if (!held)
        return TakenIn::Unknown;
    AdChange change;
    change.removed = std::move(*held);
    change.added = rows;
    applyLocked(change);
    return TakenIn::Done;
}

void AdSearchCache::applyLocked(const AdChange &change)
{
    // Under the cache's lock, so that whoever read rows at a generation
    // knows no write reached the index after it unseen.
    groupIndex->apply(change);
    ++currentGeneration;
    // Pages cannot be patched, so each change drops them all.
    dropPages();
    // Kept for the searches running now, which began before this change.
    if (!searchStarts.empty()) {
        recentChanges.emplace_back(currentGeneration, std::make_shared<const AdChange>(change));
        loggedRows += rowsOf(change);
        // Dropping changes to stay within the row budget means that a search begun earlier fails
        // the log check in matches() and is not kept.
        while (loggedRows > maxLoggedRows && !recentChanges.empty())
            dropEldestChange();
    }
    for (MatchEntry &entry : matchList) {
        // Readers may hold the old matches: a change makes new ones.
        std::optional<AdMatches> edited = patched(*entry.matches, entry.query, change);
        if (!edited)
            continue;
        idCount += weightOf(*edited) - weightOf(*entry.matches);
        entry.matches = std::make_shared<const AdMatches>(std::move(*edited));
    }
    trimMatches();
}

size_t AdSearchCache::loggedChangeCount() const
{
    std::lock_guard guard(lock);
    return recentChanges.size();
}

void AdSearchCache::trimChangeLog()
{
    // Changes no running search began before are dropped. With no search running, every logged
    // change goes.
    const quint64 eldest = searchStarts.empty() ? currentGeneration : *searchStarts.begin();
    while (!recentChanges.empty() && recentChanges.front().first <= eldest)
        dropEldestChange();
}

qint64 AdSearchCache::rowsOf(const AdChange &change)
{
    // The +1 gives a change with no rows a cost too.
    return qint64(change.added.size() + change.removed.size()) + 1;
}

void AdSearchCache::dropEldestChange()
{
    loggedRows -= rowsOf(*recentChanges.front().second);
    recentChanges.pop_front();
}

void AdSearchCache::dropPages()
{
    pages.clear();
    pageByKey.clear();
}

quint64 AdSearchCache::generation() const
{
    std::lock_guard guard(lock);
    return currentGeneration;
}

void AdSearchCache::clear()
{
    // The index is marked stale before the results are dropped.
    groupIndex->markStale();
    clearResults();
}

void AdSearchCache::clearResults()
{
    std::lock_guard guard(lock);
    // A search begun before this point fails both checks in matches(), so its result is returned
    // but not kept.
    clearedAt = ++currentGeneration;
    recentChanges.clear();
    loggedRows = 0;
    dropPages();
    matchList.clear();
    matchByKey.clear();
    idCount = 0;
}

int AdSearchCache::size() const
{
    std::lock_guard guard(lock);
    return int(pages.size());
}

qint64 AdSearchCache::storedIds() const
{
    std::lock_guard guard(lock);
    return idCount;
}
