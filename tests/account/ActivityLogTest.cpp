/*
 * Checks that each ActivityLog write appends one line "[yyyy-MM-dd HH:mm:ss] text" to
 * log/log_all.txt under a base directory. The file starts with the UTF-16LE byte-order mark FF FE
 * exactly once, and lines end in UTF-16LE CR LF. The fixture gives every test a fresh temporary
 * base with a log folder, then reads the result back two ways: bytes() sees the raw file including
 * the mark, and lines() sees decoded lines through FileStream. Without the log folder nothing is
 * written, and threads writing at once still leave whole lines.
 */
#include "account/ActivityLog.h"

#include "account/AccountState.h"
#include "account/FileStream.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

class ActivityLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(base.isValid());
        // The folder must exist beforehand: NothingWithoutTheFolder shows ActivityLog never
        // creates it.
        ASSERT_TRUE(QDir(base.path()).mkdir("log"));
    }
    QString logPath() const { return base.filePath("log/log_all.txt"); }
    QByteArray bytes() const
    {
        QFile file(logPath());
        // A missing file reads as an empty array, so counts of the mark come out zero instead of
        // failing.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QStringList lines() const
    {
        FileStream file(logPath(), FileStream::modeRead);
        QStringList out;
        QString line;
        // The isOpen check turns a missing file into an empty list rather than a read on a closed
        // stream.
        while (file.isOpen() && file.ReadLine(line))
            out.append(line);
        return out;
    }

    QTemporaryDir base;
};

TEST_F(ActivityLogTest, FirstCallCreatesMarkedFileWithOneStampedLine)
{
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    ActivityLog(base.path()).write(QStringLiteral("0;a.example;1"));
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);

    const QByteArray raw = bytes();
    ASSERT_TRUE(raw.startsWith("\xFF\xFE"));
    EXPECT_TRUE(raw.endsWith(QByteArray("\r\0\n\0", 4)));
    const QStringList all = lines();
    ASSERT_EQ(all.size(), 1);
    static const QRegularExpression format(
        QStringLiteral("^\\[(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)\\] 0;a\\.example;1$"));
    const QRegularExpressionMatch match = format.match(all[0]);
    ASSERT_TRUE(match.hasMatch()) << qPrintable(all[0]);
    const QDateTime stamp = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The stamp carries whole seconds only, so the lower bound drops its milliseconds: a start at
    // 12:00:00.750 minus one second becomes 12:00:00.
    EXPECT_GE(stamp, before.addMSecs(-before.time().msec()));
    EXPECT_LE(stamp, after);
}

TEST_F(ActivityLogTest, AppendsWithoutRepeatingTheMark)
{
    // A base with a trailing slash must reach the same file as one without, which the single mark
    // and four lines below confirm.
    ActivityLog(base.path() + '/').write(QStringLiteral("first"));
    ActivityLog log(base.path());
    log.write(QString());
    log.write(QStringLiteral("two\r\nlines"));
    const QByteArray raw = bytes();
    EXPECT_EQ(raw.count(QByteArray("\xFF\xFE")), 1);
    const QStringList all = lines();
    ASSERT_EQ(all.size(), 4);
    EXPECT_TRUE(all[0].endsWith("] first"));
    // The bracketed stamp is 1 + 19 + 1 characters, and the following space makes 22, so empty
    // text still gives a full stamped line.
    EXPECT_EQ(all[1].size(), 22); // "[yyyy-MM-dd HH:mm:ss] " and nothing else
    EXPECT_TRUE(all[1].endsWith("] "));
    EXPECT_TRUE(all[2].endsWith("] two"));
    // An embedded CR LF splits the text; only the first part gets a stamp, so the second line is
    // the bare rest.
    EXPECT_EQ(all[3], "lines");
}

TEST_F(ActivityLogTest, NothingWithoutTheFolder)
{
    ASSERT_TRUE(QDir(base.path()).rmdir("log"));
    ActivityLog(base.path()).write(QStringLiteral("lost"));
    EXPECT_FALSE(QDir(base.path()).exists("log"));
    EXPECT_TRUE(QDir(base.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(ActivityLogTest, TheAccountLogsUnderItsBaseDirectory)
{
    AccountState state(base.path() + '/');
    state.activityLog.write(QStringLiteral("here"));
    ASSERT_EQ(lines().size(), 1);
    EXPECT_TRUE(lines()[0].endsWith("] here"));
}

TEST_F(ActivityLogTest, ConcurrentWritersProduceWholeLines)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 40;
    ActivityLog log(base.path());
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&log, t] {
            for (int i = 0; i < kEach; ++i)
                log.write(QStringLiteral("writer %1 line %2 ").arg(t).arg(i) + QString(100, u'x'));
        });
    for (std::thread &writer : writers)
        writer.join();

    const QStringList all = lines();
    ASSERT_EQ(all.size(), kThreads * kEach);
    // Exactly 4 × 40 = 160 lines, each matching stamp, writer, index and all 100 x's, shows that
    // no two writes were interleaved or torn.
    static const QRegularExpression whole(QStringLiteral("^\\[[^\\]]{19}\\] writer \\d line \\d+ x{100}$"));
    for (const QString &line : all)
        EXPECT_TRUE(whole.match(line).hasMatch()) << qPrintable(line);
    // Even when several first writes race on a new file, the mark is written only once.
    EXPECT_EQ(bytes().count(QByteArray("\xFF\xFE")), 1);
}
