#pragma once

#include "service/store/AdChange.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <mutex>

// How the ads of one game address changed: ads that came and went (one
// listed again with other details counts as both) and the sites they are on.
struct AddressTally {
    int added = 0;
    int removed = 0;
    QStringList sites; // sorted, each once
};

// Counts, per game address, what the writer's committed changes added and
// removed until the change is announced and its counts taken. Told on the
// writer's thread, taken on another.
class AdChangeTally : public AdChangeObserver {
public:
    // Addresses counted and not yet taken, at most: writes nobody announces
    // (loading demo data) start the count afresh beyond it.
    static constexpr qsizetype kMaxAddresses = 10000;

    void adsChanged(const AdChange &change) override;
    // Counts of a bulk write would be meaningless: what was counted is
    // dropped, and such a write is announced without counts.
    void allAdsChanged() override;

    // The counts of these addresses (those with any), forgotten here.
    QHash<QString, AddressTally> take(const QStringList &gameWebs);

private:
    AddressTally &entry(const QString &gameWeb, const QString &site);

    std::mutex lock;
    QHash<QString, AddressTally> pending;
};
