#include "service/store/AdChangeLog.h"

#include "service/store/AdWriter.h"
#include "service/store/ChangeFeed.h"
#include "service/store/Database.h"
#include "tests/support/CaseName.h"
#include "tests/support/ScratchDatabase.h"
#include "tests/support/ServiceTestSupport.h"
#include "tests/support/StoreResults.h"
#include "tests/support/WaitUntil.h"

#include <QDateTime>
#include <QSet>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

using namespace ServiceTest;

namespace {

using namespace std::chrono_literals;

const QString kFirst = QStringLiteral("http://www.first.example");
const QString kSecond = QStringLiteral("http://www.second.example");
const QString kThird = QStringLiteral("http://www.third.example");
const QString kSite = QStringLiteral("站A");

AdRecord adOf(const QString &gameWeb, const QString &name)
{
    return makeAd(gameWeb, kSite, name, 1, QStringLiteral("20:00"));
}

// Everything one feed announced.
struct Heard {
    explicit Heard(ChangeFeed &feed)
    {
        QObject::connect(&feed, &ChangeFeed::adsChanged, &context, [this](const QStringList &webs) {
            ++announcements;
            if (webs.isEmpty())
                ++any;
            gameWebs.unite(QSet<QString>(webs.begin(), webs.end()));
        });
    }
    // Whether a change of the address was told, by name or as any.
    bool covers(const QString &web) const { return any > 0 || gameWebs.contains(web); }
    void forget()
    {
        gameWebs.clear();
        any = 0;
        announcements = 0;
    }

    QObject context; // ends the connection with this
    QSet<QString> gameWebs;
    int any = 0;
    int announcements = 0;
};

// Two connections to one database, as two processes have them (a file's
// change counter ignores the commits of its own connection alone): what
// one writes, the other's feed announces.
class ChangeFeedTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        if (!scratch.available())
            GTEST_SKIP() << scratch.why().toStdString();
        ASSERT_TRUE(a.open(scratch.address())) << a.errorString().toStdString();
        ASSERT_TRUE(b.open(scratch.address())) << b.errorString().toStdString();
        for (ChangeFeed *feed : {&feedA, &feedB})
            feed->setPollInterval(10ms);
    }

    bool onServer() const { return GetParam() == Backend::Postgres; }

    ScratchDatabase scratch{GetParam()};
    Database a;
    Database b;
    AdWriter writerA{a};
    AdWriter writerB{b};
    ChangeFeed feedA{a};
    ChangeFeed feedB{b};
};

INSTANTIATE_TEST_SUITE_P(Backends, ChangeFeedTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         CaseName());

TEST_P(ChangeFeedTest, EachFeedHearsTheOtherWritersAddressesAndNotItsOwn)
{
    EXPECT_NE(a.writerId(), b.writerId());
    // Written before the feeds start: not told.
    ASSERT_TRUE(writerA.addAds({adOf(kThird, QStringLiteral("旧区"))}));
    ASSERT_TRUE(feedA.start());
    ASSERT_TRUE(feedB.start());
    Heard heardA(feedA);
    Heard heardB(feedB);

    ASSERT_TRUE(writerA.addAds({adOf(kFirst, QStringLiteral("一区")), adOf(kSecond, QStringLiteral("二区")),
                                adOf(kFirst, QStringLiteral("三区"))}));
    ASSERT_TRUE(WaitUntil([&] { return heardB.gameWebs.size() >= 2; }, 2000));
    EXPECT_EQ(heardB.gameWebs, (QSet<QString>{kFirst, kSecond})) << "not the one before the start";
    heardB.forget();
    ASSERT_TRUE(writerA.replaceAdsOf(kSecond, {adOf(kSecond, QStringLiteral("新二区"))}));
    ASSERT_TRUE(WaitUntil([&] { return heardB.covers(kSecond); }, 2000));
    EXPECT_EQ(heardB.gameWebs, QSet<QString>{kSecond});
    EXPECT_EQ(heardB.any, 0);

    // A hears B's write, which came after its own: by then it has looked at
    // its own writes too, and told none of them.
    ASSERT_TRUE(writerB.replaceAdsOf(kThird, {adOf(kThird, QStringLiteral("乙写"))}));
    ASSERT_TRUE(WaitUntil([&] { return heardA.covers(kThird); }, 2000));
    EXPECT_EQ(heardA.gameWebs, QSet<QString>{kThird});
    EXPECT_EQ(heardA.any, 0);
    EXPECT_EQ(heardB.gameWebs, QSet<QString>{kSecond}) << "not its own write";
}

