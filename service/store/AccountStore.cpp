/*
 * Reads and writes accounts and their monitored addresses through one Database connection,
 * answering each query as a StoreResult whose states keep "found", "missing" and "failed" apart.
 * Writes run in a Transaction and commit only after every statement succeeded. A failed commit is
 * returned as that failure, never as a missing result. Password checks go through PasswordHash,
 * and an unknown user costs the same hashing work as a wrong password. Address rows are read by
 * one helper from a shared column list, so every address query must list those columns in the same
 * order.
 */
#include "service/store/AccountStore.h"

#include "service/store/Database.h"
#include "service/store/SqlDialect.h"

#include <QMap>
#include <QSqlQuery>
#include <QVariant>

namespace {

// Prefixed with "d.", so every query using this list must alias domains as d; readAddress reads
// these five columns in this order.
const QString kAddressColumns = QStringLiteral("d.url, d.remind_type, d.remark, d.publishing, d.jinminhou");

// An upsert keyed on (account_id, url): storing a url the account already has overwrites its four
// settings instead of failing. The caller's query is prepared again on each call, so
// replaceAddresses can pass one query for all its addresses.
StoreResult<> insertAddress(QSqlQuery &query, qint64 accountId, const MonitoredAddress &a)
{
    query.prepare(
        QStringLiteral("INSERT INTO domains (account_id, url, remind_type, remark, publishing, jinminhou)"
                       " VALUES (:account, :url, :remind, :remark, :publishing, :jinminhou)"
                       " ON CONFLICT (account_id, url) DO UPDATE SET remind_type = excluded.remind_type,"
                       " remark = excluded.remark, publishing = excluded.publishing,"
                       " jinminhou = excluded.jinminhou"));
    bind(query, QStringLiteral(":account"), accountId);
    bind(query, QStringLiteral(":url"), a.url);
    bind(query, QStringLiteral(":remind"), a.remindType);
    bind(query, QStringLiteral(":remark"), a.remark);
    bind(query, QStringLiteral(":publishing"), a.publishing);
    bind(query, QStringLiteral(":jinminhou"), a.jinminhou);
    if (!query.exec())
        return sqlFailed(QStringLiteral("store address"), query);
    return storeDone();
}

// The address in the row's columns from `first` on, as kAddressColumns
// lists them.
MonitoredAddress readAddress(const QSqlQuery &query, int first)
{
    MonitoredAddress a;
    a.url = query.value(first).toString();
    a.remindType = query.value(first + 1).toString();
    a.remark = query.value(first + 2).toString();
    a.publishing = query.value(first + 3).toString();
    a.jinminhou = query.value(first + 4).toInt();
    return a;
}

} // namespace

AccountStore::AccountStore(Database &db) : db(db)
{
}

StoreResult<AccountRecord> AccountStore::account(const QString &user) const
{
    QSqlQuery query(db.handle());
    query.prepare(
        QStringLiteral("SELECT id, \"user\", password, qq, mailbox, notice, link_url, page_url, created"
                       " FROM accounts WHERE \"user\" = :user"));
    bind(query, QStringLiteral(":user"), user);
    if (!query.exec())
        return sqlFailed(QStringLiteral("read account"), query);
    // No row means an unknown user and answers missing; a failed exec answers a failure instead.
    if (!query.next())
        return StoreResult<AccountRecord>::missing();
    AccountRecord a;
    a.id = query.value(0).toLongLong();
    a.user = query.value(1).toString();
    a.password = query.value(2).toString();
    a.qq = query.value(3).toString();
    a.mailbox = query.value(4).toString();
    a.notice = query.value(5).toString();
    a.linkUrl = query.value(6).toString();
    a.pageUrl = query.value(7).toString();
    a.created = query.value(8).toLongLong();
    return a;
}

const PasswordHash &AccountStore::passwordHash() const
{
    return db.passwords();
}

bool AccountStore::passwordMatches(const QString &stored, const QString &password, const PasswordHash &hash)
{
    // With no stored value, waste() spends the hashing work on the password anyway, so the answer
    // takes about as long as a real comparison would.
    if (stored.isEmpty()) {
        hash.waste(password);
        return false;
    }
    return PasswordHash::matches(stored, password);
}

StoreResult<AccountRecord> AccountStore::verify(const QString &user, const QString &password) const
{
    StoreResult<AccountRecord> a = account(user);
    if (a.isFailed())
        return a;
    // A missing account is checked against an empty stored value rather than answered at once, so
    // an unknown name pays the same hashing cost.
    if (!passwordMatches(a.isFound() ? a->password : QString(), password, db.passwords()))
        return StoreResult<AccountRecord>::missing();
    return a;
}

