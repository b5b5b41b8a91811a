#pragma once

#include "service/store/StoreResult.h"

#include <QString>

// Who collects a site now, after an attempt to claim it.
struct SiteClaim {
    bool mine = false;
    QString holder; // the collector holding it; may be empty when not known
};

// Which of the collectors sharing one database collects a site: a collector
// claims a site before each collection and collects it only when the claim
// is its own, so that no two collect the same site at once. A claim lasts
// for a given time; one whose holder died is free again when that is up.
class SiteClaims {
public:
    virtual ~SiteClaims() = default;

    // This collector's name in the claims ("host:pid:random").
    virtual QString holder() const = 0;
    // Claims the site for at most leaseSecs (held again when already this
    // collector's). Failed when the claims cannot be read.
    virtual StoreResult<SiteClaim> claim(const QString &site, qint64 leaseSecs) = 0;
    // After a collection: the claim lasts keepSecs from now on, unless
    // another collector took it over meanwhile.
    virtual void keep(const QString &site, qint64 keepSecs) = 0;
    // Gives the claim up now (a collection that was abandoned).
    virtual void release(const QString &site) = 0;
};

// The claims of a collector alone with its database (an SQLite file, a
// test): every site is its own.
class EverySiteMine final : public SiteClaims {
public:
    QString holder() const override { return QStringLiteral("this collector"); }
    StoreResult<SiteClaim> claim(const QString &, qint64) override { return SiteClaim{true, holder()}; }
    void keep(const QString &, qint64) override {}
    void release(const QString &) override {}
};
