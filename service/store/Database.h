#pragma once

#include "service/store/PasswordHash.h"
#include "service/store/StoreResult.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

class MetricCounter;
class MetricsRegistry;
class QSqlQuery;
class SqlDialect;

// One connection to the service's database with its schema: an SQLite file,
// or a PostgreSQL database that several service instances share. Opening
// creates the schema in a new database and upgrades an older one in place,
// one version step per transaction.
//
// A server connection that breaks is opened again by itself, between
// transactions and at most once a second, so a database that comes back
// after an outage is used again without anyone's help.
class Database {
public:
    static constexpr int kSchemaVersion = 8;

    // Passwords found in clear in an older database are stored with this.
    explicit Database(PasswordHash passwordHash = PasswordHash());
    // A second connection of the same writer: what it writes counts as
    // written by `sameWriter` (whose clients it tells itself).
    Database(PasswordHash passwordHash, const Database &sameWriter);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Opens (creating) a file, or connects to a postgresql:// address, and
    // brings the schema up to targetVersion. An error text is left in
    // errorString() on failure.
    bool open(const QString &address, int targetVersion = kSchemaVersion);
    void close();

    // The connection, opened again first when it broke.
    QSqlDatabase handle() const;
    const SqlDialect &dialect() const { return *sql; }
    StoreResult<int> schemaVersion() const;
    QString errorString() const { return error; }
    const PasswordHash &passwords() const { return hash; }
    QString address() const { return where; }
    // The schema version open() left the database at.
    int openedSchemaVersion() const { return opened; }
    // Random, one per Database object unless shared: what this connection
    // writes is told apart from what other processes write to the database.
    const QString &writerId() const { return writer; }

    // The address with its password left out, for logs and messages.
    static QString shownAddress(const QString &address);

    // Runs one statement; a failure is logged.
    StoreResult<> exec(const QString &sql) const;

    // Whether the server connection is known to be broken.
    bool connectionLost() const;
    // Opens the broken connection again now; true when it is usable.
    bool reconnect() const;
    // Called after the connection was opened again (subscriptions to
    // notifications do not survive it).
    void setReconnected(std::function<void()> handler) { reconnected = std::move(handler); }
    // From now on counts attempts to open a broken connection again, by
    // result, into registry (which outlives the database).
    void countInto(MetricsRegistry &registry);

private:
    friend class Transaction;

    bool openConnection();
    bool configure();
    bool upgrade(int targetVersion);

    PasswordHash hash;
    const SqlDialect *sql;
    QString name;
    QString where;
    QString error;
    const QString writer;
    int opened = 0;
    std::function<void()> reconnected;
    // Open transactions: a connection is never replaced inside one.
    mutable int transactions = 0;
    mutable qint64 lastAttemptMs = 0;
    mutable bool lost = false;
    MetricCounter *reconnects = nullptr;
    MetricCounter *failedReconnects = nullptr;
};

// A write transaction that rolls back unless committed.
class Transaction {
public:
    explicit Transaction(const Database &db);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    bool active() const { return running; }
    // Found when committed; a failure is logged and rolled back.
    StoreResult<> commit();
    // Why the transaction could not begin or commit.
    StoreFailure failure() const;

private:
    void end();

    const Database &database;
    QSqlDatabase connection;
    bool running = false;
    QString failed;
};

// Binds a value to a named placeholder (":name"); a null text is bound as an
// empty one, not as NULL.
void bind(QSqlQuery &query, const QString &placeholder, const QVariant &value);
// Binds every value of a map from placeholders to values.
void bind(QSqlQuery &query, const QVariantMap &values);

// Placeholders for a list of `count` values: ":name0, :name1, ...", and the
// binding of the values to them.
QString placeholderList(const QString &name, qsizetype count);
void bindList(QSqlQuery &query, const QString &name, const QVariantList &values);

// Logs a failed statement with its context, and answers the failure so that
// callers can `return sqlFailed(...)` from a query of any result type.
StoreFailure sqlFailed(const QString &context, const QSqlQuery &query);
