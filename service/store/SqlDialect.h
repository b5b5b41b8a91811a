#pragma once

#include "service/store/StoreResult.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class PasswordHash;
class QSqlQuery;

// One step of the versioned schema: statements, then a rewrite of rows where
// SQL alone cannot do it.
struct UpgradeStep {
    QStringList statements;
    bool (*rewrite)(QSqlQuery &, const PasswordHash &) = nullptr;
};

// How the words of an ad search become conditions on the ads table (aliased
// "a"), and the statement that lists the matching ids alone, ascending. Values
// are bound by their placeholders (":term0", ...).
struct AdTextFilter {
    QStringList conditions;
    QVariantMap values;
    QString idsStatement; // empty when no term goes through an index
    QVariantMap idsValues;
    bool scansText = false;  // some term is looked for in every row's text
    bool impossible = false; // some term is in no ad's text
};

// Everything the two database back ends (SQLite, embedded; PostgreSQL,
// shared by several service instances) write differently. The stores keep
// the SQL both understand and ask this for the rest.
class SqlDialect {
public:
    enum class Kind { Sqlite, Postgres };

    // The dialect of a --db value: a postgresql:// (or postgres://) address
    // or a file.
    static const SqlDialect &of(const QString &databaseAddress);
    static const SqlDialect &sqlite();
    static const SqlDialect &postgres();

    virtual ~SqlDialect() = default;
    virtual Kind kind() const = 0;
    virtual QString driverName() const = 0;
    // Applies the address to a new connection; false with a message when
    // the address cannot be understood.
    virtual bool configure(QSqlDatabase &db, const QString &address, QString *error) const = 0;
    // Run on each connection right after it opens.
    virtual QStringList sessionStatements() const = 0;

    // Each entry brings the schema from its index to index + 1.
    virtual const QList<UpgradeStep> &upgradeSteps() const = 0;
    // Run first in each upgrade transaction: instances starting together
    // upgrade one after the other.
    virtual QStringList schemaLockStatements() const = 0;
    virtual StoreResult<int> schemaVersion(const QSqlDatabase &db) const = 0;
    virtual QString setSchemaVersion(int version) const = 0;

    // The terms (lower case, as the ads' search text) as conditions on a
    // database at that schema version; with useIndex false every term is
    // looked for in every row.
    virtual AdTextFilter adTextFilter(const QSqlDatabase &db, int schemaVersion, const QStringList &terms,
                                      bool useIndex) const = 0;
    // A condition true when the text of one SQL expression contains that of
    // another (a placeholder, say).
    virtual QString contains(const QString &haystack, const QString &needle) const = 0;
    // The id of an inserted ad: the value bound to the placeholder, or a new
    // one when that is null.
    virtual QString adIdOrNew(const QString &placeholder) const = 0;
    // A user name equal to the value bound to the placeholder regardless of
    // letter case.
    virtual QString sameUserName(const QString &placeholder) const = 0;

    // Empties the ads and whatever index over them.
    virtual QStringList emptyAdsStatements() const = 0;
    // Around loading many ads in one transaction, at that schema version.
    virtual QStringList bulkLoadBegin(int schemaVersion) const = 0;
    virtual QStringList bulkLoadEnd(int schemaVersion) const = 0;
    // An INSERT of a batch of ads given as one JSON array of objects (named
    // by the ads' columns, without id) bound to :ads; empty where inserting
    // them one by one is as fast.
    virtual QString bulkAdsInsert() const = 0;
    // Run first in a transaction whose statements must see one snapshot.
    virtual QStringList snapshotStatements() const = 0;
    // A number that moves when another connection commits; empty where
    // other writers announce their changes instead.
    virtual QString dataVersionStatement() const = 0;
    // Whether writes of ads leave rows in ad_changes for the other writers
    // of the database (at that schema version): where the database
    // announces nothing by itself.
    virtual bool logsAdChanges(int schemaVersion) const = 0;
};
