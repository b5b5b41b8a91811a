#pragma once

#include "account/AccountState.h"
#include "records/AdRecords.h"

#include <QString>
#include <QStringList>

#include <map>
#include <vector>

// How the ads of a monitored address changed, from the ads held before a
// change and those held after it (AccountData::adStore before and after
// MainWindowLogic::applyAdsChange).

// How many ads of an address came and went.
struct AdChangeCounts {
    qint64 added = 0;
    qint64 removed = 0;

    bool operator==(const AdChangeCounts &) const = default;
};

// The ads of an address that came and went, each side in the store's order
// (site, opening time, then as listed).
struct AdChanges {
    std::vector<OneAdData> added;
    std::vector<OneAdData> removed;

    AdChangeCounts counts() const { return {qint64(added.size()), qint64(removed.size())}; }
};

// An ad is the same ad when its site, opening time, name, IP and other
// information are; an ad listed twice counts twice, so one of two equal ads
// going away is one removed.
AdChanges adChangesOf(const std::map<QString, AdsBySite> &before, const std::map<QString, AdsBySite> &after,
                      const QString &url);

// The counts of each address of `urls` (say the changed ones a notification named).
std::map<QString, AdChangeCounts> adChangeCounts(const std::map<QString, AdsBySite> &before,
                                                 const std::map<QString, AdsBySite> &after,
                                                 const QStringList &urls);
