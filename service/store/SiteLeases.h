#pragma once

#include "service/store/SiteClaims.h"

#include <QString>

#include <memory>

class Database;

// Claims of sites among collectors on different machines sharing one
// PostgreSQL database, as rows of site_leases (site, holder, expires_at):
// a claim takes a site's row when it is free, expired or already this
// holder's, in one statement, so two claims at once never both win. Times
// are the database server's, never the collectors' clocks.
class SiteLeases final : public SiteClaims {
public:
    // The schema version from which on the database holds the leases.
    static constexpr int kSchemaVersion = 6;

    // Leases on a server database (at a schema that has them); every site
    // this collector's on a file.
    static std::unique_ptr<SiteClaims> claimsFor(Database &db);

    // The holder: this host's name, the process id and a random part, so
    // that several collectors in one process are told apart too.
    explicit SiteLeases(Database &db);
    SiteLeases(Database &db, QString holder);

    QString holder() const override { return me; }
    StoreResult<SiteClaim> claim(const QString &site, qint64 leaseSecs) override;
    void keep(const QString &site, qint64 keepSecs) override;
    void release(const QString &site) override;

    static QString newHolderName();

private:
    Database &db;
    const QString me;
};
