#pragma once

#include <QHash>
#include <QString>

#include <functional>

// Spaces the requests to one host: at most `perMinute` a minute, evenly.
class HostPace {
public:
    using Clock = std::function<qint64()>; // milliseconds, any steady origin

    HostPace(int perMinute, Clock clock);

    // Takes the next slot for a request to host and says how long to wait
    // for it (0: at once).
    qint64 reserve(const QString &host);

private:
    qint64 spacingMs;
    Clock clock;
    QHash<QString, qint64> nextFree; // host (lower-case) -> the earliest time of its next request
};
