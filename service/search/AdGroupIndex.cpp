/*
 * Keeps, for each ad id, a group code (site, day, slot) and a game-address code in flat vectors,
 * so searches filter and count without reading rows. Data interns groups and addresses, counts the
 * ads of each group and the groups left empty, and compacts the groups once most are empty.
 * AdGroupIndex guards one Data with a shared mutex and a Stale/Loading/Ready state. claimLoad
 * hands out a token; load builds a new Data outside the lock, installs it only if the token still
 * holds and replays the writes queued meanwhile. markStale throws everything away and voids any
 * running load.
 */
#include "service/search/AdGroupIndex.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <mutex>

namespace {

QString groupKey(const QString &site, const QString &day, const QString &slot)
{
    // The unit separator keeps "ab"+"c" and "a"+"bc" apart, unless a field holds that character
    // itself.
    return site + QChar(0x1F) + day + QChar(0x1F) + slot;
}

} // namespace

// Codes are index + 1, leaving 0 for "no ad" in codeOf. A new group counts as empty until set puts
// an ad in it. openTime comes from the first ad of a key; later ads with the same key leave it as
// it is.
quint32 AdGroupIndex::Data::codeFor(const QString &site, const QString &day, const QString &slot,
                                    const QString &openTime)
{
    const QString key = groupKey(site, day, slot);
    if (const auto hit = codeByKey.constFind(key); hit != codeByKey.constEnd())
        return hit.value();
    groups.push_back(
        Group{site, day, QDate::fromString(day, Qt::ISODate), slot, openTime, countOrder(site, day, slot)});
    adsIn.push_back(0);
    ++emptyGroups;
    const auto code = quint32(groups.size());
    codeByKey.insert(key, code);
    return code;
}

// Web codes start at 0, unlike group codes, because webOf is read only where codeOf is nonzero.
quint32 AdGroupIndex::Data::webCodeFor(const QString &gameWeb)
{
    if (const auto hit = webByName.constFind(gameWeb); hit != webByName.constEnd())
        return hit.value();
    const auto code = quint32(webs.size());
    webs.push_back(gameWeb);
    webByName.insert(gameWeb, code);
    return code;
}

void AdGroupIndex::Data::set(qint64 id, quint32 code, quint32 web)
{
    if (id < 0)
        return;
    // An id past the end with code 0 removes nothing, so nothing grows. Growth is at least half
    // the current size: with 1000 entries, id 1200 grows the vector to 1500, so ids arriving in
    // ascending order do not resize every time.
    if (size_t(id) >= codeOf.size()) {
        if (code == 0)
            return;
        codeOf.resize(std::max(size_t(id) + 1, codeOf.size() + codeOf.size() / 2), 0);
    }
    if (webOf.size() < codeOf.size())
        webOf.resize(codeOf.size(), 0);
    webOf[size_t(id)] = web;
    quint32 &slot = codeOf[size_t(id)];
    // Adds 1 for a new ad, subtracts 1 for a removal, and leaves ads unchanged for a move between
    // groups or a repeated removal; this is why applying a change twice does no harm.
    ads += (code != 0) - (slot != 0);
    // Moving an ad from a group holding only it to a new group raises emptyGroups for the old
    // group and lowers it for the new one.
    if (slot != 0 && --adsIn[slot - 1] == 0)
        ++emptyGroups;
    if (code != 0 && adsIn[code - 1]++ == 0)
        --emptyGroups;
    slot = code;
}

void AdGroupIndex::Data::apply(const AdChange &change)
{
    // Removals go first, so an id both removed and added in one change ends with its added group.
    for (const auto &[id, ad] : change.removed)
        set(id, 0);
    for (const auto &[id, ad] : change.added)
        set(id, codeFor(ad.site, ad.openDay.toString(Qt::ISODate), ad.openSlot, ad.openTime()),
            webCodeFor(ad.gameWeb));
    // Compaction runs only when more than 1024 groups are empty and they are over half of all
    // groups: 2000 empty of 3000 compacts, 2000 of 5000 does not.
    constexpr size_t kEmptyGroupsKept = 1024;
    if (emptyGroups > kEmptyGroupsKept && emptyGroups * 2 > groups.size())
        dropEmptyGroups();
}

