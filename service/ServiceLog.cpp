/*
 * Writes the service's log lines to standard error, one line each, with an optional timestamp and
 * with control characters escaped, so that no logged value can split or forge a line. Settings are
 * process-wide atomics, and a test sink behind a mutex can take the lines in place of stderr.
 * Budget caps how many lines a caller writes in each time window and later reports how many it
 * left out.
 */
#include "service/ServiceLog.h"

#include "service/ServiceLimits.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <sys/stat.h>

namespace ServiceLog {

namespace {
std::atomic<bool> enabled{true};
std::atomic<bool> stampedLines{true};
// Starts at the ServiceLimits default until setValueLimit() changes it.
std::atomic<int> valueLimit{ServiceLimits().logValueChars};
std::mutex sinkLock;
std::function<void(const QString &)> testSink;

qint64 steadyMs()
{
    static QElapsedTimer timer;
    static std::once_flag started;
    // call_once starts the shared timer exactly once, even when several threads log at the same
    // time.
    std::call_once(started, [] { timer.start(); });
    return timer.elapsed();
}

} // namespace

QString escaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Covers the C0 controls, DEL and the C1 controls, plus the Unicode line and paragraph
        // separators.
        const bool control = u < 0x20 || (u >= 0x7f && u < 0xa0) || u == 0x2028 || u == 0x2029;
        if (!control) {
            out.append(c);
            continue;
        }
        switch (u) {
        case '\n':
            out.append(QLatin1String("\\n"));
            break;
        case '\r':
            out.append(QLatin1String("\\r"));
            break;
        case '\t':
            out.append(QLatin1String("\\t"));
            break;
        default:
            out.append(u < 0x100 ? QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'))
                                 : QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0')));
        }
    }
    return out;
}

void line(const QString &text)
{
    const QString stamped =
        stampedLines.load()
            ? QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz ")) +
                  escaped(text)
            : escaped(text);
    {
        std::lock_guard<std::mutex> guard(sinkLock);
        // Checked before enabled, so a sink still receives lines while logging is switched off.
        if (testSink) {
            testSink(stamped);
            return;
        }
    }
    if (!enabled.load())
        return;
    const QByteArray out = stamped.toUtf8() + '\n';
    std::fwrite(out.constData(), 1, size_t(out.size()), stderr);
    std::fflush(stderr);
}

void setEnabled(bool on)
{
    enabled = on;
}

void setStamped(bool stamped)
{
    stampedLines = stamped;
}

// The value is "device:inode". For example, "8:1234" matches only if fstat of fd gives st_dev 8
// and st_ino 1234, and any other shape fails.
bool isJournalStream(const QByteArray &journalStream, int fd)
{
    const QList<QByteArray> parts = journalStream.split(':');
    if (parts.size() != 2)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = parts[0].toULongLong(&deviceOk);
    const qulonglong inode = parts[1].toULongLong(&inodeOk);
    struct stat status = {};
    return deviceOk && inodeOk && ::fstat(fd, &status) == 0 && qulonglong(status.st_dev) == device &&
           qulonglong(status.st_ino) == inode;
}

QString value(const QString &text)
{
    const int limit = valueLimit.load();
    if (text.size() <= limit)
        return text;
    // With a limit of 5, "abcdefgh" becomes "abcde…(8 characters)".
    return text.left(limit) + QStringLiteral("…(%1 characters)").arg(text.size());
}

void setValueLimit(int characters)
{
    valueLimit = std::max(characters, 1);
}

void setSink(std::function<void(const QString &)> sink)
{
    std::lock_guard<std::mutex> guard(sinkLock);
    testSink = std::move(sink);
}

// Both limits are clamped to at least 1, so windowSecs 0 gives a 1000 ms window.
Budget::Budget(int lines, int windowSecs, Clock clock)
    : lines(std::max(lines, 1)), windowMs(qint64(std::max(windowSecs, 1)) * 1000),
      now(clock ? std::move(clock) : Clock(steadyMs)), windowStart(now())
{
}

Budget::~Budget()
{
    reportLeftOut(lastPrefix);
}

void Budget::line(const QString &prefix, const QString &text)
{
    lastPrefix = prefix;
    const qint64 t = now();
    if (t - windowStart >= windowMs) {
        reportLeftOut(prefix);
        windowStart = t;
        written = 0;
    }
    if (written >= lines) {
        ++leftOut;
        return;
    }
    ++written;
    ServiceLog::line(prefix + text);
}

void Budget::reportLeftOut(const QString &prefix)
{
    if (leftOut == 0)
        return;
    ServiceLog::line(prefix + QStringLiteral("%1 lines left out").arg(leftOut));
    leftOut = 0;
}

} // namespace ServiceLog