// Writes that empty or load the ads change any address.
TEST_P(ChangeFeedTest, EmptyingAndLoadingTellOfEveryAddress)
{
    ASSERT_TRUE(
        writerA.addAds({adOf(kFirst, QStringLiteral("一区")), adOf(kSecond, QStringLiteral("二区"))}));
    ASSERT_TRUE(feedB.start());
    Heard heard(feedB);
    const struct {
        const char *name;
        std::function<StoreResult<>()> write;
    } writes[] = {
        {"clearAds", [&] { return writerA.clearAds(); }},
        {"loadAds",
         [&] {
             bool given = false;
             return writerA.loadAds([&] {
                 return std::exchange(given, true) ? QList<AdRecord>()
                                                   : QList<AdRecord>{adOf(kFirst, QStringLiteral("装入"))};
             });
         }},
        {"clear", [&] { return writerA.clear(); }},
    };
    for (const auto &w : writes) {
        heard.forget();
        ASSERT_TRUE(w.write()) << w.name;
        EXPECT_TRUE(WaitUntil([&] { return heard.covers(kFirst); }, 2000)) << w.name;
        // A file's log says any; a server names the addresses it deleted.
        if (!onServer()) {
            EXPECT_EQ(heard.any, 1) << w.name;
        }
    }
}

// The log of an SQLite file: what it keeps and how a feed reads it.
class AdChangeLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(a.open(scratch.address())) << a.errorString().toStdString();
        ASSERT_TRUE(b.open(scratch.address())) << b.errorString().toStdString();
        feedB.setPollInterval(10ms);
    }

    qint64 count(const QString &condition = QStringLiteral("1")) const
    {
        QSqlQuery query(a.handle());
        if (!query.exec(QStringLiteral("SELECT count(*) FROM ad_changes WHERE ") + condition) ||
            !query.next())
            return -1;
        return query.value(0).toLongLong();
    }

    // Rows another writer left, changed `ageMs` ago, in one statement.
    bool addRows(int rows, qint64 ageMs, const QString &web)
    {
        QSqlQuery query(a.handle());
        query.prepare(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < :rows)"
            " INSERT INTO ad_changes (game_web, writer, changed_at) SELECT :web, 'elsewhere', :at FROM n"));
        bind(query, QStringLiteral(":rows"), rows);
        bind(query, QStringLiteral(":web"), web);
        bind(query, QStringLiteral(":at"), QDateTime::currentMSecsSinceEpoch() - ageMs);
        return query.exec();
    }

    ScratchDatabase scratch{Backend::Sqlite};
    Database a;
    Database b;
    AdWriter writerA{a};
    ChangeFeed feedB{b};
};

