/*
 * Tests the persistent reminder list: ReminderRecord reads and writes a UTF-16 text file under the
 * account directory and keeps at most kMaxEntries entries, newest last. The tests write through
 * add and markAllSeen, then read the file back with a fresh record via reloaded(), so they check
 * what reached the disk. Damaged or foreign content is checked byte by byte through the fixture's
 * put and contents. reminderEntriesFor, tested last, builds the entries that add receives from an
 * AdsChange.
 */
#include "account/ReminderRecord.h"

#include "account/FileStream.h"
#include "net/message.pb.h"
#include "tests/support/AccountFiles.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace MainWindowLogic;
using TestSupport::AccountDirTest;

namespace {

// Builds an entry through designated initializers; seen and heldBack keep their defaults and are
// set by the test where needed.
ReminderEntry entry(qint64 time, const QString &url, const QString &remark = QString(), int added = 0,
                    int removed = 0)
{
    return ReminderEntry{.time = time, .url = url, .remark = remark, .added = added, .removed = removed};
}

class Reminders : public AccountDirTest {
protected:
    QString file() const { return reminderRecordPath(state.baseDir); }
    // Loads the file into a new record, so the result reflects only what was written to disk, not
    // the memory of the record under test.
    ReminderRecord reloaded() const
    {
        ReminderRecord again(file());
        again.load();
        return again;
    }
};

// Tabs, a literal backslash-n and CR LF inside the URL and remark must survive the round trip. No
// ".tmp" file may remain after add.
TEST_F(Reminders, EntriesComeBackAsWrittenWhateverTheirTexts)
{
    ReminderRecord record(file());
    record.load();
    EXPECT_TRUE(record.entries().empty()) << "no file yet";
    ReminderEntry seenOne = entry(1'800'000'000, QStringLiteral("http://a.com/?x=1\t2"),
                                  QStringLiteral("新服\\n 备注\r\n第二行"), 3, 1);
    seenOne.seen = true;
    ReminderEntry heldOne = entry(1'800'000'100, QStringLiteral("http://b.com"), QString(), 0, 12);
    heldOne.heldBack = true;
    ASSERT_TRUE(record.add({seenOne, heldOne}));
    EXPECT_FALSE(QFile::exists(file() + QStringLiteral(".tmp")));

    const ReminderRecord again = reloaded();
    ASSERT_EQ(again.entries().size(), 2u);
    EXPECT_EQ(again.entries()[0], seenOne);
    EXPECT_EQ(again.entries()[1], heldOne);
    // Only the entry not marked seen counts as unseen, while the held-back one makes waiting()
    // true.
    EXPECT_EQ(again.unseenCount(), 1);
    EXPECT_TRUE(again.waiting());
}

// 990 + 15 = 1005 entries leave 1005 − 1000 = 5 too many, so entries with times 0 to 4 are
// dropped, both in the record that wrote them and after reloading.
TEST_F(Reminders, KeepsTheNewestThousandInMemoryAndInTheFile)
{
    ReminderRecord record(file());
    std::vector<ReminderEntry> first;
    for (int i = 0; i < 990; ++i)
        first.push_back(entry(i, QStringLiteral("http://a.com/%1").arg(i)));
    ASSERT_TRUE(record.add(first));
    std::vector<ReminderEntry> more;
    for (int i = 990; i < 1005; ++i)
        more.push_back(entry(i, QStringLiteral("http://a.com/%1").arg(i)));
    ASSERT_TRUE(record.add(more));

    const ReminderRecord again = reloaded();
    for (const ReminderRecord *r : {static_cast<const ReminderRecord *>(&record), &again}) {
        ASSERT_EQ(r->entries().size(), size_t(ReminderRecord::kMaxEntries));
        EXPECT_EQ(r->entries().front().time, 5) << "the five oldest went";
        EXPECT_EQ(r->entries().back().time, 1004);
    }
}

// The test damages a line in place and cuts the file short. The line still reads as a line, yet it
// is dropped, and the new entry must still load after the intact one.
TEST_F(Reminders, LinesThatDoNotReadWholeAreLeftOutAndNewEntriesStillGoToTheFile)
{
    ReminderRecord record(file());
    ASSERT_TRUE(record.add({entry(1, QStringLiteral("http://a.com"), QStringLiteral("一")),
                            entry(2, QStringLiteral("http://b.com"), QStringLiteral("二")),
                            entry(3, QStringLiteral("http://c.com"), QStringLiteral("三号服务器"))}));
    QByteArray bytes = contents(QStringLiteral("reminders.txt"));
    // The second line gets one damaged character; the file is cut in the middle of the third.
    const QByteArray second = TestSupport::utf16le(QStringLiteral("http://b.com"));
    const qsizetype at = bytes.indexOf(second);
    ASSERT_GT(at, 0);
    bytes[at + 14] = 'X';
    // Removing 12 bytes cuts off the last six UTF-16 units, which falls inside the third line.
    bytes.chop(12);
    put(QStringLiteral("reminders.txt"), bytes);

    ReminderRecord damaged(file());
    damaged.load();
    ASSERT_EQ(damaged.entries().size(), 1u);
    EXPECT_EQ(damaged.entries()[0].url, QStringLiteral("http://a.com"));

    ASSERT_TRUE(damaged.add({entry(4, QStringLiteral("http://d.com"))}));
    const ReminderRecord again = reloaded();
    ASSERT_EQ(again.entries().size(), 2u);
    EXPECT_EQ(again.entries()[1].url, QStringLiteral("http://d.com"));
}

// Each foreign file yields no entries, and the next add leaves a file that reloads to exactly the
// new entry, so nothing of the old bytes is read back.
TEST_F(Reminders, AFileThatIsNotOursGivesNothingAndIsReplacedByTheNextEntry)
{
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"empty", QByteArray()},
        {"mark only", TestSupport::kUtf16Mark},
        {"eight-bit text", QByteArray("1\t5\t0\t0\t-\thttp://a.com\t\t1234\r\n")},
        {"odd byte", TestSupport::kUtf16Mark + QByteArray("\x31", 1)},
        {"edited line",
         TestSupport::kUtf16Mark +
             TestSupport::utf16le(QString(ReminderRecord::lineOf(entry(1, QStringLiteral("http://a.com"))))
                                      .replace(0, 1, QStringLiteral("2")) +
                                  QStringLiteral("\r\n"))},
        {"endless line", TestSupport::kUtf16Mark + QByteArray(64 * 1024, 'a')},
    };
    for (const Case &c : cases) {
        put(QStringLiteral("reminders.txt"), c.bytes);
        ReminderRecord record(file());
        record.load();
        EXPECT_TRUE(record.entries().empty()) << c.name;
        ASSERT_TRUE(record.add({entry(7, QStringLiteral("http://new.com"))})) << c.name;
        const ReminderRecord again = reloaded();
        ASSERT_EQ(again.entries().size(), 1u) << c.name;
        EXPECT_EQ(again.entries()[0].url, QStringLiteral("http://new.com")) << c.name;
    }
}

