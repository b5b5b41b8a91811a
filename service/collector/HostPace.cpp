/*
 * Gives each host request slots 60000/perMinute ms apart and returns how long the caller must
 * wait. For example, at 30 a minute the spacing is 2000, so three calls at time 0 return 0, 2000
 * and 4000.
 */
#include "service/collector/HostPace.h"

#include <algorithm>

// A perMinute of zero or less is treated as 1, which gives one request every 60000 ms.
HostPace::HostPace(int perMinute, Clock clock)
    : spacingMs(60000 / std::max(1, perMinute)), clock(std::move(clock))
{
}

qint64 HostPace::reserve(const QString &host)
{
    const qint64 now = clock();
    // Hosts whose slots all passed hold nothing worth keeping.
    if (nextFree.size() > 1024)
        nextFree.removeIf([now](const auto &entry) { return entry.value() <= now; });
    // Host names are lower-cased, so hosts that differ only in case share one pace.
    qint64 &slot = nextFree[host.toLower()];
    const qint64 at = std::max(slot, now);
    slot = at + spacingMs;
    return at - now;
}