void AdGroupIndex::Data::dropEmptyGroups()
{
    // Indexed by old code. newCode[0] stays 0, so ids without an ad keep 0 through the remap;
    // empty groups also map to 0, though no id points at them.
    std::vector<quint32> newCode(groups.size() + 1, 0);
    std::vector<Group> kept;
    std::vector<qint64> keptAds;
    kept.reserve(groups.size() - emptyGroups);
    keptAds.reserve(groups.size() - emptyGroups);
    codeByKey.clear();
    for (size_t i = 0; i < groups.size(); ++i) {
        if (adsIn[i] == 0)
            continue;
        kept.push_back(std::move(groups[i]));
        keptAds.push_back(adsIn[i]);
        newCode[i + 1] = quint32(kept.size());
        const Group &g = kept.back();
        codeByKey.insert(groupKey(g.site, g.day, g.slot), newCode[i + 1]);
    }
    for (quint32 &code : codeOf)
        code = newCode[code];
    groups = std::move(kept);
    adsIn = std::move(keptAds);
    emptyGroups = 0;
}

bool AdGroupIndex::ready() const
{
    std::shared_lock guard(lock);
    return state == State::Ready;
}

// Only a stale index can be claimed. The token rises with every claim and every markStale, so load
// can tell whether its claim still holds. duringLoad starts empty, so only writes after the claim
// are replayed.
std::optional<quint64> AdGroupIndex::claimLoad()
{
    std::unique_lock guard(lock);
    if (state != State::Stale)
        return std::nullopt;
    state = State::Loading;
    duringLoad.clear();
    return ++loadToken;
}

// Reads the rows without the lock, so searches and writes go on meanwhile; writes made while
// Loading wait in duringLoad.
bool AdGroupIndex::load(const QSqlDatabase &db, quint64 token)
{
    Data loaded;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    bool ok = query.exec(QStringLiteral("SELECT max(id), count(*) FROM ads")) && query.next();
    // For an empty table max(id) is NULL, which toLongLong turns into 0.
    const qint64 maxId = ok ? query.value(0).toLongLong() : 0;
    const qint64 count = ok ? query.value(1).toLongLong() : 0;
    // With kMaxSparseness 4, 100 000 ads may have ids up to 1 400 000; beyond that the load fails
    // and the state returns to Stale.
    ok = ok && maxId <= kMaxSparseness * count + 1000000;
    if (ok) {
        // Sized once to maxId + 1, so set does not grow the vectors during the read.
        loaded.codeOf.assign(size_t(std::max<qint64>(maxId, 0)) + 1, 0);
        loaded.webOf.assign(loaded.codeOf.size(), 0);
        ok = query.exec(QStringLiteral("SELECT id, site, open_day, open_slot, open_time, game_web FROM ads"));
        while (ok && query.next())
            loaded.set(query.value(0).toLongLong(),
                       loaded.codeFor(query.value(1).toString(), query.value(2).toString(),
                                      query.value(3).toString(), query.value(4).toString()),
                       loaded.webCodeFor(query.value(5).toString()));
    }
    std::unique_lock guard(lock);
    // A markStale meanwhile raised the token; dropping the result keeps rows read before that
    // change from being installed.
    if (token != loadToken || state != State::Loading)
        return false; // stale again meanwhile: whoever claims next loads afresh
    if (!ok) {
        state = State::Stale;
        return false;
    }
    data = std::move(loaded);
    // Replaying may repeat rows the read already saw, which set absorbs.
    for (const AdChange &change : duringLoad)
        data.apply(change);
    duringLoad.clear();
    state = State::Ready;
    return true;
}

