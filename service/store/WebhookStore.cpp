/*
 * Reads and writes each account's webhook columns in the accounts table, and finds the accounts to
 * tell about a set of changed addresses. setWebhook updates the row inside a transaction and
 * reports missing when no account matched. clearWebhook reuses setWebhook with an empty setting.
 * targets reads the addresses in batches and gathers the rows into one Target per user name.
 */
#include "service/store/WebhookStore.h"

#include "service/store/Database.h"

#include <QMap>
#include <QSqlQuery>
#include <QVariant>

WebhookStore::WebhookStore(Database &db) : db(db)
{
}

StoreResult<WebhookSetting> WebhookStore::webhook(qint64 accountId) const
{
    QSqlQuery query(db.handle());
    query.prepare(QStringLiteral("SELECT webhook_url, webhook_format FROM accounts WHERE id = :account"));
    bind(query, QStringLiteral(":account"), accountId);
    if (!query.exec())
        return sqlFailed(QStringLiteral("read webhook"), query);
    // An empty url counts as no webhook, so a cleared account reads as missing, the same as an
    // unknown one.
    if (!query.next() || query.value(0).toString().isEmpty())
        return StoreResult<WebhookSetting>::missing();
    return WebhookSetting{query.value(0).toString(), query.value(1).toString()};
}

StoreResult<> WebhookStore::setWebhook(qint64 accountId, const WebhookSetting &webhook)
{
    Transaction transaction(db);
    if (!transaction.active())
        return transaction.failure();
    QSqlQuery query(db.handle());
    query.prepare(QStringLiteral(
        "UPDATE accounts SET webhook_url = :url, webhook_format = :format WHERE id = :account"));
    bind(query, QStringLiteral(":account"), accountId);
    bind(query, QStringLiteral(":url"), webhook.url);
    bind(query, QStringLiteral(":format"), webhook.format);
    if (!query.exec())
        return sqlFailed(QStringLiteral("store webhook"), query);
    // Zero rows means no account has that id. The commit still runs, and a failed commit is
    // returned in place of missing.
    const bool found = query.numRowsAffected() > 0;
    if (StoreResult<> committed = transaction.commit(); !committed.isFound())
        return committed;
    return found ? storeDone() : StoreResult<>::missing();
}

StoreResult<> WebhookStore::clearWebhook(qint64 accountId)
{
    // The empty setting stores an empty url, which webhook() then reads as missing; an unknown
    // account is reported as done too.
    const StoreResult<> cleared = setWebhook(accountId, {});
    return cleared.isMissing() ? storeDone() : cleared;
}

StoreResult<QList<WebhookStore::Target>> WebhookStore::targets(const QStringList &urls) const
{
    // Bound values per statement stay far below what either database takes.
    constexpr qsizetype kUrlsPerRead = 500;
    QMap<QString, Target> byUser;
    QSqlQuery query(db.handle());
    query.setForwardOnly(true);
    // For example, 1200 urls give three reads of 500, 500 and 200. No urls give no read and an
    // empty list.
    for (qsizetype from = 0; from < urls.size(); from += kUrlsPerRead) {
        const QStringList some = urls.mid(from, kUrlsPerRead);
        query.prepare(QStringLiteral(
                          "SELECT a.\"user\", a.webhook_url, a.webhook_format, d.url, d.remind_type, d.remark"
                          " FROM domains d JOIN accounts a ON a.id = d.account_id"
                          " WHERE a.webhook_url <> '' AND d.remind_type IN ('2', '3') AND d.url IN (%1)"
                          " ORDER BY d.id")
                          .arg(placeholderList(QStringLiteral("url"), some.size())));
        bindList(query, QStringLiteral("url"), QVariantList(some.begin(), some.end()));
        if (!query.exec())
            return sqlFailed(QStringLiteral("find webhook targets"), query);
        while (query.next()) {
            // Rows for the same user, even across batches, fill one Target, so its addresses
            // follow batch order and then d.id within each batch.
            Target &target = byUser[query.value(0).toString()];
            target.user = query.value(0).toString();
            target.webhook = {query.value(1).toString(), query.value(2).toString()};
            MonitoredAddress address;
            address.url = query.value(3).toString();
            address.remindType = query.value(4).toString();
            address.remark = query.value(5).toString();
            target.addresses.append(address);
        }
    }
    // QMap iterates in key order, so the list comes out sorted by user name.
    return QList<Target>(byUser.cbegin(), byUser.cend());
}
