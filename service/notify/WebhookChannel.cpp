/*
 * Turns a change of game addresses into one webhook post per account that watches any of them. It
 * takes the tally's counts for those addresses, reads the targets from the store, builds each
 * account's message with WebhookMessage and passes it to the sender.
 */
#include "service/notify/WebhookChannel.h"

#include "service/ServiceLog.h"
#include "service/notify/WebhookMessage.h"

WebhookChannel::WebhookChannel(Database &db, std::shared_ptr<AdChangeTally> tally, bool allowPrivateTargets,
                               MetricsRegistry &registry)
    : store(db), tally(std::move(tally)), posts(allowPrivateTargets, registry),
      now([] { return QDateTime::currentDateTime(); })
{
}

void WebhookChannel::adsChanged(const QStringList &gameWebs)
{
    // An empty list leaves the tally untouched and tells no one.
    if (gameWebs.isEmpty())
        return;
    // Taken whether or not anyone is told: counts left behind would be
    // added to the next change of the address.
    const QHash<QString, AddressTally> counts =
        tally ? tally->take(gameWebs) : QHash<QString, AddressTally>();
    const StoreResult<QList<WebhookStore::Target>> targets = store.targets(gameWebs);
    // Not found means no account to tell. Only a failed read is logged, and in either case the
    // counts taken above are dropped.
    if (!targets.isFound()) {
        if (targets.isFailed())
            ServiceLog::line(QStringLiteral("webhook: accounts to tell of %1 addresses not read: %2")
                                 .arg(gameWebs.size())
                                 .arg(targets.error()));
        return;
    }
    // One time is read for all targets, so every message of this change carries the same time.
    const QDateTime time = now();
    for (const WebhookStore::Target &target : *targets) {
        QList<ChangedAddress> changed;
        for (const MonitoredAddress &address : target.addresses) {
            const auto found = counts.constFind(address.url);
            // An address with no counts in the tally gets nullopt, and its message shows a change
            // without numbers.
            changed.append({address.url, address.remark,
                            found == counts.constEnd() ? std::nullopt : std::optional(*found)});
        }
        posts.post(target.user, QUrl(target.webhook.url),
                   WebhookMessage::changeBody(target.webhook.format, target.user, changed, time));
    }
}

QString WebhookChannel::refusalOf(const QUrl &url) const
{
    return posts.refusalOf(url);
}

void WebhookChannel::sendTest(const QString &user, const WebhookSetting &webhook,
                              std::function<void(const QString &failure)> done)
{
    posts.test(QUrl(webhook.url), WebhookMessage::testBody(webhook.format, user, now()), std::move(done));
}
