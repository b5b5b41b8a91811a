/*
 * Manages one named Qt SQL connection per Database object, for an SQLite file or a PostgreSQL
 * server. open() picks the dialect from the address, opens the connection, runs its session
 * statements, and has upgrade() raise the schema one version per transaction under the dialect's
 * lock statements. handle() is the way in to the connection: on PostgreSQL it checks the libpq
 * status and, outside transactions, reopens the connection at most once a second, counts the
 * result into metrics and calls the reconnected handler. A process-wide count of broken
 * connections makes an outage log once when it starts and once when it ends. Transaction keeps the
 * count of open transactions that stops a connection being replaced inside one.
 */
#include "service/store/Database.h"

#include "service/Metrics.h"
#include "service/ServiceLog.h"
#include "service/store/SqlDialect.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <atomic>
#include <libpq-fe.h>

namespace {

// Numbers the connection names, since Qt keys its connections by name and each Database needs its
// own.
QAtomicInt connectionCounter;

// Broken server connections of this process: the outage is logged once when
// the first breaks and once when the last is back, however many there are.
std::atomic<int> brokenConnections{0};

// A server connection is opened again at most this often.
constexpr qint64 kReconnectIntervalMs = 1000;

// Whether a driver's server connection is broken (SQLite's never is).
bool serverConnectionBroken(const QSqlDriver *driver)
{
    // Only the PostgreSQL driver hands out a "PGconn*"; SQLite and any other driver count as never
    // broken.
    const QVariant driverHandle = driver ? driver->handle() : QVariant();
    if (!driverHandle.isValid() || qstrcmp(driverHandle.typeName(), "PGconn*") != 0)
        return false;
    PGconn *connection = *static_cast<PGconn *const *>(driverHandle.constData());
    // A missing libpq connection counts as broken, the same as one in the bad state.
    return connection == nullptr || PQstatus(connection) == CONNECTION_BAD;
}

// A lost server is logged once, by the connection that notices it, not once
// per statement that fails until it is back.
void logFailure(const QString &what, const QSqlError &error, const QSqlDriver *driver)
{
    // Stays quiet while any connection of the process is broken, or when this driver's own
    // connection is, since the outage itself is logged elsewhere.
    if (brokenConnections.load() > 0 || serverConnectionBroken(driver))
        return;
    ServiceLog::line(QStringLiteral("database: %1 failed: %2").arg(what, error.text()));
}

} // namespace

void bind(QSqlQuery &query, const QString &placeholder, const QVariant &value)
{
    // Only a QString value is checked here; a null value of any other type is bound as it is.
    if (value.typeId() == QMetaType::QString && value.toString().isNull())
        query.bindValue(placeholder, QString(QLatin1String("")));
    else
        query.bindValue(placeholder, value);
}

void bind(QSqlQuery &query, const QVariantMap &values)
{
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        bind(query, it.key(), it.value());
}

// For example, ("id", 3) gives ":id0, :id1, :id2", the names bindList() binds; a count of 0 gives
// an empty string.
QString placeholderList(const QString &name, qsizetype count)
{
    QStringList marks;
    marks.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        marks.append(QLatin1Char(':') + name + QString::number(i));
    return marks.join(QStringLiteral(", "));
}

void bindList(QSqlQuery &query, const QString &name, const QVariantList &values)
{
    for (qsizetype i = 0; i < values.size(); ++i)
        bind(query, QLatin1Char(':') + name + QString::number(i), values[i]);
}

StoreFailure sqlFailed(const QString &context, const QSqlQuery &query)
{
    // The failure is logged first, then its text is returned with the context in front.
    logFailure(context, query.lastError(), query.driver());
    return StoreFailure{context + QStringLiteral(": ") + query.lastError().text().trimmed()};
}

// Each object gets a fresh connection name and a random writer id.
Database::Database(PasswordHash passwordHash)
    : hash(passwordHash), sql(&SqlDialect::sqlite()),
      name(QStringLiteral("kestrel-service-%1").arg(connectionCounter.fetchAndAddRelaxed(1))),
      writer(QUuid::createUuid().toString(QUuid::Id128))
{
}

Database::Database(PasswordHash passwordHash, const Database &sameWriter)
    : hash(passwordHash), sql(&SqlDialect::sqlite()),
      name(QStringLiteral("kestrel-service-%1").arg(connectionCounter.fetchAndAddRelaxed(1))),
      writer(sameWriter.writerId())
{
}

