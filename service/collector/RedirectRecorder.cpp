/*
 * Follows the due game addresses through RedirectFollower, paced per host by HostPace, and writes
 * each one that leads elsewhere to the store as a forward record. A counter of follows under way
 * lets idle fire when the last callback returns.
 */
#include "service/collector/RedirectRecorder.h"

#include "service/ServiceLog.h"
#include "service/store/AdWriter.h"

#include <QElapsedTimer>

#include <memory>

namespace {

HostPace::Clock steadyClock()
{
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    // The timer is shared with the lambda, so it outlives this call; the clock gives milliseconds
    // since it was made.
    return [started] { return started->elapsed(); };
}

} // namespace

RedirectRecorder::RedirectRecorder(AdWriter &writer, bool allowPrivateTargets,
                                   std::optional<QNetworkProxy> proxy, QObject *parent)
    : QObject(parent), writer(writer), pace(RedirectFollower::kRequestsPerHostPerMinute, steadyClock()),
      follower(pace, allowPrivateTargets, std::move(proxy))
{
}

void RedirectRecorder::follow(const QStringList &gameWebs)
{
    const QDateTime now = clock();
    for (const QString &gameWeb : memory.due(gameWebs, now)) {
        memory.followed(gameWeb, now);
        ++running;
        follower.follow(gameWeb, [this](const RedirectOutcome &outcome) {
            if (outcome.ledElsewhere()) {
                // A failure is logged by the store; the address is tried
                // again when it is next due.
                static_cast<void>(writer.addForwards({forwardRecordOf(outcome, clock())}));
            }
            // Overlapping calls share one count, so they give a single idle at the end.
            if (--running == 0)
                emit idle();
        });
    }
}
