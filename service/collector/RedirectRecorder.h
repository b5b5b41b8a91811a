#pragma once

#include "service/collector/HostPace.h"
#include "service/collector/PageFetcher.h"
#include "service/collector/RedirectFollower.h"
#include "service/collector/RedirectMemory.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

class AdWriter;

// Follows the game addresses a collection found for the first time (and
// again a day later) and writes where those that lead elsewhere end as
// redirect records, which the redirect search then finds.
class RedirectRecorder : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    RedirectRecorder(AdWriter &writer, bool allowPrivateTargets, std::optional<QNetworkProxy> proxy,
                     QObject *parent = nullptr);

    void setClock(Clock source) { clock = std::move(source); }
    // Follows those of the addresses that are due.
    void follow(const QStringList &gameWebs);
    // Follows still under way.
    int pending() const { return running; }

signals:
    // The last follow under way ended.
    void idle();

private:
    AdWriter &writer;
    HostPace pace;
    RedirectFollower follower;
    RedirectMemory memory;
    Clock clock = [] { return QDateTime::currentDateTime(); };
    int running = 0;
};
