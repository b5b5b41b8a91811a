/*
 * Notes when the connection first went down and marks the data stale once more than the grace time
 * has passed since then.
 */
#include "account/ConnectionWatch.h"

bool ConnectionWatch::observe(bool connected, qint64 nowSeconds)
{
    if (connected) {
        down = false;
    } else if (!down) {
        down = true;
        downSince = nowSeconds;
    }
    const bool nowStale = down && nowSeconds - downSince > kGraceSeconds;
    const bool changed = nowStale != stale;
    stale = nowStale;
    return changed;
}
