#pragma once

#include "service/store/ServiceRecords.h"

#include <QString>

class QSqlQuery;

// The columns of an ad as the writer and the readers select them, from the
// ads table aliased "a".
extern const QString kAdColumns;

// The ad in a row selected with kAdColumns first.
AdRecord readAd(const QSqlQuery &query);
