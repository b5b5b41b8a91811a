#include "service/collector/CollectionSchedule.h"

#include <QLocale>
#include <QTimeZone>

#include <algorithm>

CollectionSchedule::Next CollectionSchedule::succeeded()
{
    Next next;
    next.delaySecs = everySecs;
    if (failures > 0)
        next.logLine = QStringLiteral("collected again after %1 failed %2")
                           .arg(failures)
                           .arg(failures == 1 ? QStringLiteral("try") : QStringLiteral("tries"));
    failures = 0;
    return next;
}

CollectionSchedule::Next CollectionSchedule::failed(const QString &reason,
                                                    std::optional<qint64> retryAfterSecs)
{
    Next next;
    if (failures == 0)
        next.logLine = QStringLiteral("collection failing: %1").arg(reason);
    ++failures;
    qint64 backOff = kFirstRetrySecs;
    for (int i = 1; i < failures && backOff < everySecs; ++i)
        backOff *= 2;
    next.delaySecs = std::min(backOff, everySecs);
    if (retryAfterSecs)
        next.delaySecs =
            std::max(next.delaySecs, std::clamp<qint64>(*retryAfterSecs, 0, kLongestRetryAfterSecs));
    return next;
}

std::optional<qint64> CollectionSchedule::parseRetryAfter(const QByteArray &value, const QDateTime &now)
{
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool isNumber = false;
    const qint64 seconds = text.toLongLong(&isNumber);
    if (isNumber)
        return seconds >= 0 ? std::optional<qint64>(seconds) : std::nullopt;
    // An HTTP date is always in GMT: "Wed, 21 Oct 2026 07:28:00 GMT".
    QDateTime at =
        QLocale::c().toDateTime(QString::fromLatin1(text), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    at.setTimeZone(QTimeZone::utc());
    if (!at.isValid())
        return std::nullopt;
    return std::max<qint64>(0, now.secsTo(at));
}

bool EmptyListGuard::accept(int rows)
{
    if (rows > 0 || lastRows == 0 || ++emptiesInRow >= kTimesBeforeBelieved) {
        lastRows = rows;
        emptiesInRow = 0;
        return true;
    }
    return false;
}