TEST_F(AdChangeLogTest, WritesTrimWhatIsOldAndAllButTheNewestRows)
{
    const qint64 minute = 60 * 1000;
    ASSERT_TRUE(addRows(3, AdChangeLog::kKeptMs + minute, QStringLiteral("old")));
    ASSERT_TRUE(addRows(2, AdChangeLog::kKeptMs - minute, QStringLiteral("young")));
    ASSERT_TRUE(writerA.addAds({adOf(kFirst, QStringLiteral("一区"))}));
    EXPECT_EQ(count(QStringLiteral("game_web = 'old'")), 0);
    EXPECT_EQ(count(QStringLiteral("game_web = 'young'")), 2);
    EXPECT_EQ(count(QStringLiteral("game_web = '%1'").arg(kFirst)), 1);

    ASSERT_TRUE(addRows(AdChangeLog::kKeptRows, 0, QStringLiteral("many")));
    ASSERT_TRUE(writerA.replaceAdsOf(kSecond, {adOf(kSecond, QStringLiteral("二区"))}));
    EXPECT_EQ(count(), AdChangeLog::kKeptRows);
    EXPECT_EQ(count(QStringLiteral("game_web = '%1'").arg(kSecond)), 1) << "the newest stays";
    EXPECT_EQ(count(QStringLiteral("game_web = 'young'")), 0);
}

// A feed that fell behind further than the log keeps cannot know what it
// missed: it tells of a change of any ad.
TEST_F(AdChangeLogTest, FeedThatMissedTrimmedRowsTellsOfAnyChange)
{
    ASSERT_TRUE(feedB.start());
    Heard heard(feedB);
    // No poll runs in between: the event loop waits.
    ASSERT_TRUE(addRows(AdChangeLog::kKeptRows, 0, QStringLiteral("unread")));
    ASSERT_TRUE(writerA.addAds({adOf(kFirst, QStringLiteral("一区"))}));
    ASSERT_TRUE(WaitUntil([&] { return heard.announcements > 0; }, 2000));
    EXPECT_EQ(heard.any, 1);

    // Reading on from there, it names addresses again.
    heard.forget();
    ASSERT_TRUE(writerA.addAds({adOf(kSecond, QStringLiteral("二区"))}));
    ASSERT_TRUE(WaitUntil([&] { return heard.announcements > 0; }, 2000));
    EXPECT_EQ(heard.gameWebs, QSet<QString>{kSecond});
    EXPECT_EQ(heard.any, 0);
}

TEST_F(AdChangeLogTest, FeedThatCannotReadSaysSoOnceAndReadsOnWhenItCan)
{
    LogCapture log;
    ASSERT_TRUE(feedB.start());
    Heard heard(feedB);
    const QString cannot = QStringLiteral("cannot read other writers' changes");
    ASSERT_TRUE(a.exec(QStringLiteral("ALTER TABLE ad_changes RENAME TO ad_changes_away")));
    ASSERT_TRUE(WaitUntil([&] { return !log.matching(cannot).isEmpty(); }, 2000));
    // More polls fail, and more commits move the counter meanwhile.
    ASSERT_TRUE(a.exec(QStringLiteral("CREATE TABLE meanwhile (x INTEGER)")));
    WaitUntil([] { return false; }, 200);
    EXPECT_EQ(log.matching(cannot).size(), 1) << log.lines().join(QLatin1Char('\n')).toStdString();

    ASSERT_TRUE(a.exec(QStringLiteral("ALTER TABLE ad_changes_away RENAME TO ad_changes")));
    ASSERT_TRUE(writerA.addAds({adOf(kFirst, QStringLiteral("一区"))}));
    ASSERT_TRUE(WaitUntil([&] { return heard.covers(kFirst); }, 2000));
    EXPECT_EQ(heard.gameWebs, QSet<QString>{kFirst});
    EXPECT_EQ(log.matching(QStringLiteral("reading other writers' changes again")).size(), 1);
}

// A database opened at a schema from before the log writes ads as it did
// then, and has no changes to follow.
TEST_F(AdChangeLogTest, OlderSchemaKeepsNoLog)
{
    ScratchDatabase older{Backend::Sqlite};
    Database old;
    // 4 -> 5 brought the log.
    ASSERT_TRUE(old.open(older.address(), 4));
    AdWriter oldWriter(old);
    EXPECT_TRUE(oldWriter.addAds({adOf(kFirst, QStringLiteral("一区"))}));
    ChangeFeed feed(old);
    EXPECT_TRUE(feed.start().isMissing());
}

} // namespace