StoreResult<> AccountStore::create(const QString &user, const QString &password, const QString &qq,
                                   qint64 now)
{
    // Hashed before the transaction opens, so hashing runs outside it; an empty result means the
    // password could not be hashed.
    const QString stored = db.passwords().make(password);
    if (stored.isEmpty())
        return StoreFailure{QStringLiteral("create account: the password cannot be hashed")};
    Transaction transaction(db);
    if (!transaction.active())
        return transaction.failure();
    QSqlQuery query(db.handle());
    // Where names are unique regardless of case, two instances taking
    // "Demo" and "demo" at once leave one of them a conflict, not an error.
    query.prepare(QStringLiteral("INSERT INTO accounts (\"user\", password, qq, mailbox, created)"
                                 " SELECT :user, :password, :qq, :mailbox, :created WHERE NOT EXISTS"
                                 " (SELECT 1 FROM accounts WHERE %1) ON CONFLICT DO NOTHING")
                      .arg(db.dialect().sameUserName(QStringLiteral(":user"))));
    bind(query, QStringLiteral(":user"), user);
    bind(query, QStringLiteral(":password"), stored);
    bind(query, QStringLiteral(":qq"), qq);
    bind(query, QStringLiteral(":mailbox"), qq + QStringLiteral("@qq.com"));
    bind(query, QStringLiteral(":created"), now);
    if (!query.exec())
        return sqlFailed(QStringLiteral("create account"), query);
    // 0 when a name counted as the same by the dialect already exists or the insert conflicted, 1
    // when the row went in. Read before the commit, whose failure is then answered as a failure
    // rather than as a taken name.
    const bool inserted = query.numRowsAffected() == 1;
    if (StoreResult<> committed = transaction.commit(); !committed.isFound())
        return committed;
    return inserted ? storeDone() : StoreResult<>::missing();
}

StoreResult<qint64> AccountStore::save(const AccountRecord &a)
{
    // A value that already passes isHash is stored as it is, so saving a record read back from
    // account() does not hash its hash again.
    const QString password = PasswordHash::isHash(a.password) ? a.password : db.passwords().make(a.password);
    if (password.isEmpty())
        return StoreFailure{QStringLiteral("save account: the password cannot be hashed")};
    Transaction transaction(db);
    if (!transaction.active())
        return transaction.failure();
    QSqlQuery query(db.handle());
    // The update on a conflicting user sets every column but created, so an existing account keeps
    // its first creation time.
    query.prepare(QStringLiteral(
        "INSERT INTO accounts (\"user\", password, qq, mailbox, notice, link_url, page_url, created)"
        " VALUES (:user, :password, :qq, :mailbox, :notice, :link, :page, :created)"
        " ON CONFLICT (\"user\") DO UPDATE SET password = excluded.password,"
        " qq = excluded.qq, mailbox = excluded.mailbox, notice = excluded.notice,"
        " link_url = excluded.link_url, page_url = excluded.page_url"));
    bind(query, {{QStringLiteral(":user"), a.user},
                 {QStringLiteral(":password"), password},
                 {QStringLiteral(":qq"), a.qq},
                 {QStringLiteral(":mailbox"), a.mailbox},
                 {QStringLiteral(":notice"), a.notice},
                 {QStringLiteral(":link"), a.linkUrl},
                 {QStringLiteral(":page"), a.pageUrl},
                 {QStringLiteral(":created"), a.created}});
    if (!query.exec())
        return sqlFailed(QStringLiteral("save account"), query);
    // The id is read back by user name, which finds the row whether the upsert inserted it or
    // updated it; no row here is answered as a failure.
    query.prepare(QStringLiteral("SELECT id FROM accounts WHERE \"user\" = :user"));
    bind(query, QStringLiteral(":user"), a.user);
    if (!query.exec() || !query.next())
        return sqlFailed(QStringLiteral("save account"), query);
    const qint64 id = query.value(0).toLongLong();
    // The result carries a qint64, so only the failure of the commit is passed on.
    if (StoreResult<> committed = transaction.commit(); !committed.isFound())
        return committed.failure();
    return id;
}

StoreResult<QList<MonitoredAddress>> AccountStore::addresses(qint64 accountId) const
{
    QSqlQuery query(db.handle());
    query.setForwardOnly(true);
    // Ordered by row id, so addresses come back in the order their rows were inserted.
    query.prepare(QStringLiteral("SELECT ") + kAddressColumns +
                  QStringLiteral(" FROM domains d WHERE d.account_id = :account ORDER BY d.id"));
    bind(query, QStringLiteral(":account"), accountId);
    if (!query.exec())
        return sqlFailed(QStringLiteral("read addresses"), query);
    QList<MonitoredAddress> out;
    while (query.next())
        out.append(readAddress(query, 0));
    return out;
}

