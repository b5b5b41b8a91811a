/*
 * Reads the integers in the first column of every row a statement selects. On an SQLite connection
 * it takes the raw sqlite3 handle out of Qt's driver, prepares the statement, binds each map entry
 * by its placeholder name and steps through the rows, collecting column 0 as 64-bit integers. A
 * unique_ptr with a finalizing deleter releases the prepared statement on every return path. Any
 * other driver goes through a forward-only QSqlQuery with the shared bind() and sqlFailed()
 * helpers. A failure on either path is logged and returned with the caller's context.
 */
#include "service/store/IdColumn.h"

#include "service/ServiceLog.h"
#include "service/store/Database.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <cstring>
#include <memory>
#include <sqlite3.h>

namespace {

// The connection's own SQLite handle; null for another driver.
sqlite3 *sqliteHandle(const QSqlDatabase &db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // Only Qt's SQLite driver hands out a handle of type "sqlite3*"; any other type gives null and
    // the Qt path.
    if (!handle.isValid() || std::strcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

struct StatementDeleter {
    // Finalizing releases the prepared statement when the owning pointer goes out of scope, early
    // returns included.
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

StoreFailure sqliteFailed(sqlite3 *handle, const QString &context)
{
    // The message is read from the handle before logging, while it still describes this failure.
    const QString why = context + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(handle));
    ServiceLog::line(
        QStringLiteral("database: %1 failed: %2").arg(context, QString::fromUtf8(sqlite3_errmsg(handle))));
    return StoreFailure{why};
}

bool bindValue(sqlite3_stmt *statement, int index, const QVariant &value)
{
    // Integers and bools are bound as 64-bit integers, doubles as doubles, and any other type as
    // its UTF-8 text.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Bool:
        return sqlite3_bind_int64(statement, index, value.toLongLong()) == SQLITE_OK;
    case QMetaType::Double:
        return sqlite3_bind_double(statement, index, value.toDouble()) == SQLITE_OK;
    default: {
        const QByteArray text = value.toString().toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the text, since the QByteArray is destroyed when this
        // case ends.
        return sqlite3_bind_text(statement, index, text.constData(), int(text.size()), SQLITE_TRANSIENT) ==
               SQLITE_OK;
    }
    }
}

StoreResult<std::vector<qint64>> selectFromSqlite(sqlite3 *handle, const QString &statement,
                                                  const QVariantMap &values, const QString &context)
{
    sqlite3_stmt *prepared = nullptr;
    const QByteArray sql = statement.toUtf8();
    if (sqlite3_prepare_v2(handle, sql.constData(), int(sql.size()), &prepared, nullptr) != SQLITE_OK)
        return sqliteFailed(handle, context);
    const Statement owned(prepared);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // A value the statement has no place for is left out, as Qt does.
        const int index = sqlite3_bind_parameter_index(prepared, it.key().toUtf8().constData());
        if (index != 0 && !bindValue(prepared, index, it.value()))
            return sqliteFailed(handle, context);
    }
    std::vector<qint64> ids;
    int step = SQLITE_ROW;
    // Stepping stops at the first result that is not a row; only SQLITE_DONE means every row was
    // read.
    while ((step = sqlite3_step(prepared)) == SQLITE_ROW)
        ids.push_back(sqlite3_column_int64(prepared, 0));
    if (step != SQLITE_DONE)
        return sqliteFailed(handle, context);
    return ids;
}

} // namespace

StoreResult<std::vector<qint64>> selectIdColumn(const QSqlDatabase &db, const QString &statement,
                                                const QVariantMap &values, const QString &context)
{
    if (sqlite3 *handle = sqliteHandle(db))
        return selectFromSqlite(handle, statement, values, context);
    QSqlQuery query(db);
    // Forward-only, so that Qt does not keep the rows it has already passed.
    query.setForwardOnly(true);
    query.prepare(statement);
    bind(query, values);
    if (!query.exec())
        return sqlFailed(context, query);
    std::vector<qint64> ids;
    while (query.next())
        ids.push_back(query.value(0).toLongLong());
    // next() also returns false on an error, so the error is checked after the loop.
    if (query.lastError().isValid())
        return sqlFailed(context, query);
    return ids;
}