void AdGroupIndex::markStale()
{
    std::unique_lock guard(lock);
    state = State::Stale;
    ++loadToken;
    // Emptying the data frees its memory while stale, since nothing reads it until the next load.
    data = Data();
    duringLoad.clear();
}

void AdGroupIndex::apply(const AdChange &change)
{
    std::unique_lock guard(lock);
    // While Stale, writes are dropped; the next load reads them from the database.
    if (state == State::Ready)
        data.apply(change);
    else if (state == State::Loading)
        duringLoad.push_back(change);
}

std::optional<std::vector<std::pair<qint64, AdRecord>>>
AdGroupIndex::heldFor(const QSet<QString> &gameWebs) const
{
    std::shared_lock guard(lock);
    if (state != State::Ready)
        return std::nullopt;
    // Indexed by web code. Addresses unknown to the index are skipped, and when none is known the
    // answer is an empty list, not nullopt.
    std::vector<char> wanted(data.webs.size(), 0);
    bool any = false;
    for (const QString &web : gameWebs) {
        if (const auto hit = data.webByName.constFind(web); hit != data.webByName.constEnd()) {
            wanted[hit.value()] = 1;
            any = true;
        }
    }
    std::vector<std::pair<qint64, AdRecord>> held;
    if (!any)
        return held;
    // Walks every id, so the cost follows the largest id, not the number of matches.
    for (size_t id = 0; id < data.codeOf.size(); ++id) {
        const quint32 code = data.codeOf[id];
        if (code == 0 || !wanted[data.webOf[id]])
            continue;
        const Group &g = data.groups[code - 1];
        AdRecord ad;
        ad.gameWeb = data.webs[data.webOf[id]];
        ad.site = g.site;
        ad.openDay = g.date;
        ad.openSlot = g.slot;
        held.emplace_back(qint64(id), std::move(ad));
    }
    return held;
}

size_t AdGroupIndex::groupCount() const
{
    std::shared_lock guard(lock);
    return state == State::Ready ? data.groups.size() : 0;
}

std::optional<AdMatches> AdGroupIndex::select(const std::optional<std::vector<qint64>> &candidates,
                                              const AdQuery &query) const
{
    std::shared_lock guard(lock);
    if (state != State::Ready)
        return std::nullopt;
    // The query is judged once per group, not once per ad.
    std::vector<char> passes(data.groups.size());
    for (size_t i = 0; i < data.groups.size(); ++i) {
        const Group &g = data.groups[i];
        passes[i] = query.passes(g.site, g.date, g.slot);
    }
    AdMatches matches;
    std::vector<int> counts(data.groups.size(), 0);
    const auto take = [&](qint64 id) {
        // Ids outside the table or without an ad are skipped, so candidates may name ads the index
        // no longer holds.
        if (id < 0 || size_t(id) >= data.codeOf.size())
            return;
        const quint32 code = data.codeOf[size_t(id)];
        if (code == 0 || !passes[code - 1])
            return;
        matches.ids.push_back(id);
        ++counts[code - 1];
    };
    // Matches keep the candidates' order; without candidates, ids come ascending.
    if (candidates) {
        matches.ids.reserve(candidates->size());
        for (qint64 id : *candidates)
            take(id);
    } else {
        for (size_t id = 0; id < data.codeOf.size(); ++id)
            take(qint64(id));
    }
    std::vector<size_t> used;
    for (size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] > 0)
            used.push_back(i);
    }
    // Groups with matches are listed by their order key, so the counts come out sorted by site,
    // day and mark as SQLite would sort them.
    std::sort(used.begin(), used.end(),
              [this](size_t a, size_t b) { return data.groups[a].order < data.groups[b].order; });
    for (size_t i : used) {
        const Group &g = data.groups[i];
        matches.counts.append(SiteTimeCount{g.site, g.openTime, counts[i], g.day, g.slot});
    }
    return matches;
}