StoreResult<QHash<QString, QList<MonitoredAddress>>> AccountStore::addressesOf(const QStringList &users) const
{
    // Bound values per statement stay far below what either database takes.
    constexpr qsizetype kUsersPerRead = 500;
    QHash<QString, QList<MonitoredAddress>> out;
    QSqlQuery query(db.handle());
    query.setForwardOnly(true);
    // Users are read in batches: 1200 users make reads of 500, 500 and 200; an empty list makes no
    // read and answers an empty hash.
    for (qsizetype from = 0; from < users.size(); from += kUsersPerRead) {
        const QStringList some = users.mid(from, kUsersPerRead);
        query.prepare(QStringLiteral("SELECT a.\"user\", ") + kAddressColumns +
                      QStringLiteral(" FROM domains d JOIN accounts a ON a.id = d.account_id"
                                     " WHERE a.\"user\" IN (%1) ORDER BY d.id")
                          .arg(placeholderList(QStringLiteral("user"), some.size())));
        bindList(query, QStringLiteral("user"), QVariantList(some.begin(), some.end()));
        if (!query.exec())
            return sqlFailed(QStringLiteral("read addresses"), query);
        while (query.next())
            out[query.value(0).toString()].append(readAddress(query, 1));
    }
    return out;
}

// One prepared statement is run once per url. QMap keys by user, so users come out in ascending
// name order with their urls in the order given; a url given twice is listed twice, and a user
// watching none of them is left out.
StoreResult<AccountStore::Watchers> AccountStore::watchers(const QStringList &urls) const
{
    QMap<QString, QStringList> byUser;
    QSqlQuery query(db.handle());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT a.\"user\" FROM domains d JOIN accounts a ON a.id = d.account_id"
                                 " WHERE d.url = :url"));
    for (const QString &url : urls) {
        bind(query, QStringLiteral(":url"), url);
        if (!query.exec())
            return sqlFailed(QStringLiteral("find watchers"), query);
        while (query.next())
            byUser[query.value(0).toString()].append(url);
    }
    Watchers out;
    for (auto it = byUser.cbegin(); it != byUser.cend(); ++it)
        out.append({it.key(), it.value()});
    return out;
}

StoreResult<> AccountStore::putAddress(qint64 accountId, const MonitoredAddress &address)
{
    Transaction transaction(db);
    if (!transaction.active())
        return transaction.failure();
    QSqlQuery query(db.handle());
    // A failed insert is returned without committing the transaction.
    if (StoreResult<> stored = insertAddress(query, accountId, address); !stored.isFound())
        return stored;
    return transaction.commit();
}

StoreResult<> AccountStore::removeAddress(qint64 accountId, const QString &url)
{
    Transaction transaction(db);
    if (!transaction.active())
        return transaction.failure();
    QSqlQuery query(db.handle());
    query.prepare(QStringLiteral("DELETE FROM domains WHERE account_id = :account AND url = :url"));
    bind(query, QStringLiteral(":account"), accountId);
    bind(query, QStringLiteral(":url"), url);
    if (!query.exec())
        return sqlFailed(QStringLiteral("remove address"), query);
    const bool removed = query.numRowsAffected() > 0;
    // Committed even when nothing matched: a failed commit is a failure to
    // answer as such, never as "not on the list".
    if (StoreResult<> committed = transaction.commit(); !committed.isFound())
        return committed;
    return removed ? storeDone() : StoreResult<>::missing();
}

StoreResult<> AccountStore::replaceAddresses(qint64 accountId, const QList<MonitoredAddress> &addresses)
{
    Transaction transaction(db);
    if (!transaction.active())
        return transaction.failure();
    QSqlQuery query(db.handle());
    // The delete and every insert share one transaction, so nothing is committed unless all
    // succeed; an empty list leaves the account with no address.
    query.prepare(QStringLiteral("DELETE FROM domains WHERE account_id = :account"));
    bind(query, QStringLiteral(":account"), accountId);
    if (!query.exec())
        return sqlFailed(QStringLiteral("replace addresses"), query);
    for (const MonitoredAddress &a : addresses) {
        if (StoreResult<> stored = insertAddress(query, accountId, a); !stored.isFound())
            return stored;
    }
    return transaction.commit();
}
