#include "service/store/AdChangeLog.h"

#include "service/store/Database.h"
#include "service/store/SqlDialect.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// A read's failure, for a caller that logs it once however often it recurs.
StoreFailure readFailed(const QString &context, const QSqlQuery &query)
{
    return StoreFailure{context + QStringLiteral(": ") + query.lastError().text().trimmed()};
}

} // namespace

AdChangeLog::AdChangeLog(const Database &db) : db(db)
{
}

bool AdChangeLog::kept() const
{
    return db.dialect().logsAdChanges(db.openedSchemaVersion());
}

StoreResult<> AdChangeLog::record(QSqlQuery &query, const QStringList &gameWebs) const
{
    if (gameWebs.isEmpty() || !kept())
        return storeDone();
    // A change of any ad says all there is to say.
    QStringList rows = gameWebs.contains(QString()) ? anyAd() : gameWebs;
    rows.removeDuplicates();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    query.prepare(
        QStringLiteral("INSERT INTO ad_changes (game_web, writer, changed_at) VALUES (:web, :writer, :at)"));
    for (const QString &web : rows) {
        bind(query, {{QStringLiteral(":web"), web},
                     {QStringLiteral(":writer"), db.writerId()},
                     {QStringLiteral(":at"), now}});
        if (!query.exec())
            return sqlFailed(QStringLiteral("log changed ads"), query);
    }
    // Both bounds are one id, below which every row goes: a range of the
    // primary key. The old rows are gone after every write, so the search
    // for the first young one stops after a few.
    query.prepare(QStringLiteral(
        "DELETE FROM ad_changes WHERE id < max("
        " coalesce((SELECT id FROM ad_changes WHERE changed_at >= :since ORDER BY id LIMIT 1), 0),"
        " (SELECT max(id) FROM ad_changes) - :kept + 1)"));
    bind(query, QStringLiteral(":since"), now - kKeptMs);
    bind(query, QStringLiteral(":kept"), kKeptRows);
    if (!query.exec())
        return sqlFailed(QStringLiteral("trim changed ads"), query);
    return storeDone();
}

StoreResult<qint64> AdChangeLog::lastId() const
{
    QSqlQuery query(db.handle());
    if (!query.exec(QStringLiteral("SELECT coalesce(max(id), 0) FROM ad_changes")) || !query.next())
        return readFailed(QStringLiteral("read changed ads"), query);
    return query.value(0).toLongLong();
}

StoreResult<AdChangeLog::Changes> AdChangeLog::othersAfter(qint64 after) const
{
    QSqlQuery query(db.handle());
    query.setForwardOnly(true);
    query.prepare(
        QStringLiteral("SELECT id, game_web, writer FROM ad_changes WHERE id > :after ORDER BY id"));
    bind(query, QStringLiteral(":after"), after);
    if (!query.exec())
        return readFailed(QStringLiteral("read changed ads"), query);
    Changes changes;
    changes.lastId = after;
    while (query.next()) {
        const qint64 id = query.value(0).toLongLong();
        // Ids follow each other without gaps (a write rolled back takes its
        // ids back with it): rows missing after the last one read were
        // trimmed before they were read, and what they said is unknown.
        if (changes.lastId == after && id > after + 1)
            changes.any = true;
        changes.lastId = id;
        if (query.value(2).toString() == db.writerId())
            continue;
        const QString web = query.value(1).toString();
        if (web.isEmpty())
            changes.any = true;
        else
            changes.gameWebs.insert(web);
    }
    if (query.lastError().isValid())
        return readFailed(QStringLiteral("read changed ads"), query);
    return changes;
}
