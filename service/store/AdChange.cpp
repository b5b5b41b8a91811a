#include "service/store/AdChange.h"

#include <algorithm>

bool AdChange::reusesIds() const
{
    return std::any_of(added.begin(), added.end(), [this](const auto &a) {
        return std::any_of(removed.begin(), removed.end(),
                           [&a](const auto &r) { return r.first == a.first; });
    });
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
