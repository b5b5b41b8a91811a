#pragma once

#include "service/notify/AdChangeTally.h"
#include "service/notify/WebhookSender.h"
#include "service/store/WebhookStore.h"
#include "service/web/WebhookDesk.h"

#include <QDateTime>
#include <QStringList>

#include <functional>
#include <memory>

class Database;
class MetricsRegistry;

// Reminders that reach the user away from the computer: when ads of
// addresses change, every account with a webhook that watches some of them
// with reminder type "2" or "3" gets one message naming all of them, with
// the counts the writer's changes left in the tally.
class WebhookChannel : public WebhookDesk {
public:
    using Clock = std::function<QDateTime()>;

    WebhookChannel(Database &db, std::shared_ptr<AdChangeTally> tally, bool allowPrivateTargets,
                   MetricsRegistry &registry);

    // The ads of these game addresses changed (an empty list, meaning any,
    // tells nobody: which addresses changed is unknown).
    void adsChanged(const QStringList &gameWebs);

    // The time messages carry; the system's by default.
    void setClock(Clock clock) { now = std::move(clock); }
    WebhookSender &sender() { return posts; }

    WebhookStore &settings() override { return store; }
    QString refusalOf(const QUrl &url) const override;
    void sendTest(const QString &user, const WebhookSetting &webhook,
                  std::function<void(const QString &failure)> done) override;

private:
    WebhookStore store;
    std::shared_ptr<AdChangeTally> tally;
    WebhookSender posts;
    Clock now;
};
