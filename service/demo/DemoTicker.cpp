#include "service/demo/DemoTicker.h"

#include "service/ServiceLog.h"
#include "service/demo/DemoPublishing.h"
#include "service/store/AdWriter.h"

DemoTicker::DemoTicker(DemoPublishing &publishing, AdWriter &writer, QObject *parent)
    : QObject(parent), publishing(publishing), writer(writer)
{
    connect(&timer, &QTimer::timeout, this, [this] { tick(); });
}

void DemoTicker::start(int intervalMs)
{
    if (intervalMs > 0)
        timer.start(intervalMs);
}

QStringList DemoTicker::tick()
{
    // A demo that runs past midnight goes on with ads of the days ahead.
    const QStringList changed = publishing.tick(calendar());
    // A demo left running for weeks keeps only its newest history.
    // A failure is logged by the store, and the next turn trims again.
    static_cast<void>(writer.keepLatestHistory(kHistoryRows));
    if (!changed.isEmpty()) {
        ServiceLog::line(
            QStringLiteral("demo: the sites list other ads for %1").arg(changed.join(QLatin1Char(';'))));
        emit pagesChanged(changed);
    }
    return changed;
}
