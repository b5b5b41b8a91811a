/*
 * Compares the ads one address held before and after a change, bucket by bucket (site, then
 * opening time), counting an ad as added or removed when the other side has no unmatched copy of
 * it. The lookups return shared empty values for a missing address, site or time, so an address
 * present on one side only compares against nothing. adChangeCounts repeats this for each address
 * and keeps only the sizes.
 */
#include "account/AdChangeCounts.h"

#include <set>
#include <tuple>
#include <utility>

namespace {

const AdsBySite &adsOf(const std::map<QString, AdsBySite> &store, const QString &url)
{
    // Static, so the returned reference stays valid after the call when the address is absent.
    static const AdsBySite none;
    const auto found = store.find(url);
    return found == store.end() ? none : found->second;
}

const std::vector<OneAdData> &bucketOf(const AdsBySite &sites, const QString &site, const QString &openTime)
{
    static const std::vector<OneAdData> none;
    const auto bySite = sites.find(site);
    if (bySite == sites.end())
        return none;
    const auto byTime = bySite->second.find(openTime);
    return byTime == bySite->second.end() ? none : byTime->second;
}

// Within one site and opening time, what tells two ads apart.
using AdKey = std::tuple<QString, QString, QString>;
AdKey keyOf(const OneAdData &ad)
{
    return {ad.strAdName, ad.strIp, ad.strOtherInfo};
}

// The ads of `from` that `against` does not match one for one, appended to `out`.
void unmatched(const std::vector<OneAdData> &from, const std::vector<OneAdData> &against,
               std::vector<OneAdData> &out)
{
    // The other side's keys as a multiset: each match uses up one copy. Example: two equal ads
    // before and one after leave one copy to spare, so unmatched(was, is) reports one removed.
    std::map<AdKey, qint64> spare;
    for (const OneAdData &ad : against)
        ++spare[keyOf(ad)];
    for (const OneAdData &ad : from) {
        const auto found = spare.find(keyOf(ad));
        if (found != spare.end() && found->second > 0)
            --found->second;
        else
            out.push_back(ad);
    }
}

// Every (site, opening time) the two hold, in the stores' order.
std::set<std::pair<QString, QString>> bucketsOf(const AdsBySite &a, const AdsBySite &b)
{
    std::set<std::pair<QString, QString>> keys;
    for (const AdsBySite *sites : {&a, &b})
        for (const auto &[site, byTime] : *sites)
            for (const auto &[openTime, ads] : byTime)
                if (!ads.empty())
                    keys.emplace(site, openTime);
    return keys;
}

} // namespace

AdChanges adChangesOf(const std::map<QString, AdsBySite> &before, const std::map<QString, AdsBySite> &after,
                      const QString &url)
{
    const AdsBySite &old = adsOf(before, url);
    const AdsBySite &now = adsOf(after, url);
    AdChanges changes;
    for (const auto &[site, openTime] : bucketsOf(old, now)) {
        const std::vector<OneAdData> &was = bucketOf(old, site, openTime);
        const std::vector<OneAdData> &is = bucketOf(now, site, openTime);
        // Both directions run on the same pair, so an ad whose name, IP or other information
        // changed shows once as added and once as removed.
        unmatched(is, was, changes.added);
        unmatched(was, is, changes.removed);
    }
    return changes;
}

std::map<QString, AdChangeCounts> adChangeCounts(const std::map<QString, AdsBySite> &before,
                                                 const std::map<QString, AdsBySite> &after,
                                                 const QStringList &urls)
{
    std::map<QString, AdChangeCounts> counts;
    for (const QString &url : urls)
        counts[url] = adChangesOf(before, after, url).counts();
    return counts;
}
