#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class WebhookStore;
struct WebhookSetting;

// What the web service's webhook request needs beyond its own checks: where
// the settings are kept, whether an address may be posted to, and a test
// message sent at once.
class WebhookDesk {
public:
    virtual ~WebhookDesk() = default;

    virtual WebhookStore &settings() = 0;
    // Why messages may not go to this http(s) address as it stands (this
    // machine, a private or link-local network); empty when they may.
    virtual QString refusalOf(const QUrl &url) const = 0;
    // One test message to the webhook, not retried; done runs on the
    // caller's thread with an empty text when it was taken, else why not.
    virtual void sendTest(const QString &user, const WebhookSetting &webhook,
                          std::function<void(const QString &failure)> done) = 0;
};
