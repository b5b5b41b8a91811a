#include "service/store/AdChange.h"

#include <algorithm>

bool AdChange::reusesIds() const
{
    return std::any_of(added.begin(), added.end(), [this](const auto &a) {
        return std::any_of(removed.begin(), removed.end(),
                           [&a](const auto &r) { return r.first == a.first; });
    });
}