Database::~Database()
{
    close();
}

void Database::close()
{
    // Gives back this connection's share of the broken count, logging when it was the last broken
    // one.
    if (lost) {
        lost = false;
        if (brokenConnections.fetch_sub(1) == 1)
            ServiceLog::line(QStringLiteral("database: no connection waits for the server any more"));
    }
    // The QSqlDatabase copy is kept in its own scope so that it is destroyed before
    // removeDatabase(), which Qt wants with no copies of the connection still alive.
    if (!QSqlDatabase::contains(name))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

bool Database::open(const QString &address, int targetVersion)
{
    close();
    sql = &SqlDialect::of(address);
    where = address;
    // Reset first, so a failed open leaves the opened version at 0.
    opened = 0;
    return openConnection() && upgrade(targetVersion);
}

bool Database::openConnection()
{
    // Reconnecting reuses the connection already registered under this name; only the first open
    // adds one with the dialect's driver.
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                   : QSqlDatabase::addDatabase(sql->driverName(), name);
    if (!db.isValid()) {
        error = QStringLiteral("the %1 driver of Qt is not available").arg(sql->driverName());
        return false;
    }
    if (!sql->configure(db, where, &error))
        return false;
    if (!db.open()) {
        error = db.lastError().text().trimmed();
        return false;
    }
    // SQLite opens lazily: the first statements make it touch the file, so
    // that an unusable path or a file that is no database fails here.
    return configure();
}

bool Database::configure()
{
    QSqlQuery query(QSqlDatabase::database(name, false));
    for (const QString &statement : sql->sessionStatements()) {
        if (!query.exec(statement)) {
            error = query.lastError().text();
            return false;
        }
    }
    return true;
}

QSqlDatabase Database::handle() const
{
    // Once lost is set, every call tries reconnect(), which itself refuses inside a transaction or
    // within a second of the last attempt; otherwise the status is probed only outside
    // transactions.
    if (lost || (transactions == 0 && connectionLost()))
        reconnect();
    return QSqlDatabase::database(name, false);
}

bool Database::connectionLost() const
{
    // An SQLite connection, or a name with no connection registered yet, is never reported lost.
    if (sql->kind() != SqlDialect::Kind::Postgres || !QSqlDatabase::contains(name))
        return false;
    const QSqlDatabase db = QSqlDatabase::database(name, false);
    // A closed connection counts as lost, the same as a broken one.
    return !db.isOpen() || serverConnectionBroken(db.driver());
}

bool Database::reconnect() const
{
    if (transactions > 0 || !QSqlDatabase::contains(name))
        return false;
    // The first detection marks this connection lost, and when the process count goes from 0 to 1
    // the outage is logged once.
    if (!lost) {
        lost = true;
        if (brokenConnections.fetch_add(1) == 0)
            ServiceLog::line(
                QStringLiteral("database: connection to the server lost; retrying every second"));
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // For example, after an attempt at 10000 ms a call at 10400 ms gives up without trying, and
    // one at 11000 ms tries again; the first attempt happens at once, because lastAttemptMs starts
    // at 0.
    if (now - lastAttemptMs < kReconnectIntervalMs)
        return false;
    lastAttemptMs = now;
    {
        // The broken connection is closed before the same name is opened again.
        QSqlDatabase db = QSqlDatabase::database(name, false);
        db.close();
    }
    // handle() is const, yet a reconnect has to reopen the connection.
    auto *self = const_cast<Database *>(this);
    // openConnection() runs the session statements again; a connection that opens but is still bad
    // counts as a failed attempt.
    if (!self->openConnection() || connectionLost()) {
        if (failedReconnects)
            failedReconnects->add();
        return false;
    }
    if (reconnects)
        reconnects->add();
    lost = false;
    if (brokenConnections.fetch_sub(1) == 1)
        ServiceLog::line(QStringLiteral("database: connected to the server again"));
    // Called only after lost is cleared, so a handler that calls handle() gets the new connection
    // rather than starting another reconnect.
    if (reconnected)
        reconnected();
    return true;
}

void Database::countInto(MetricsRegistry &registry)
{
    const QString name = QStringLiteral("kestrel_database_reconnects_total");
    const QString help = QStringLiteral("Attempts to open a broken connection to the database server again "
                                        "(at most one a second per connection), by result.");
    // One counter name with two label values, so the two results are told apart by the result
    // label.
    reconnects = &registry.counter(name, help, {{QStringLiteral("result"), QStringLiteral("ok")}});
    failedReconnects = &registry.counter(name, help, {{QStringLiteral("result"), QStringLiteral("failed")}});
}

QString Database::shownAddress(const QString &address)
{
    if (SqlDialect::of(address).kind() != SqlDialect::Kind::Postgres)
        return address;
    QUrl url(address);
    // Only PostgreSQL addresses are URLs with a password; file paths come back unchanged.
    if (!url.password().isEmpty())
        url.setPassword(QStringLiteral("xxxxx"));
    return url.toString();
}

StoreResult<> Database::exec(const QString &statement) const
{
    QSqlQuery query(handle());
    if (query.exec(statement))
        return storeDone();
    // The context is the first 60 characters of the statement.
    return sqlFailed(statement.left(60), query);
}

StoreResult<int> Database::schemaVersion() const
{
    return sql->schemaVersion(handle());
}

bool Database::upgrade(int targetVersion)
{
    const auto &steps = sql->upgradeSteps();
    // Each pass runs one upgrade step in its own transaction, then loops to read the version
    // again; the loop ends only by returning.
    for (;;) {
        Transaction transaction(*this);
        if (!transaction.active()) {
            error = handle().lastError().text();
            return false;
        }
        QSqlQuery query(handle());
        // Instances starting together take turns; each sees the version
        // the one before it left.
        for (const QString &statement : sql->schemaLockStatements()) {
            if (!query.exec(statement)) {
                error = QStringLiteral("schema lock: %1").arg(query.lastError().text());
                return false;
            }
        }
        const StoreResult<int> read = sql->schemaVersion(handle());
        if (!read.isFound()) {
            error = QStringLiteral("cannot read the schema version");
            return false;
        }
        const int version = *read;
        // A schema newer than this program is refused, not touched.
        if (version > kSchemaVersion) {
            error = QStringLiteral("the database has schema version %1, newer than this program's %2")
                        .arg(version)
                        .arg(kSchemaVersion);
            return false;
        }
        // steps[v] raises version v to v+1; for example, with target 8 and version 5 the loop runs
        // steps[5], writes 6, commits and comes round again.
        if (version >= targetVersion || version >= int(steps.size())) {
            opened = version;
            return true;
        }
        const UpgradeStep &step = steps[version];
        bool done = true;
        // Short-circuits, so no statement runs after the first one that failed.
        for (const QString &statement : step.statements)
            done = done && query.exec(statement);
        if (done && step.rewrite)
            done = step.rewrite(query, hash);
        done = done && query.exec(sql->setSchemaVersion(version + 1));
        // When a step failed, the Transaction destructor rolls it back on return; a failed commit
        // has rolled back already.
        if (!done || !transaction.commit().isFound()) {
            error =
                QStringLiteral("upgrade to version %1: %2").arg(version + 1).arg(query.lastError().text());
            return false;
        }
        ServiceLog::line(QStringLiteral("database: schema now at version %1").arg(version + 1));
    }
}

Transaction::Transaction(const Database &db) : database(db), connection(db.handle())
{
    // If the transaction cannot begin, the failure is logged and its text kept for failure().
    running = connection.transaction();
    if (!running) {
        logFailure(QStringLiteral("begin"), connection.lastError(), connection.driver());
        failed = QStringLiteral("begin: ") + connection.lastError().text().trimmed();
        return;
    }
    // Only a begun transaction is counted, matching the decrement in end().
    ++database.transactions;
}

Transaction::~Transaction()
{
    if (running) {
        connection.rollback();
        end();
    }
}

void Transaction::end()
{
    running = false;
    --database.transactions;
}

StoreResult<> Transaction::commit()
{
    // A transaction that never began, or is already ended, returns the kept error or "no
    // transaction".
    if (!running)
        return failure();
    // The count drops before the commit so that it is right even when the commit fails.
    end();
    if (connection.commit())
        return storeDone();
    logFailure(QStringLiteral("commit"), connection.lastError(), connection.driver());
    failed = QStringLiteral("commit: ") + connection.lastError().text().trimmed();
    connection.rollback();
    return failure();
}

StoreFailure Transaction::failure() const
{
    return StoreFailure{failed.isEmpty() ? QStringLiteral("no transaction") : failed};
}
