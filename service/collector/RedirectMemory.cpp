/*
 * Remembers when each game address was last followed, so that an address is followed again only
 * once more than a day has passed.
 */
#include "service/collector/RedirectMemory.h"

#include <QSet>

bool RedirectMemory::isDue(const QString &gameWeb, const QDateTime &now) const
{
    const auto last = lastFollowed.constFind(gameWeb);
    // Due when never followed, or followed more than kDaySecs before `now`; exactly a day later is
    // not yet due.
    return last == lastFollowed.cend() || last->secsTo(now) > kDaySecs;
}

QStringList RedirectMemory::due(const QStringList &gameWebs, const QDateTime &now) const
{
    QStringList out;
    // Duplicates are dropped, keeping the first in its place.
    QSet<QString> taken;
    for (const QString &gameWeb : gameWebs) {
        if (!taken.contains(gameWeb) && isDue(gameWeb, now)) {
            taken.insert(gameWeb);
            out.append(gameWeb);
        }
    }
    return out;
}

void RedirectMemory::followed(const QString &gameWeb, const QDateTime &when)
{
    lastFollowed.insert(gameWeb, when);
    // Pruned only past pruneAbove entries. Entries more than a day older than `when` are dropped,
    // since they would be due anyway.
    if (lastFollowed.size() > pruneAbove)
        lastFollowed.removeIf([&when](const auto &entry) { return entry.value().secsTo(when) > kDaySecs; });
}
