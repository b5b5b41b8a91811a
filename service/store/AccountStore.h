#pragma once

#include "service/store/ServiceRecords.h"
#include "service/store/StoreResult.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class PasswordHash;

class Database;

// Accounts and the addresses each one monitors. Every query answers a
// StoreResult: a store that cannot read is never taken for one that found
// nothing.
class AccountStore {
public:
    using Watchers = QList<std::pair<QString, QStringList>>;

    explicit AccountStore(Database &db);

    // The account as stored: its password field holds the hash. Missing for
    // an unknown user.
    StoreResult<AccountRecord> account(const QString &user) const;
    // How new passwords are stored.
    const PasswordHash &passwordHash() const;
    // The check of a password against the stored value of an account (empty
    // when there is none): as long for an unknown name as for a wrong
    // password. Touches no database, so any thread may run it.
    static bool passwordMatches(const QString &stored, const QString &password, const PasswordHash &hash);
    // The account when the password is its own; missing for a wrong password
    // or an unknown user, which take the same time.
    StoreResult<AccountRecord> verify(const QString &user, const QString &password) const;
    // A new account with the default mailbox of its QQ number. Missing when
    // the name is taken: one that differs from an existing one only in letter
    // case counts as taken.
    StoreResult<> create(const QString &user, const QString &password, const QString &qq, qint64 now);
    // Inserts or replaces by user name (demo data, tests). A password in clear
    // is hashed, a stored hash (a record read back) kept. Answers the id.
    StoreResult<qint64> save(const AccountRecord &account);

    StoreResult<QList<MonitoredAddress>> addresses(qint64 accountId) const;
    // Every address of each of these users, in one read for them all.
    StoreResult<QHash<QString, QList<MonitoredAddress>>> addressesOf(const QStringList &users) const;
    // Users that monitor at least one of the urls, with the urls of each.
    StoreResult<Watchers> watchers(const QStringList &urls) const;
    // Stores the address under its url, replacing the settings of the same url.
    StoreResult<> putAddress(qint64 accountId, const MonitoredAddress &address);
    // Missing when the account has no such url.
    StoreResult<> removeAddress(qint64 accountId, const QString &url);
    // Replaces the whole list (demo data).
    StoreResult<> replaceAddresses(qint64 accountId, const QList<MonitoredAddress> &addresses);

private:
    Database &db;
};
