#pragma once

#include "service/store/StoreResult.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariantMap>

#include <vector>

// The integers in the first column of every row a statement selects (with
// its placeholders bound to `values`). On an SQLite file they are read
// through SQLite's own interface, straight into the vector: for the hundreds
// of thousands of ids a broad search finds, several times faster than row by
// row through Qt's values. Elsewhere, through Qt.
StoreResult<std::vector<qint64>> selectIdColumn(const QSqlDatabase &db, const QString &statement,
                                                const QVariantMap &values, const QString &context);
