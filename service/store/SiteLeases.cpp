#include "service/store/SiteLeases.h"

#include "service/store/Database.h"
#include "service/store/SqlDialect.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QSysInfo>

std::unique_ptr<SiteClaims> SiteLeases::claimsFor(Database &db)
{
    if (db.dialect().kind() == SqlDialect::Kind::Postgres && db.openedSchemaVersion() >= kSchemaVersion)
        return std::make_unique<SiteLeases>(db);
    return std::make_unique<EverySiteMine>();
}

QString SiteLeases::newHolderName()
{
    return QStringLiteral("%1:%2:%3")
        .arg(QSysInfo::machineHostName())
        .arg(QCoreApplication::applicationPid())
        .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
}

SiteLeases::SiteLeases(Database &db) : SiteLeases(db, newHolderName())
{
}

SiteLeases::SiteLeases(Database &db, QString holder) : db(db), me(std::move(holder))
{
}

StoreResult<SiteClaim> SiteLeases::claim(const QString &site, qint64 leaseSecs)
{
    QSqlQuery query(db.handle());
    // The row is taken when free, expired or already ours; ON CONFLICT
    // settles two claims at once on the row's lock, each seeing the other's
    // outcome. When it is another's, the row as it stands tells whose.
    query.prepare(QStringLiteral(
        "WITH claimed AS ("
        " INSERT INTO site_leases AS l (site, holder, expires_at)"
        " VALUES (:site, :holder, now() + make_interval(secs => :secs))"
        " ON CONFLICT (site) DO UPDATE SET holder = excluded.holder, expires_at = excluded.expires_at"
        " WHERE l.expires_at <= now() OR l.holder = excluded.holder"
        " RETURNING l.holder)"
        " SELECT holder, true FROM claimed"
        " UNION ALL SELECT holder, false FROM site_leases"
        " WHERE site = :held AND NOT EXISTS (SELECT 1 FROM claimed)"));
    bind(query, QStringLiteral(":site"), site);
    bind(query, QStringLiteral(":holder"), me);
    bind(query, QStringLiteral(":secs"), double(leaseSecs));
    bind(query, QStringLiteral(":held"), site);
    if (!query.exec())
        return sqlFailed(QStringLiteral("claim site"), query);
    // No row at all: another claim made the row after this statement's
    // snapshot, and holds it.
    if (!query.next())
        return SiteClaim{false, QString()};
    return SiteClaim{query.value(1).toBool(), query.value(0).toString()};
}

void SiteLeases::keep(const QString &site, qint64 keepSecs)
{
    QSqlQuery query(db.handle());
    query.prepare(QStringLiteral("UPDATE site_leases SET expires_at = now() + make_interval(secs => :secs)"
                                 " WHERE site = :site AND holder = :holder"));
    bind(query, QStringLiteral(":secs"), double(keepSecs));
    bind(query, QStringLiteral(":site"), site);
    bind(query, QStringLiteral(":holder"), me);
    // A failure is logged; the claim then ends when its lease does.
    if (!query.exec())
        sqlFailed(QStringLiteral("keep site claim"), query);
}

void SiteLeases::release(const QString &site)
{
    QSqlQuery query(db.handle());
    query.prepare(QStringLiteral("DELETE FROM site_leases WHERE site = :site AND holder = :holder"));
    bind(query, QStringLiteral(":site"), site);
    bind(query, QStringLiteral(":holder"), me);
    if (!query.exec())
        sqlFailed(QStringLiteral("release site claim"), query);
}
