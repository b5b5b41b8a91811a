#pragma once

#include "service/store/ServiceRecords.h"

#include <QtGlobal>

#include <memory>
#include <utility>
#include <vector>

// The ads one committed write added and removed, with their ids.
struct AdChange {
    std::vector<std::pair<qint64, AdRecord>> added;
    std::vector<std::pair<qint64, AdRecord>> removed;

    // Whether a removed ad's id went to an added ad of another site, day or
    // mark (an ad edited in place keeps its id and its group).
    bool movesIdsBetweenGroups() const;
};

// What keeps something made from the ads (the search cache) up to date with
// the writes of this process: told by the writer after each commit, on the
// writer's thread.
class AdChangeObserver {
public:
    virtual ~AdChangeObserver() = default;
    // These ads came and went in one committed write.
    virtual void adsChanged(const AdChange &change) = 0;
    // Any ad may have changed (the ads were emptied or loaded in bulk).
    virtual void allAdsChanged() = 0;
};

// Several observers told of every change, in their order.
class AdChangeObservers : public AdChangeObserver {
public:
    explicit AdChangeObservers(std::vector<std::shared_ptr<AdChangeObserver>> observers);
    void adsChanged(const AdChange &change) override;
    void allAdsChanged() override;

private:
    const std::vector<std::shared_ptr<AdChangeObserver>> observers;
};
