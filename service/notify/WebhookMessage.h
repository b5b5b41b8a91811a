#pragma once

#include "service/notify/AdChangeTally.h"
#include "webproto/WebProtocol.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// One changed address as its watcher is told of it.
struct ChangedAddress {
    QString url;
    QString remark;
    // Unknown for a change another process wrote.
    std::optional<AddressTally> counts;
};

// The bodies posted to a webhook, UTF-8 JSON in either format: "json", an
// object with the event, the user, the time and the changed addresses with
// their counts and sites; "text", the text message group robots of chat
// tools take ({"msgtype":"text","text":{"content":...}}).
namespace WebhookMessage {

QByteArray changeBody(const QString &format, const QString &user, const QList<ChangedAddress> &addresses,
                      const QDateTime &time);
QByteArray testBody(const QString &format, const QString &user, const QDateTime &time);

} // namespace WebhookMessage
