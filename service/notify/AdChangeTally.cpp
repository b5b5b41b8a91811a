/*
 * Accumulates, under a mutex, per-game-address counts of ads added and removed and the sorted
 * sites they came from, and hands out and forgets the counts of the addresses asked for.
 */
#include "service/notify/AdChangeTally.h"

#include <algorithm>

AddressTally &AdChangeTally::entry(const QString &gameWeb, const QString &site)
{
    // At the cap, a new address empties the whole table rather than evicting one entry; an address
    // already counted keeps counting.
    if (pending.size() >= kMaxAddresses && !pending.contains(gameWeb))
        pending.clear();
    AddressTally &tally = pending[gameWeb];
    // A binary search keeps sites sorted and each site once. Inserting "b" into {"a","c"} puts it
    // at index 1, and a second "b" is skipped.
    const auto at = std::lower_bound(tally.sites.begin(), tally.sites.end(), site);
    if (at == tally.sites.end() || *at != site)
        tally.sites.insert(at, site);
    return tally;
}

void AdChangeTally::adsChanged(const AdChange &change)
{
    const std::lock_guard guard(lock);
    for (const auto &[id, ad] : change.added)
        ++entry(ad.gameWeb, ad.site).added;
    for (const auto &[id, ad] : change.removed)
        ++entry(ad.gameWeb, ad.site).removed;
}

void AdChangeTally::allAdsChanged()
{
    const std::lock_guard guard(lock);
    pending.clear();
}

QHash<QString, AddressTally> AdChangeTally::take(const QStringList &gameWebs)
{
    const std::lock_guard guard(lock);
    QHash<QString, AddressTally> taken;
    for (const QString &gameWeb : gameWebs) {
        const auto found = pending.constFind(gameWeb);
        if (found == pending.constEnd())
            continue;
        taken.insert(gameWeb, *found);
        // Erasing removes the counts of each address that is handed out, so they are not counted
        // again.
        pending.erase(found);
    }
    return taken;
}
