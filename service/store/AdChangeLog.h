#pragma once

#include "service/store/StoreResult.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class Database;
class QSqlQuery;

// How the processes writing one SQLite file learn of each other's changes of
// ads, as a file announces nothing by itself: each write of ads adds a row
// per changed game address ('' for any) to ad_changes, tagged with the
// writing Database's id, in its own transaction so that the change and its
// row are committed together. Rows are kept for a few minutes and to a
// bounded number; a reader that fell further behind hears of a change of any
// ad. On back ends that announce changes themselves nothing is logged.
class AdChangeLog {
public:
    // Rows older than this are trimmed by the next write...
    static constexpr qint64 kKeptMs = 5 * 60 * 1000;
    // ... and so are all but this many of the newest.
    static constexpr int kKeptRows = 10000;

    // What other writers logged after a given row.
    struct Changes {
        QSet<QString> gameWebs;
        bool any = false;  // any ad may have changed
        qint64 lastId = 0; // the last row read, own ones included
    };

    // The changed game addresses of a write that may have changed any ad.
    static QStringList anyAd() { return {QString()}; }

    explicit AdChangeLog(const Database &db);

    // Whether the database's writes are logged here.
    bool kept() const;

    // Logs the changed game addresses (an empty one for any) through the
    // query's connection, inside the write's open transaction, and trims
    // what is old. Nothing for no addresses or when the log is not kept.
    StoreResult<> record(QSqlQuery &query, const QStringList &gameWebs) const;

    // The newest row's id (0 when there is none): reading after it leaves
    // out what was logged before.
    StoreResult<qint64> lastId() const;
    // What writers other than this database logged after the row `after`.
    // Failures are answered, not logged: a poll that fails tries again.
    StoreResult<Changes> othersAfter(qint64 after) const;

private:
    const Database &db;
};