// markAllSeen clears both the unseen count and waiting(), and the file keeps that; entries added
// later start unseen.
TEST_F(Reminders, OpeningMarksEverythingSeenAndTheFileKeepsIt)
{
    ReminderRecord record(file());
    ReminderEntry held = entry(2, QStringLiteral("http://b.com"));
    held.heldBack = true;
    ASSERT_TRUE(record.add({entry(1, QStringLiteral("http://a.com")), held}));
    EXPECT_EQ(record.unseenCount(), 2);
    EXPECT_TRUE(record.waiting());

    ASSERT_TRUE(record.markAllSeen());
    EXPECT_EQ(record.unseenCount(), 0);
    EXPECT_FALSE(record.waiting());
    EXPECT_EQ(reloaded().unseenCount(), 0);

    ASSERT_TRUE(record.add({entry(3, QStringLiteral("http://c.com"))}));
    EXPECT_EQ(reloaded().unseenCount(), 1) << "only the new one";
}

// The parent directory of the file does not exist, so add fails, yet the entry stays in memory and
// counts as unseen.
TEST_F(Reminders, AFileThatCannotBeWrittenKeepsTheEntriesForTheNextWrite)
{
    const QString blocked = path(QStringLiteral("blocked"));
    ASSERT_TRUE(QDir().mkdir(blocked));
    ReminderRecord record(blocked + QStringLiteral("/missing/reminders.txt"));
    EXPECT_FALSE(record.add({entry(1, QStringLiteral("http://a.com"))}));
    EXPECT_EQ(record.entries().size(), 1u);
    EXPECT_EQ(record.unseenCount(), 1);
}

// Entries follow the first appearance of each monitored address in change.changed; gone.com is
// skipped and the second b.com is dropped. Remark, counts and time come from the state,
// change.counts and the time argument.
TEST(ReminderEntries, OnePerMonitoredAddressWithItsRemarkCountsAndQuietHours)
{
    AccountData state;
    DomainRecord popup;
    popup.url = QStringLiteral("http://a.com");
    popup.remark = QStringLiteral("甲");
    popup.remindType = QStringLiteral("1");
    DomainRecord silent = popup;
    silent.url = QStringLiteral("http://b.com");
    silent.remark = QStringLiteral("乙");
    silent.remindType = QStringLiteral("4");
    state.domains = {{popup.url, popup}, {silent.url, silent}};
    AdsChange change;
    change.changed = {QStringLiteral("http://b.com"), QStringLiteral("http://gone.com"),
                      QStringLiteral("http://a.com"), QStringLiteral("http://b.com")};
    change.counts[QStringLiteral("http://a.com")] = {3, 1};

    const std::vector<ReminderEntry> loud = reminderEntriesFor(state, change, 99, false);
    ASSERT_EQ(loud.size(), 2u) << "monitored addresses, each once";
    EXPECT_EQ(loud[0].url, QStringLiteral("http://b.com"));
    EXPECT_EQ(loud[0].remark, QStringLiteral("乙"));
    EXPECT_EQ(loud[1].url, QStringLiteral("http://a.com"));
    EXPECT_EQ(loud[1].added, 3);
    EXPECT_EQ(loud[1].removed, 1);
    EXPECT_EQ(loud[1].time, 99);
    EXPECT_FALSE(loud[0].heldBack || loud[1].heldBack);

    // With the quiet flag, only the address with code "1" is held back; code "4" wants no pop-up
    // and is not held back.
    const std::vector<ReminderEntry> quiet = reminderEntriesFor(state, change, 99, true);
    ASSERT_EQ(quiet.size(), 2u);
    EXPECT_FALSE(quiet[0].heldBack) << "no pop-up wanted, none held back";
    EXPECT_TRUE(quiet[1].heldBack);
}

} // namespace
