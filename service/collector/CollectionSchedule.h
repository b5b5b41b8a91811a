#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// When one site is collected next, and which of its outcomes are worth a log
// line: one when it starts failing (with why) and one when it recovers (with
// how many tries failed), not one per try. After a success the next
// collection is an interval away; after a failure the site is tried again
// sooner, waiting twice as long each time up to its interval, and never
// before a server's Retry-After.
class CollectionSchedule {
public:
    static constexpr qint64 kFirstRetrySecs = 10;
    // A Retry-After further away than this is taken as this.
    static constexpr qint64 kLongestRetryAfterSecs = 24 * 3600;

    struct Next {
        qint64 delaySecs = 0;
        QString logLine; // empty: nothing worth saying
    };

    explicit CollectionSchedule(qint64 everySecs) : everySecs(everySecs) {}

    Next succeeded();
    Next failed(const QString &reason, std::optional<qint64> retryAfterSecs = std::nullopt);

    int failuresInRow() const { return failures; }

    // A Retry-After header's value in seconds from now: a number of seconds
    // or an HTTP date; none when it is neither.
    static std::optional<qint64> parseRetryAfter(const QByteArray &value, const QDateTime &now);

private:
    qint64 everySecs;
    int failures = 0;
};

// Whether a collection whose pages listed no rows is an empty site or a broken
// page: when the last good collection had rows, a page whose rows find nothing
// is taken for broken until that happens three times in a row.
class EmptyListGuard {
public:
    static constexpr int kTimesBeforeBelieved = 3;

    // Called with each collection's row count; true when the collection is to
    // be taken as it is, false when it counts as a failure.
    bool accept(int rows);
    int lastGoodRows() const { return lastRows; }

private:
    int lastRows = 0;
    int emptiesInRow = 0;
};
