#include "service/demo/DemoTicker.h"

#include "service/ServiceLog.h"
#include "service/demo/DemoData.h"
#include "service/search/AdReader.h"
#include "service/store/AccountStore.h"
#include "service/store/AdWriter.h"

DemoTicker::DemoTicker(DemoData &data, AccountStore &accounts, AdWriter &writer, const AdReader &reader,
                       QObject *parent)
    : QObject(parent), data(data), accounts(accounts), writer(writer), reader(reader)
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
    const StoreResult<AccountRecord> demo = accounts.account(DemoData::kUser);
    if (!demo.isFound())
        return {};
    const StoreResult<QList<MonitoredAddress>> addresses = accounts.addresses(demo->id);
    if (!addresses.isFound() || addresses->isEmpty())
        return {};
    const QList<MonitoredAddress> &watched = *addresses;
    // A demo that runs past midnight goes on with ads of the days ahead.
    data.setToday(calendar());
    // Walk the list so that every address changes now and then; every third
    // turn changes two at once.
    QStringList changed;
    const int count = (turn % 3 == 2 && watched.size() > 1) ? 2 : 1;
    for (int i = 0; i < count; ++i) {
        const QString url = watched[(turn + i) % watched.size()].url;
        // Ads that cannot be read are not replaced: they would be taken for none.
        const StoreResult<QList<AdRecord>> held = reader.adsOf(url);
        if (held.isFound() && writer.replaceAdsOf(url, data.changed(url, *held)).isFound())
            changed.append(url);
    }
    ++turn;
    // A demo left running for weeks keeps only its newest history.
    // A failure is logged by the store, and the next turn trims again.
    static_cast<void>(writer.keepLatestHistory(kHistoryRows));
    if (!changed.isEmpty()) {
        ServiceLog::line(QStringLiteral("demo: ads changed for %1").arg(changed.join(QLatin1Char(';'))));
        emit adsChanged(changed);
    }
    return changed;
}
