#pragma once

#include <QtGlobal>

// Whether the data shown is still current: it is not once the data
// connection has been down for longer than the grace time. Fed the
// connection's state and the time on each tick; keeps no clock of its own.
class ConnectionWatch {
public:
    static constexpr qint64 kGraceSeconds = 10;

    // True when the answer of dataStale() changed with this observation.
    bool observe(bool connected, qint64 nowSeconds);
    bool dataStale() const { return stale; }

private:
    bool down = false;
    qint64 downSince = 0;
    bool stale = false;
};
