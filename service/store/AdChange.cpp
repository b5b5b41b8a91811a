/*
 * Tells whether a change moves an ad between count groups, and passes ad-change notices to every
 * held observer in list order.
 */
#include "service/store/AdChange.h"

#include <unordered_map>

bool AdChange::movesIdsBetweenGroups() const
{
    std::unordered_map<qint64, const AdRecord *> removedById;
    removedById.reserve(removed.size());
    for (const auto &[id, ad] : removed)
        removedById.emplace(id, &ad);
    // Only an id both removed and added counts: it moves when its site, open day or open slot
    // differs, e.g. the same id with its open day changed. Ids only added or only removed never
    // return true.
    for (const auto &[id, ad] : added) {
        const auto gone = removedById.find(id);
        if (gone == removedById.end())
            continue;
        const AdRecord &before = *gone->second;
        if (before.site != ad.site || before.openDay != ad.openDay || before.openSlot != ad.openSlot)
            return true;
    }
    return false;
}

AdChangeObservers::AdChangeObservers(std::vector<std::shared_ptr<AdChangeObserver>> observers)
    : observers(std::move(observers))
{
}

void AdChangeObservers::adsChanged(const AdChange &change)
{
    for (const std::shared_ptr<AdChangeObserver> &observer : observers)
        observer->adsChanged(change);
}

void AdChangeObservers::allAdsChanged()
{
    for (const std::shared_ptr<AdChangeObserver> &observer : observers)
        observer->allAdsChanged();
}
