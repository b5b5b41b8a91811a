#pragma once

#include "service/store/ServiceRecords.h"
#include "service/store/StoreResult.h"

#include <QList>
#include <QString>
#include <QStringList>

class Database;

// Where each account's change messages are posted, and which accounts are
// to be told of changed addresses.
class WebhookStore {
public:
    // An account to tell: its webhook and those of the asked-about addresses
    // it watches with a reminder that reaches it away from the computer
    // (reminder types "2" and "3").
    struct Target {
        QString user;
        WebhookSetting webhook;
        QList<MonitoredAddress> addresses;
    };

    explicit WebhookStore(Database &db);

    // Missing when the account has none.
    StoreResult<WebhookSetting> webhook(qint64 accountId) const;
    // Replaces the account's webhook; missing for an unknown account.
    StoreResult<> setWebhook(qint64 accountId, const WebhookSetting &webhook);
    // Found whether or not there was one.
    StoreResult<> clearWebhook(qint64 accountId);
    // The accounts with a webhook that watch one of urls as said above, by
    // user name.
    StoreResult<QList<Target>> targets(const QStringList &urls) const;

private:
    Database &db;
};
