/*
 * Builds the webhook bodies, choosing the form by the format string. The text format wraps a
 * multi-line Chinese message in a chat-robot text envelope; any other format gets a compact JSON
 * event object with the user, the local time, the epoch timestamp and the addresses. changeBody
 * and testBody share the time, envelope and event helpers.
 */
#include "service/notify/WebhookMessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace WebhookMessage {

namespace {

QString shownTime(const QDateTime &time)
{
    // Shown in the server's local time zone, whatever zone the time carries; the timestamp field
    // keeps the absolute second.
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QByteArray textMessage(const QString &content)
{
    const QJsonObject text{{QStringLiteral("content"), content}};
    return QJsonDocument(QJsonObject{{QStringLiteral("msgtype"), QStringLiteral("text")},
                                     {QStringLiteral("text"), text}})
        .toJson(QJsonDocument::Compact);
}

QJsonObject event(const char *name, const QString &user, const QDateTime &time)
{
    return {{QStringLiteral("event"), QLatin1String(name)},
            {QStringLiteral("user"), user},
            {QStringLiteral("time"), shownTime(time)},
            {QStringLiteral("timestamp"), time.toSecsSinceEpoch()}};
}

QString changeLine(const ChangedAddress &address)
{
    QString line = QStringLiteral("网址：%1").arg(address.url);
    if (!address.remark.isEmpty())
        line += QStringLiteral("\n备注：%1").arg(address.remark);
    // Without counts, only a generic changed line follows. With added 2, removed 1 and sites a and
    // b, the line reads 新增2条，减少1条（a、b）.
    if (!address.counts)
        return line + QStringLiteral("\n广告有变化");
    line += QStringLiteral("\n新增%1条，减少%2条").arg(address.counts->added).arg(address.counts->removed);
    if (!address.counts->sites.isEmpty())
        line += QStringLiteral("（%1）").arg(address.counts->sites.join(QStringLiteral("、")));
    return line;
}

} // namespace

QByteArray changeBody(const QString &format, const QString &user, const QList<ChangedAddress> &addresses,
                      const QDateTime &time)
{
    // Any format other than the text constant falls through to JSON.
    if (format == QLatin1String(WebProtocol::kWebhookText)) {
        QStringList lines{QStringLiteral("【Vorlant】广告变化提醒 %1").arg(shownTime(time))};
        for (const ChangedAddress &address : addresses)
            lines.append(changeLine(address));
        return textMessage(lines.join(QStringLiteral("\n\n")));
    }
    QJsonArray changed;
    for (const ChangedAddress &address : addresses) {
        const bool known = address.counts.has_value();
        changed.append(QJsonObject{
            {QStringLiteral("address"), address.url},
            {QStringLiteral("remark"), address.remark},
            {QStringLiteral("added"), known ? QJsonValue(address.counts->added) : QJsonValue()},
            {QStringLiteral("removed"), known ? QJsonValue(address.counts->removed) : QJsonValue()},
            {QStringLiteral("sites"),
             known ? QJsonArray::fromStringList(address.counts->sites) : QJsonArray()}});
    }
    QJsonObject body = event("ads_changed", user, time);
    body.insert(QStringLiteral("addresses"), changed);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QByteArray testBody(const QString &format, const QString &user, const QDateTime &time)
{
    if (format == QLatin1String(WebProtocol::kWebhookText))
        return textMessage(QStringLiteral("【Vorlant】测试消息 %1\n账号%2的广告变化提醒会发到这里。")
                               .arg(shownTime(time), user));
    QJsonObject body = event("test", user, time);
    // The test event carries an empty addresses array, so it has the same shape as ads_changed.
    body.insert(QStringLiteral("addresses"), QJsonArray());
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

} // namespace WebhookMessage
