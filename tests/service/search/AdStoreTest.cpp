/*
 * Checks ad search and storage on both SQLite and PostgreSQL. Keys split on backslashes parse into
 * terms, day lists and time marks, and AdReader's indexed, cached searchAds must match both its
 * plain scanAds and a count worked out in memory from the records. AdStoreTest writes demo ads
 * through an AdWriter that shares one AdSearchCache with the AdReader, so this process's writes
 * reach the cache directly, while writes through a second connection arrive only through
 * takeInOtherWrite or ChangeFeed. Standalone tests cover the cache's bounds and change log, the
 * group index, schema upgrades, demo data and file settings.
 */
#include "service/demo/DemoData.h"
#include "service/demo/DemoPublishing.h"
#include "service/demo/DemoTicker.h"
#include "service/search/AdGroupIndex.h"
#include "service/search/AdKey.h"
#include "service/search/AdReader.h"
#include "service/store/AccountStore.h"
#include "service/store/AdWriter.h"
#include "service/store/ChangeFeed.h"
#include "service/store/Database.h"
#include "tests/support/CaseName.h"
#include "tests/support/ScratchDatabase.h"
#include "tests/support/ServiceTestSupport.h"
#include "tests/support/StoreResults.h"
#include "tests/support/WaitUntil.h"
#include "webproto/ReplyText.h"

#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>

using namespace ServiceTest;

namespace {

// A fixed today keeps the parsing cases independent of the clock; it falls near the end of a year,
// which the turn-of-year case in AdKey's test depends on.
const QDate kToday(2024, 12, 30);

// One parsing case: the key, the terms expected, how many day filters it should yield and the time
// marks expected.
struct KeyCase {
    const char *name;
    QString key;
    QStringList terms;
    int days;
    QStringList marks;
};

class KeyParsing : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyParsing, SplitsTermsFromFilters)
{
    const KeyCase &c = GetParam();
    // Only terms, the number of day filters and marks are compared; the site argument 1 is the one
    // most tests pass.
    const AdQuery q = AdQuery::parse(c.key, QStringLiteral("1"), kToday);
    EXPECT_EQ(q.terms, c.terms);
    EXPECT_EQ(q.days.size(), c.days);
    EXPECT_EQ(q.marks, c.marks);
}

// Backslashes split a key into pieces. A valid MM/dd piece becomes a day filter and a valid time
// becomes a mark, and one piece holding both yields both; the all-day words are marks. Text is
// lowercased and trimmed and empty pieces vanish, while an impossible date or time, or a date
// mixed with words, stays an ordinary term.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyParsing,
    ::testing::Values(
        KeyCase{"TwoTerms",
                QStringLiteral("1.76\\合击"),
                {QStringLiteral("1.76"), QStringLiteral("合击")},
                0,
                {}},
        KeyCase{"DateAndTime",
                QStringLiteral("1.76\\合击\\03/26\\10:30"),
                {QStringLiteral("1.76"), QStringLiteral("合击")},
                1,
                {QStringLiteral("10:30")}},
        KeyCase{"DateAndTimeInOnePiece",
                QStringLiteral("合击\\03/26 10:30"),
                {QStringLiteral("合击")},
                1,
                {QStringLiteral("10:30")}},
        KeyCase{"AllDayWords",
                QStringLiteral("abc\\通宵固顶"),
                {QStringLiteral("abc")},
                0,
                {QStringLiteral("通宵固顶")}},
        KeyCase{"LowerCasedAndTrimmed",
                QStringLiteral(" ABC \\\\Def"),
                {QStringLiteral("abc"), QStringLiteral("def")},
                0,
                {}},
        KeyCase{"NoSuchDateIsText", QStringLiteral("13/40"), {QStringLiteral("13/40")}, 0, {}},
        KeyCase{"NoSuchTimeIsText", QStringLiteral("25:00"), {QStringLiteral("25:00")}, 0, {}},
        KeyCase{"MixedPieceIsText", QStringLiteral("03/26 新区"), {QStringLiteral("03/26 新区")}, 0, {}}),
    CaseName());

// daysFor resolves a month and day relative to today: with today near the end of the year, a day
// early in January is taken in the following year, and 02/29 finds a year that has it. timeMark
// pads the hour to two digits, and siteNames splits on ~ and drops empty names.
TEST(AdKey, MonthDayCoversTheTurnOfTheYear)
{
    const QList<QDate> days = AdKey::daysFor(QStringLiteral("01/02"), kToday);
    EXPECT_TRUE(days.contains(QDate(2025, 1, 2)));
    EXPECT_TRUE(AdKey::daysFor(QStringLiteral("02/29"), kToday).contains(QDate(2024, 2, 29)));
    EXPECT_EQ(AdKey::timeMark(QStringLiteral("7:30")), QStringLiteral("07:30"));
    EXPECT_TRUE(AdKey::siteNames(QStringLiteral("~~")).isEmpty());
    EXPECT_EQ(AdKey::siteNames(QStringLiteral("站A~~站B~")),
              (QStringList{QStringLiteral("站A"), QStringLiteral("站B")}));
}

// field never yields an empty value (null becomes one space) and strips separators from its text.
// Joining three fields, one of which itself contains ;, leaves exactly the two joining separators,
// and | never survives.
TEST(ReplyText, FieldsAreNeverEmptyAndCarryNoSeparator)
{
    EXPECT_EQ(ReplyText::field(QString()), QStringLiteral(" "));
    EXPECT_EQ(ReplyText::join({QStringLiteral("a|b"), QString(), QStringLiteral("c;d")}, QLatin1Char(';'))
                  .count(QLatin1Char(';')),
              2);
    EXPECT_FALSE(ReplyText::field(QStringLiteral("a|b;c")).contains(QLatin1Char('|')));
}

// Each test runs on both back ends over the same records.
// Every page and count of a search through the cache is what a search from
// scratch gives.
void expectSameAsScan(const AdReader &reader, const AdQuery &query, const char *after)
{
    // Pages 1 and 2 are compared by total, ad names and per-site, per-time counts; the size checks
    // are ASSERTs so the index loops never run past the shorter list.
    for (int index : {1, 2}) {
        const AdPage kept = found(reader.searchAds(query, index));
        const AdPage fresh = found(reader.scanAds(query, index));
        EXPECT_EQ(kept.total, fresh.total) << after;
        ASSERT_EQ(kept.ads.size(), fresh.ads.size()) << after;
        for (qsizetype i = 0; i < kept.ads.size(); ++i)
            EXPECT_EQ(kept.ads[i].adName, fresh.ads[i].adName) << after;
        ASSERT_EQ(kept.counts.size(), fresh.counts.size()) << after;
        for (qsizetype i = 0; i < kept.counts.size(); ++i) {
            EXPECT_EQ(kept.counts[i].site, fresh.counts[i].site) << after;
            EXPECT_EQ(kept.counts[i].openTime, fresh.counts[i].openTime) << after;
            EXPECT_EQ(kept.counts[i].count, fresh.counts[i].count) << after;
        }
    }
}

// Parameterised by backend; when no scratch database is available for a backend, every test skips
// instead of failing.
class AdStoreTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        if (!scratch.available())
            GTEST_SKIP() << scratch.why().toStdString();
        ASSERT_TRUE(db.open(scratch.address())) << db.errorString().toStdString();
        // The demo ads are dated from the real current date, not kToday, because these tests parse
        // their keys against QDate::currentDate() and their day filters are resolved from it.
        DemoData demo(11, QDate::currentDate(), 60);
        ads = demo.ads(8);
        ASSERT_TRUE(writer.addAds(ads));
    }

    // What a search must find, worked out on the records themselves.
    int expected(const AdQuery &q) const
    {
        int n = 0;
        for (const AdRecord &ad : ads) {
            bool match = q.sites.isEmpty() || q.sites.contains(ad.site);
            for (const QString &t : q.terms)
                match = match && ad.searchText().contains(t);
            for (const QList<QDate> &d : q.days)
                match = match && d.contains(ad.openDay);
            for (const QString &m : q.marks)
                match = match && ad.openSlot == m;
            n += match ? 1 : 0;
        }
        return n;
    }

    bool onServer() const { return GetParam() == Backend::Postgres; }

    ScratchDatabase scratch{GetParam()};
    Database db;
    // Declaration order matters: scratch exists before db opens its address, and the cache is
    // built before writer and reader, which share it so this process's writes reach the reader's
    // cache.
    std::shared_ptr<AdSearchCache> cache = std::make_shared<AdSearchCache>();
    AdWriter writer{db, cache};
    AdReader reader{db, cache};
    QList<AdRecord> ads;
};

INSTANTIATE_TEST_SUITE_P(Backends, AdStoreTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         CaseName());

TEST_P(AdStoreTest, IndexedSearchFindsWhatTheRecordsHold)
{
    // A date two days ahead, written as a key's MM/dd piece.
    const QString day = QDate::currentDate().addDays(2).toString(QStringLiteral("MM/dd"));
    const QString site = ads.first().site;
    const QString web = ads.first().gameWeb;
    // Keys cover several terms, a whole and a partial game address, a date, marks, text found
    // nowhere, quotes and LIKE wildcards, plus short terms; each is run with site argument 1 and
    // with the first ad's site.
    const QStringList keys = {QStringLiteral("合击"), QStringLiteral("1.76\\复古"), QStringLiteral("冰雪版"),
                              QStringLiteral("LEITING"), web, web.mid(11, 3), QStringLiteral("区\\") + day,
                              QStringLiteral("1.8\\全天固顶"), QStringLiteral("神器版\\通宵"),
                              QStringLiteral("不存在的内容"), QStringLiteral("\"quoted\" or"),
                              QStringLiteral("a%_b"),
                              // Short terms: one character, two at the very end
                              // of a text, two found nowhere.
                              QStringLiteral("区"), ads.first().otherInfo.right(2), QStringLiteral("龘龘"),
                              QStringLiteral("冰雪\\1.76")};
    // A row's identity for comparing order: two searches agree only if they list the same ads in
    // the same sequence.
    const auto rows = [](const AdPage &page) {
        QStringList out;
        for (const AdRecord &ad : page.ads)
            out << ad.gameWeb + ad.site + ad.adName + ad.openTime();
        return out;
    };
    for (const QString &key : keys) {
        for (const QString &adWeb : {QStringLiteral("1"), site}) {
            const AdQuery q = AdQuery::parse(key, adWeb, QDate::currentDate());
            const std::string what = key.toStdString() + " / " + adWeb.toStdString();
            for (int index : {1, 2}) {
                const AdPage indexed = found(reader.searchAds(q, index));
                const AdPage scanned = found(reader.scanAds(q, index));
                // The indexed total must equal the reference count and the scan's total, and each
                // page must list the same rows and agree on last and on the per-site, per-time
                // counts.
                EXPECT_EQ(indexed.total, expected(q)) << what;
                EXPECT_EQ(scanned.total, indexed.total) << what;
                EXPECT_EQ(rows(indexed), rows(scanned)) << what << " page " << index;
                EXPECT_EQ(indexed.last, scanned.last) << what;
                ASSERT_EQ(indexed.counts.size(), scanned.counts.size()) << what;
                for (qsizetype i = 0; i < indexed.counts.size(); ++i) {
                    EXPECT_EQ(indexed.counts[i].site, scanned.counts[i].site) << what;
                    EXPECT_EQ(indexed.counts[i].openTime, scanned.counts[i].openTime) << what;
                    EXPECT_EQ(indexed.counts[i].count, scanned.counts[i].count) << what;
                }
            }
        }
    }
    // Guards against every key finding nothing, which would make the comparisons above agree
    // trivially.
    EXPECT_GT(found(reader.searchAds(
                        AdQuery::parse(QStringLiteral("合击"), QStringLiteral("1"), QDate::currentDate()), 1))
                  .total,
              0);
    if (onServer()) {
        // The trigram index can answer a term on its own.
        QSqlQuery plan(db.handle());
        // With sequential scans off, the planner picks an index wherever one can serve the
        // condition, so ads_text showing up in the plan means a LIKE on search_text can be
        // answered by that index.
        ASSERT_TRUE(plan.exec(QStringLiteral("SET enable_seqscan = off")));
        ASSERT_TRUE(
            plan.exec(QStringLiteral("EXPLAIN SELECT a.id FROM ads a WHERE a.search_text LIKE '%冰雪版%'")));
        QString lines;
        while (plan.next())
            lines += plan.value(0).toString() + QLatin1Char('\n');
        EXPECT_TRUE(lines.contains(QLatin1String("ads_text"))) << lines.toStdString();
    }
}

TEST_P(AdStoreTest, HostileKeysAnswerTheirFirstTermsInsteadOfFailing)
{
    const QString day = QDate::currentDate().addDays(2).toString(QStringLiteral("MM/dd"));
    const auto repeated = [](const QString &piece, int times, const QString &separator) {
        return QStringList(times, piece).join(separator);
    };
    // Each key must parse to no more than ServiceLimits().keyTerms pieces, with cut set when
    // something was left out, and must still find exactly what its plain meaning finds. A NUL
    // inside 合击 counts as cut, thousands of repeated terms or dates, split by backslashes or
    // spaces, are cut, and 32 backslash-separated 1.7 pieces are not.
    const struct {
        const char *name;
        QString key;
        QString meaning; // what the key must find
        bool cut;
    } cases[] = {
        {"NulInsideATerm", QStringLiteral("合") + QChar(0) + QStringLiteral("击"), QStringLiteral("合击"),
         true},
        {"ThousandsOfTerms", repeated(QStringLiteral("合击"), 3000, QStringLiteral("\\")),
         QStringLiteral("合击"), true},
        {"ThousandsOfDates", repeated(day, 3000, QStringLiteral("\\")), day, true},
        {"ThousandsOfDatesInOnePiece", repeated(day, 3000, QStringLiteral(" ")), day, true},
        {"TermsUpToTheLimit", repeated(QStringLiteral("1.7"), 32, QStringLiteral("\\")),
         QStringLiteral("1.7"), false},
    };
    for (const auto &c : cases) {
        const AdQuery q = AdQuery::parse(c.key, QStringLiteral("1"), QDate::currentDate());
        EXPECT_EQ(q.cut, c.cut) << c.name;
        EXPECT_LE(q.terms.size() + q.days.size() + q.marks.size(), ServiceLimits().keyTerms) << c.name;
        // The reference is computed from the key's plain meaning, which must match at least one ad
        // or the comparison would prove nothing.
        const int wanted = expected(AdQuery::parse(c.meaning, QStringLiteral("1"), QDate::currentDate()));
        ASSERT_GT(wanted, 0) << c.name;
        const StoreResult<AdPage> page = reader.searchAds(q, 1);
        ASSERT_TRUE(page.isFound()) << c.name;
        EXPECT_EQ(page->total, wanted) << c.name;
    }
    // A long key is cut to the limit and still answered.
    const AdQuery huge =
        AdQuery::parse(QString(100000, QLatin1Char('x')), QStringLiteral("1"), QDate::currentDate());
    EXPECT_TRUE(huge.cut);
    EXPECT_EQ(huge.terms.value(0).size(), ServiceLimits().keyChars);
    EXPECT_TRUE(reader.searchAds(huge, 1).isFound());
}

TEST_P(AdStoreTest, FailedStatementsAreReportedNotAnsweredAsEmpty)
{
    // A search that the database refuses (the text index or the table is
    // gone) says so.
    ASSERT_TRUE(
        db.exec(onServer() ? QStringLiteral("DROP TABLE ads") : QStringLiteral("DROP TABLE ads_fts")));
    // On PostgreSQL the ads table itself is dropped; on SQLite only ads_fts is dropped. In both
    // cases the search must come back failed, not as an empty page.
    const StoreResult<AdPage> page = reader.searchAds(
        AdQuery::parse(QStringLiteral("冰雪版"), QStringLiteral("1"), QDate::currentDate()), 1);
    EXPECT_TRUE(page.isFailed());
    // Dropping forwards fails only its own search; the history search, on a table that is still
    // there, succeeds.
    ASSERT_TRUE(db.exec(QStringLiteral("DROP TABLE forwards")));
    EXPECT_TRUE(reader.searchForwards(QStringLiteral("a"), 0).isFailed());
    EXPECT_TRUE(reader.searchHistory(QStringLiteral("a"), 0).isFound());
}

// Every query of the stores, each answering how it ended.
struct StoreQuery {
    const char *name;
    const char *table; // what it reads or writes
    // Runs the query and gives back only its status.
    std::function<StoreStatus()> run;
};

// Builds one entry per store method, each naming the table it touches so a test can take that
// table away. The lambdas capture the stores by reference, so the list must not outlive accounts,
// writer and reader; web, address and query are copied in where they are used.
std::vector<StoreQuery> everyQuery(AccountStore &accounts, AdWriter &writer, const AdReader &reader,
                                   qint64 accountId, const QString &web)
{
    const AdQuery query = AdQuery::parse(QStringLiteral("区"), QStringLiteral("1"), QDate::currentDate());
    const MonitoredAddress address{web, QStringLiteral("1"), {}, QStringLiteral("1"), 0};
    // Reduces any StoreResult to its status, so reads and writes with different result types fit
    // in one list.
    const auto status = [](const auto &result) { return result.status(); };
    return {
        {"account", "accounts",
         [&, status, accountId] { return status(accounts.account(QStringLiteral("alice"))); }},
        {"verify", "accounts",
         [&, status, accountId] {
             return status(accounts.verify(QStringLiteral("alice"), QStringLiteral("secret1")));
         }},
        {"create", "accounts",
         [&, status, accountId] {
             return status(
                 accounts.create(QStringLiteral("bob"), QStringLiteral("pw"), QStringLiteral("12345"), 1));
         }},
        {"save", "accounts",
         [&, status, accountId] {
             return status(accounts.save(sampleAccount(QStringLiteral("carol"), QStringLiteral("pw"))));
         }},
        {"addresses", "domains", [&, status, accountId] { return status(accounts.addresses(accountId)); }},
        {"addressesOf", "domains",
         [&, status, accountId] { return status(accounts.addressesOf({QStringLiteral("alice")})); }},
        {"watchers", "domains", [&, status, accountId, web] { return status(accounts.watchers({web})); }},
        {"putAddress", "domains",
         [&, status, accountId, address] { return status(accounts.putAddress(accountId, address)); }},
        {"removeAddress", "domains",
         [&, status, accountId, web] { return status(accounts.removeAddress(accountId, web)); }},
        {"replaceAddresses", "domains",
         [&, status, accountId] { return status(accounts.replaceAddresses(accountId, {})); }},
        {"catalogue", "sites", [&, status, accountId] { return status(reader.catalogue()); }},
        {"replaceSites", "sites", [&, status, accountId] { return status(writer.replaceSites({})); }},
        {"adsOf", "ads", [&, status, accountId, web] { return status(reader.adsOf(web)); }},
        {"adsForAddress", "ads",
         [&, status, accountId, address] {
             return status(reader.adsForAddress(address, QDate::currentDate()));
         }},
        {"adCount", "ads", [&, status, accountId] { return status(reader.adCount()); }},
        {"scanAds", "ads", [&, status, accountId, query] { return status(reader.scanAds(query, 1)); }},
        {"addAds", "ads",
         [&, status, accountId, web] {
             return status(writer.addAds(
                 {makeAd(web, QStringLiteral("站A"), QStringLiteral("新"), 0, QStringLiteral("10:00"))}));
         }},
        {"replaceAdsOf", "ads", [&, status, accountId, web] { return status(writer.replaceAdsOf(web, {})); }},
        {"searchForwards", "forwards",
         [&, status, accountId] { return status(reader.searchForwards(QStringLiteral("a"), 0)); }},
        {"addForwards", "forwards",
         [&, status, accountId] {
             return status(
                 writer.addForwards({ForwardRecord{QStringLiteral("a"), {}, QStringLiteral("b"), {}, {}}}));
         }},
        {"searchHistory", "his_ads",
         [&, status, accountId] { return status(reader.searchHistory(QStringLiteral("a"), 0)); }},
        {"addHistory", "his_ads",
         [&, status, accountId, web] {
             return status(writer.addHistory({HistoryRecord{web, {}, {}, {}, 1}}));
         }},
        {"keepLatestHistory", "his_ads",
         [&, status, accountId] { return status(writer.keepLatestHistory(1)); }},
    };
}

// A store that cannot read answers "failed", never "none" (an empty list, no
// such account, not on the list, a name taken): a table gone from under it
// fails exactly the queries that use it.
TEST_P(AdStoreTest, QueriesOfATableThatIsGoneAnswerFailedNotNone)
{
    AccountStore accounts(db);
    const QString web = ads.first().gameWeb;
    const qint64 accountId =
        found(accounts.save(sampleAccount(QStringLiteral("alice"), QStringLiteral("secret1"))));
    // One watched address gives addresses and watchers something to find; the checks after the
    // loop expect this row to be untouched.
    ASSERT_TRUE(accounts.putAddress(accountId, {web, QStringLiteral("1"), {}, QStringLiteral("1"), 0}));
    for (const StoreQuery &q : everyQuery(accounts, writer, reader, accountId, web)) {
        const QString table = QString::fromLatin1(q.table);
        // The table name goes into the SQL as written; each table is renamed away for its one
        // query and back before the next, so only the query that uses it finds it gone.
        ASSERT_TRUE(db.exec(QStringLiteral("ALTER TABLE %1 RENAME TO %1_away").arg(table))) << q.name;
        EXPECT_EQ(q.run(), StoreStatus::Failed) << q.name;
        ASSERT_TRUE(db.exec(QStringLiteral("ALTER TABLE %1_away RENAME TO %1").arg(table))) << q.name;
    }
    // What was held is still there, and read again once the table is back.
    EXPECT_EQ(found(accounts.addresses(accountId)).size(), 1);
    EXPECT_EQ(found(accounts.watchers({web})).size(), 1);
}

TEST_P(AdStoreTest, AClosedDatabaseAnswersFailedToEveryQuery)
{
    AccountStore accounts(db);
    const QString web = ads.first().gameWeb;
    const qint64 accountId =
        found(accounts.save(sampleAccount(QStringLiteral("alice"), QStringLiteral("secret1"))));
    ASSERT_TRUE(accounts.putAddress(accountId, {web, QStringLiteral("1"), {}, QStringLiteral("1"), 0}));
    // The connection is closed rather than a table dropped, so every query, read or write, must
    // now report failure.
    db.close();
    for (const StoreQuery &q : everyQuery(accounts, writer, reader, accountId, web))
        EXPECT_EQ(q.run(), StoreStatus::Failed) << q.name;
    // A search never asked before is no cached page: it fails as well.
    const StoreResult<AdPage> page = reader.searchAds(
        AdQuery::parse(QStringLiteral("冰雪版"), QStringLiteral("1"), QDate::currentDate()), 1);
    EXPECT_TRUE(page.isFailed());
    EXPECT_FALSE(page.error().isEmpty());
    // schemaVersion and a raw exec fail as well, rather than answering with a default.
    EXPECT_TRUE(db.schemaVersion().isFailed());
    EXPECT_TRUE(db.exec(QStringLiteral("SELECT 1")).isFailed());
}

// Replaced ads move to the history; trimming keeps the newest entries only.
TEST_P(AdStoreTest, HistoryKeepsTheNewestEntriesWhenTrimmed)
{
    const QString web = ads.first().gameWeb;
    // History ids in ascending order; if the query fails, the list is simply empty.
    const auto historyIds = [this] {
        QSqlQuery q(db.handle());
        std::vector<qint64> ids;
        if (q.exec(QStringLiteral("SELECT id FROM his_ads ORDER BY id")))
            while (q.next())
                ids.push_back(q.value(0).toLongLong());
        return ids;
    };
    const size_t before = historyIds().size();
    // Each replace moves the address's current ads to the history: first its demo ads, then the
    // single ad of the round before, so at least three rows are added.
    for (int round = 0; round < 3; ++round)
        ASSERT_TRUE(writer.replaceAdsOf(web, {ads.first()}));
    const std::vector<qint64> grown = historyIds();
    ASSERT_GT(grown.size(), before + 2);
    ASSERT_TRUE(writer.keepLatestHistory(2));
    // Trimming to 2 keeps the two highest ids, the last two of the sorted list, and trimming to 10
    // afterwards removes nothing.
    EXPECT_EQ(historyIds(), std::vector<qint64>(grown.end() - 2, grown.end()));
    ASSERT_TRUE(writer.keepLatestHistory(10));
    EXPECT_EQ(historyIds().size(), 2u) << "nothing more goes";
}

// Replacing an address's ads over and over does not move the ids on: the new
// ads take the old ones' ids, and a search still finds exactly the new ones.
TEST_P(AdStoreTest, ReplacedAdsTakeTheOldIds)
{
    const QString web = ads.first().gameWeb;
    // Largest id in the table, or -1 if the query fails.
    const auto maxId = [this] {
        QSqlQuery q(db.handle());
        return q.exec(QStringLiteral("SELECT max(id) FROM ads")) && q.next() ? q.value(0).toLongLong() : -1;
    };
    QList<AdRecord> mine;
    for (const AdRecord &ad : ads)
        if (ad.gameWeb == web)
            mine.append(ad);
    ASSERT_FALSE(mine.isEmpty());
    const qint64 before = maxId();
    // Five rounds rename every ad of the address, yet the table's highest id stays where it was,
    // so each round reuses the ids of the ads it replaced.
    for (int round = 0; round < 5; ++round) {
        QList<AdRecord> next = mine;
        for (AdRecord &ad : next)
            ad.adName = QStringLiteral("轮换%1版").arg(round);
        ASSERT_TRUE(writer.replaceAdsOf(web, next));
    }
    EXPECT_EQ(maxId(), before);
    const auto total = [this](const char *key) {
        return found(
                   reader.searchAds(
                       AdQuery::parse(QString::fromUtf8(key), QStringLiteral("1"), QDate::currentDate()), 1))
            .total;
    };
    // Only the last round's name is found, once per ad of the address, and the previous round's
    // name is gone.
    EXPECT_EQ(total("轮换4版"), mine.size());
    EXPECT_EQ(total("轮换3版"), 0);
    // One more ad than before takes one new id.
    QList<AdRecord> more = mine;
    more.append(mine.first());
    ASSERT_TRUE(writer.replaceAdsOf(web, more));
    // With n ads held and n+1 written, n ids are reused and one new id is taken; the renamed ads
    // are replaced, so 轮换4版 is no longer found.
    EXPECT_EQ(maxId(), before + 1);
    EXPECT_EQ(total("轮换4版"), 0);
}

TEST_P(AdStoreTest, PagesCoverEveryMatchOnce)
{
    // 1.7 matches more than two pages of ads, so paging runs over at least three pages.
    const AdQuery q = AdQuery::parse(QStringLiteral("1.7"), QStringLiteral("1"), QDate::currentDate());
    const int total = expected(q);
    ASSERT_GT(total, 2 * AdReader::kPageSize);
    int rows = 0;
    int sum = 0;
    // Only the first page carries the per-site, per-time counts, and they add up to the total.
    for (const SiteTimeCount &c : found(reader.searchAds(q, 1)).counts)
        sum += c.count;
    EXPECT_EQ(sum, total);
    for (int index = 1;; ++index) {
        const AdPage page = found(reader.searchAds(q, index));
        EXPECT_EQ(page.total, total);
        rows += int(page.ads.size());
        // last is set exactly when the rows listed so far reach the total; the loop stops at 100
        // pages, so a page that is never marked last fails the test instead of hanging it.
        EXPECT_EQ(page.last, rows >= total);
        if (index > 1) {
            EXPECT_TRUE(page.counts.isEmpty());
        }
        if (page.last)
            break;
        ASSERT_LT(index, 100);
    }
    EXPECT_EQ(rows, total);
    // A page far past the end is empty, and a page at the largest int is still answered, with last
    // set.
    EXPECT_TRUE(found(reader.searchAds(q, 1000000)).ads.isEmpty());
    EXPECT_TRUE(found(reader.searchAds(q, std::numeric_limits<int>::max())).last);
}

TEST_P(AdStoreTest, RepeatedSearchesComeFromTheCacheUntilTheAdsChange)
{
    const AdQuery q = AdQuery::parse(QStringLiteral("1.7"), QStringLiteral("1"), QDate::currentDate());
    // Page 2 is searched, and so kept in the cache, before anything changes.
    const AdPage first = found(reader.searchAds(q, 2));
    ASSERT_FALSE(first.ads.isEmpty());
    const int total = first.total;

    // Another writer of the same database: the cache must notice its
    // commit (a file's change counter moves), which is announced too.
    ChangeFeed feed(db);
    EXPECT_TRUE(feed.start());
    QStringList announced;
    // When the feed reports changed addresses, they are recorded and the whole cache is emptied,
    // so the next search reads the other connection's write.
    QObject::connect(&feed, &ChangeFeed::adsChanged, [&](const QStringList &webs) {
        announced += webs;
        reader.cache()->clear();
    });
    Database other;
    ASSERT_TRUE(other.open(scratch.address()));
    AdWriter otherWriter(other);
    AdRecord extra = ads.first();
    extra.adName = QStringLiteral("1.7新区");
    // Before the other write, the cached answer still holds.
    EXPECT_EQ(found(reader.searchAds(q, 2)).total, total) << "unchanged data, same answer";
    ASSERT_TRUE(otherWriter.addAds({extra}));
    // The other connection's add is seen only after the feed notices it, hence the wait of up to
    // five seconds.
    EXPECT_TRUE(WaitUntil([&] { return found(reader.searchAds(q, 2)).total == total + 1; }, 5000));
    EXPECT_EQ(found(reader.searchAds(q, 1)).total, total + 1);
    EXPECT_TRUE(WaitUntil([&] { return !announced.isEmpty(); }, 5000));
    // Exactly the address the other connection wrote is announced.
    EXPECT_EQ(announced, QStringList{extra.gameWeb});

    // This process's own writes bring the kept matches up to date: every page
    // and count as a search from scratch gives them.
    const AdQuery onADay =
        AdQuery::parse(QStringLiteral("区\\") + extra.openDay.toString(QStringLiteral("MM/dd")),
                       QStringLiteral("1"), QDate::currentDate());
    expectSameAsScan(reader, onADay, "before");
    // This process's writes go through writer, which shares the cache: adding the extra ad twice
    // raises the total by two at once, with no feed and no wait.
    ASSERT_TRUE(writer.addAds({extra, extra}));
    EXPECT_EQ(found(reader.searchAds(q, 2)).total, total + 3);
    expectSameAsScan(reader, q, "added");
    expectSameAsScan(reader, onADay, "added");
    AdRecord elsewhere = extra;
    elsewhere.site = QStringLiteral("新站");
    // Replacing the address's ads with one ad on another site removes the three extra copies and
    // brings in one matching ad, so the total falls below total + 3.
    ASSERT_TRUE(writer.replaceAdsOf(extra.gameWeb, {elsewhere}));
    EXPECT_LT(found(reader.searchAds(q, 2)).total, total + 3);
    expectSameAsScan(reader, q, "replaced");
    expectSameAsScan(reader, onADay, "replaced");
}

// Another writer replaced the ads of two addresses (one ad renamed, one gone,
// one moved to another site and day, one new address): reading those
// addresses again brings the kept matches and the group index up to date,
// nothing is emptied, and every answer is what a search from scratch gives.
TEST_P(AdStoreTest, AnotherWritersChangeIsTakenInWithoutEmptyingTheCache)
{
    const auto query = [](const QString &key) {
        return AdQuery::parse(key, QStringLiteral("1"), QDate::currentDate());
    };
    const QString web = ads.first().gameWeb;
    QList<AdRecord> mine;
    for (const AdRecord &ad : ads)
        if (ad.gameWeb == web)
            mine.append(ad);
    ASSERT_GE(mine.size(), 3);
    // Queries touched by the change: every ad, a common term, the first ad's old name, a day of
    // the last ad (which is then removed), and a name that only the other writer's ads will carry.
    const QList<AdQuery> queries = {
        query(QString()),
        query(QStringLiteral("1.7")),
        query(mine.first().adName),
        query(QStringLiteral("区\\") + mine.last().openDay.toString(QStringLiteral("MM/dd"))),
        query(QStringLiteral("另站新名")),
    };
    // Searching each once fills the kept matches and loads the group index before the other write.
    for (const AdQuery &q : queries)
        found(reader.searchAds(q, 1));
    AdGroupIndex &groups = reader.cache()->groups();
    ASSERT_TRUE(groups.ready());
    ASSERT_GT(reader.cache()->storedIds(), 0);

    Database other;
    ASSERT_TRUE(other.open(scratch.address())) << other.errorString().toStdString();
    AdWriter otherWriter(other);
    QList<AdRecord> next = mine;
    next[0].adName = QStringLiteral("改名之后");
    next[1].site = QStringLiteral("另站");
    next[1].adName = QStringLiteral("另站新名1.7");
    next[1].openDay = next[1].openDay.addDays(1);
    // One ad renamed; one moved to another site and a day later, with a name matching both 1.7 and
    // 另站新名; and the last one removed.
    next.removeLast();
    ASSERT_TRUE(otherWriter.replaceAdsOf(web, next));
    const AdRecord newcomer = makeAd(QStringLiteral("http://www.newcomer.example"), QStringLiteral("另站"),
                                     QStringLiteral("另站新名"), 0, QStringLiteral("09:00"));
    ASSERT_TRUE(otherWriter.addAds({newcomer}));

    // Told which addresses changed, the reader rereads just those: the group index stays ready and
    // the kept matches stay, yet every answer equals a fresh scan.
    reader.takeInOtherWrite({web, newcomer.gameWeb});
    EXPECT_TRUE(groups.ready()) << "the group index was dropped";
    EXPECT_GT(reader.cache()->storedIds(), 0) << "the kept matches were dropped";
    for (const AdQuery &q : queries)
        expectSameAsScan(reader, q, qPrintable(q.terms.join(u' ')));
    // The moved ad and the newcomer both carry 另站新名, hence two.
    EXPECT_EQ(found(reader.searchAds(query(QStringLiteral("另站新名")), 1)).total, 2);

    // A change nobody can say more of empties everything.
    reader.takeInOtherWrite({});
    EXPECT_FALSE(groups.ready());
    EXPECT_EQ(reader.cache()->storedIds(), 0);
}

// Rows read before a write of this process reached the cache may lack it:
// they are refused, and the reader reads again.
TEST_P(AdStoreTest, RowsReadBeforeAWriteOfThisProcessAreNotTakenIn)
{
    // Fills the cache for the empty key before the write.
    found(reader.searchAds(AdQuery::parse(QString(), QStringLiteral("1"), QDate::currentDate()), 1));
    const QString web = ads.first().gameWeb;
    // The generation before this process's write; rows stamped with it cannot be known to include
    // that write.
    const quint64 readAt = cache->generation();
    AdRecord mineToo = ads.first();
    mineToo.adName = QStringLiteral("本进程新写");
    ASSERT_TRUE(writer.addAds({mineToo}));
    // The write moved the generation on, so rows stamped with the older one are refused with
    // MovedOn rather than taken in.
    EXPECT_EQ(cache->takeInRowsOf({web}, {}, readAt), AdSearchCache::TakenIn::MovedOn);
    const AdQuery written = AdQuery::parse(mineToo.adName, QStringLiteral("1"), QDate::currentDate());
    EXPECT_EQ(found(reader.searchAds(written, 1)).total, 1);
    // Rereading the address now takes in the write, and the group index stays ready.
    reader.takeInOtherWrite({web});
    EXPECT_EQ(found(reader.searchAds(written, 1)).total, 1) << "read again with this process's write";
    EXPECT_TRUE(cache->groups().ready());
}

// On a file a search finds another process's commit by the change counter and
// reads the log of changed ads at once: the next search already sees the
// change, and a commit that changed no ads (an account) empties nothing.
TEST_P(AdStoreTest, ASearchAfterAnotherProcessesCommitSeesItWithoutEmptyingTheCache)
{
    if (onServer())
        GTEST_SKIP() << "a server announces changes; there is no change counter to look at";
    ChangeFeed feed(db);
    ASSERT_TRUE(feed.start());
    // Each change the feed reports is taken in by the addresses it names.
    QObject::connect(&feed, &ChangeFeed::adsChanged,
                     [&](const QStringList &webs) { reader.takeInOtherWrite(webs); });
    // Every search first asks the feed to catch up, so another connection's commit is noticed at
    // the next search, with no waiting.
    reader.setOtherWritesReader([&] { return feed.catchUp(); });
    const AdQuery all = AdQuery::parse(QString(), QStringLiteral("1"), QDate::currentDate());
    const int total = found(reader.searchAds(all, 1)).total;
    ASSERT_GT(cache->storedIds(), 0);

    Database other;
    ASSERT_TRUE(other.open(scratch.address())) << other.errorString().toStdString();
    // A commit that changes only accounts names no ads, so the search after it must leave the
    // stored matches in place.
    ASSERT_TRUE(AccountStore(other).save(sampleAccount(QStringLiteral("carol"), QStringLiteral("secret3"))));
    found(reader.searchAds(all, 2));
    EXPECT_GT(cache->storedIds(), 0) << "an account's change emptied the cache";

    AdRecord extra = ads.first();
    extra.adName = QStringLiteral("别处写入");
    ASSERT_TRUE(AdWriter(other).addAds({extra}));
    // The other connection's ad is counted by the very next search, with no wait, and the group
    // index survives.
    EXPECT_EQ(found(reader.searchAds(all, 1)).total, total + 1);
    EXPECT_TRUE(cache->groups().ready());
    expectSameAsScan(reader, all, "after the other process's write");
}

// A collected ad often has no IP or other information (texts never read, so
// null): every way of writing it stores them empty, as read back.
TEST_P(AdStoreTest, AnAdWithoutIpOrOtherInformationIsStoredWithEmptyTexts)
{
    AdRecord bare = makeAd(QStringLiteral("http://www.bare.example"), QStringLiteral("站B"),
                           QStringLiteral("空白一区"), 0, QStringLiteral("10:00"));
    bare.ip = QString();
    bare.otherInfo = QString();
    // Three ways to write the same bare ad: a plain add, a replace of its address with two copies,
    // and a bulk load whose generator gives the ad once and then an empty batch, which ends the
    // load.
    const std::vector<std::pair<const char *, std::function<StoreResult<>()>>> writes = {
        {"added",
         [&]() -> StoreResult<> {
             const auto added = writer.addAds({bare});
             return added.isFound() ? storeDone() : StoreResult<>(added.failure());
         }},
        {"replaced",
         [&]() -> StoreResult<> {
             const StoreResult<AdChange> replaced = writer.replaceAdsOf(bare.gameWeb, {bare, bare});
             return replaced.isFound() ? storeDone() : StoreResult<>(replaced.failure());
         }},
        {"loaded in bulk",
         [&]() -> StoreResult<> {
             bool given = false;
             return writer.loadAds([&] {
                 QList<AdRecord> batch = given ? QList<AdRecord>() : QList<AdRecord>{bare};
                 given = true;
                 return batch;
             });
         }},
    };
    for (const auto &[how, write] : writes) {
        const StoreResult<> written = write();
        ASSERT_TRUE(written.isFound()) << how << ": " << written.error().toStdString();
        const QList<AdRecord> stored = found(reader.adsOf(bare.gameWeb));
        ASSERT_FALSE(stored.isEmpty()) << how;
        // QString compares null and empty as equal, so these checks pass for either; what they
        // rule out is any other stored text.
        EXPECT_EQ(stored.first().ip, QString()) << how;
        EXPECT_EQ(stored.first().otherInfo, QString()) << how;
    }
}

TEST(AdSearchCache, KeepsTheMostRecentlyUsedPagesWithinItsBound)
{
    // A cache holding at most two pages; the most recently used are kept.
    AdSearchCache cache(2);
    const auto query = [](const char *term) {
        return AdQuery::parse(QString::fromUtf8(term), QStringLiteral("1"), QDate(2026, 12, 10));
    };
    AdPage page;
    page.total = 7;
    cache.insert(query("a"), 1, page, cache.generation());
    cache.insert(query("a"), 2, page, cache.generation());
    // Finding page 1 of a makes it the most recent, so inserting b's page evicts a's page 2, not
    // page 1.
    ASSERT_TRUE(cache.find(query("a"), 1)); // now the most recent
    cache.insert(query("b"), 1, page, cache.generation());
    EXPECT_EQ(cache.size(), 2);
    EXPECT_FALSE(cache.find(query("a"), 2)) << "the least recently used went";
    ASSERT_TRUE(cache.find(query("a"), 1));
    EXPECT_EQ(cache.find(query("a"), 1)->total, 7);
    EXPECT_FALSE(cache.find(query("b"), 2));
    // The site argument is part of the key: the same term with a site name is a different entry.
    EXPECT_FALSE(
        cache.find(AdQuery::parse(QStringLiteral("a"), QStringLiteral("站A"), QDate(2026, 12, 10)), 1))
        << "other sites, other page";

    // A page searched before the data changed is not kept.
    const quint64 before = cache.generation();
    cache.clear();
    EXPECT_EQ(cache.size(), 0);
    // The generation captured before clear() is out of date, so a page inserted with it is dropped
    // and the cache stays empty.
    cache.insert(query("a"), 1, page, before);
    EXPECT_EQ(cache.size(), 0);
}

TEST(AdSearchCache, MatchesAreSearchedOnceAndKeptWithinTheirIdBudget)
{
    // Eight pages, and a budget of ten stored ids for kept matches.
    AdSearchCache cache(8, 10);
    const auto query = [](const char *term) {
        return AdQuery::parse(QString::fromUtf8(term), QStringLiteral("1"), QDate(2026, 12, 10));
    };
    int searches = 0;
    // Makes a search that returns the given number of ids and counts how often searches actually
    // run.
    const auto found = [&searches](size_t ids) {
        return [&searches, ids]() -> std::optional<AdMatches> {
            ++searches;
            AdMatches m;
            m.ids.assign(ids, 1);
            return m;
        };
    };
    EXPECT_EQ(cache.matches(query("a"), found(4))->ids.size(), 4u);
    EXPECT_EQ(cache.matches(query("a"), found(4))->ids.size(), 4u);
    EXPECT_EQ(searches, 1);
    cache.matches(query("b"), found(4)); // a and b: 10 ids with their entries
    EXPECT_EQ(cache.storedIds(), 10);
    cache.matches(query("c"), found(1)); // past the budget: a, the oldest, goes
    EXPECT_LE(cache.storedIds(), 10);
    searches = 0;
    cache.matches(query("b"), found(4));
    // b is answered from the cache without a search while a is searched again, which shows which
    // entry went.
    EXPECT_EQ(searches, 0);
    cache.matches(query("a"), found(4));
    EXPECT_EQ(searches, 1);

    // Larger than the budget, or searched while the data changed: answered, not kept.
    searches = 0;
    // 50 ids exceed the budget of ten, so the answer is given but never kept, and the repeat
    // searches again.
    EXPECT_EQ(cache.matches(query("huge"), found(50))->ids.size(), 50u);
    cache.matches(query("huge"), found(50));
    EXPECT_EQ(searches, 2);
    // A search during which the cache is cleared is not kept either: two calls mean two more
    // searches, four in all.
    const auto changing = [&]() -> std::optional<AdMatches> {
        ++searches;
        cache.clear();
        return AdMatches{};
    };
    EXPECT_TRUE(cache.matches(query("d"), changing));
    EXPECT_TRUE(cache.matches(query("d"), changing));
    EXPECT_EQ(searches, 4);
    // A search that fails gives no matches, and the cache answers null.
    EXPECT_EQ(cache.matches(query("e"), [] { return std::optional<AdMatches>(); }), nullptr) << "failed";
}

TEST_P(AdStoreTest, GroupIndexTakesInWritesMadeWhileItLoadsAndStaysOffWhenStale)
{
    AdGroupIndex &groups = reader.cache()->groups();
    const AdQuery all = AdQuery::parse(QString(), QStringLiteral("1"), QDate::currentDate());
    const AdRecord extra = makeAd(QStringLiteral("http://www.late.example"), QStringLiteral("站L"),
                                  QStringLiteral("晚到"), 0, QStringLiteral("10:00"));

    // A write between the claim and the end of the load is in the result.
    groups.markStale();
    // claimLoad hands a token to one loader at a time; a change applied after the claim must still
    // be in the loaded index.
    const std::optional<quint64> token = groups.claimLoad();
    ASSERT_TRUE(token);
    EXPECT_FALSE(groups.claimLoad()) << "one loader at a time";
    AdChange late;
    late.added = {{1000000, extra}};
    groups.apply(late);
    ASSERT_TRUE(groups.load(db.handle(), *token));
    const std::optional<AdMatches> selected = groups.select(std::nullopt, all);
    ASSERT_TRUE(selected);
    // All demo ads plus the late one, whose id 1000000 comes last in the list.
    EXPECT_EQ(qsizetype(selected->ids.size()), ads.size() + 1);
    EXPECT_EQ(selected->ids.back(), 1000000);

    // Stale while loading: the load is thrown away and nothing is answered.
    groups.markStale();
    const std::optional<quint64> second = groups.claimLoad();
    ASSERT_TRUE(second);
    // Marking stale again after the claim outdates the token: the load reports failure and select
    // answers nothing rather than stale groups.
    groups.markStale();
    EXPECT_FALSE(groups.load(db.handle(), *second));
    EXPECT_FALSE(groups.select(std::nullopt, all));
    // Searches still answer, and load the index again.
    EXPECT_EQ(found(reader.searchAds(all, 1)).total, expected(all));
    EXPECT_TRUE(groups.ready());
}

// A service runs for weeks: every day brings ads of new days and takes the old
// ones away. The groups of days without ads must not pile up, and the counts
// must stay right across the renumbering.
TEST_P(AdStoreTest, GroupIndexLetsGroupsWithoutAdsGo)
{
    AdGroupIndex &groups = reader.cache()->groups();
    const AdQuery all = AdQuery::parse(QString(), QStringLiteral("1"), QDate::currentDate());
    ASSERT_EQ(found(reader.searchAds(all, 1)).total, expected(all)); // loads the index
    ASSERT_TRUE(groups.ready());
    const size_t atStart = groups.groupCount();

    // Two ads of our own that move on a day at a time; one stays on the first day.
    const QString site = QStringLiteral("站长流");
    AdRecord stays = makeAd(QStringLiteral("http://www.stays.example"), site, QStringLiteral("常在"), 0,
                            QStringLiteral("10:00"));
    AdChange first;
    first.added = {{900000, stays}};
    groups.apply(first);
    AdRecord moving = stays;
    // For 3000 days, two moving ads leave the previous day and reappear on the next under the same
    // two ids while one ad stays put, so each passing day leaves a group with no ads.
    for (int day = 1; day <= 3000; ++day) {
        AdChange next;
        if (day > 1)
            next.removed = {{900001, moving}, {900002, moving}};
        moving = makeAd(QStringLiteral("http://www.moving.example"), site, QStringLiteral("走"), day,
                        QStringLiteral("20:00"));
        next.added = {{900001, moving}, {900002, moving}};
        groups.apply(next);
    }
    // The count must stay far below one group per day moved through, which shows that groups
    // without ads are let go.
    EXPECT_LT(groups.groupCount(), atStart + 1100 + atStart);

    const std::optional<AdMatches> selected = groups.select(std::nullopt, all);
    ASSERT_TRUE(selected);
    // The demo ads plus the staying ad and the two moving ones.
    EXPECT_EQ(qsizetype(selected->ids.size()), ads.size() + 3);
    int ofOurSite = 0;
    for (const SiteTimeCount &count : selected->counts) {
        if (count.site != site)
            continue;
        ++ofOurSite;
        // For this site exactly two counts remain: the staying ad's day with 1 and the last moving
        // day with 2.
        const bool staying = count.openDay == stays.openDay.toString(Qt::ISODate);
        EXPECT_EQ(count.openDay, (staying ? stays : moving).openDay.toString(Qt::ISODate));
        EXPECT_EQ(count.count, staying ? 1 : 2);
    }
    EXPECT_EQ(ofOurSite, 2);
}

TEST(AdSearchCache, WritesDuringASearchAreTakenInOnceNotLost)
{
    AdSearchCache cache;
    const AdQuery query = AdQuery::parse(QStringLiteral("雷霆"), QStringLiteral("1"), QDate(2026, 12, 10));
    const AdRecord ad = makeAd(QStringLiteral("http://www.a.example"), QStringLiteral("站A"),
                               QStringLiteral("雷霆1.76"), 0, QStringLiteral("10:00"));
    const AdRecord other = makeAd(QStringLiteral("http://www.b.example"), QStringLiteral("站A"),
                                  QStringLiteral("龙腾1.80"), 0, QStringLiteral("10:00"));
    AdChange first;
    first.added = {{7, ad}, {8, other}};
    AdChange second;
    second.added = {{9, ad}};
    second.removed = {{3, ad}};
    int searches = 0;
    // The search saw ids 3 and 7 (the first write, but not the second).
    size_t loggedDuringSearch = 0;
    // The search applies both writes while it runs and reports ids 3 and 7, as if it had read
    // after the first write but before the second.
    const auto search = [&]() -> std::optional<AdMatches> {
        ++searches;
        cache.apply(first);
        cache.apply(second);
        loggedDuringSearch = cache.loggedChangeCount();
        AdMatches m;
        m.ids = {3, 7};
        m.counts = {SiteTimeCount{ad.site, ad.openTime(), 2, ad.openDay.toString(Qt::ISODate), ad.openSlot}};
        return m;
    };
    const std::shared_ptr<const AdMatches> found = cache.matches(query, search);
    ASSERT_NE(found, nullptr);
    // Reconciled: 3 is removed by the second write, 7 is kept once even though the first write
    // also adds it, 8 is left out because 龙腾1.80 lacks the term, and 9 is added; the count stays 2
    // (two seen, one gone, one new).
    EXPECT_EQ(found->ids, (std::vector<qint64>{7, 9}));
    ASSERT_EQ(found->counts.size(), 1);
    EXPECT_EQ(found->counts[0].count, 2);
    EXPECT_EQ(cache.matches(query, search)->ids, (std::vector<qint64>{7, 9}));
    EXPECT_EQ(searches, 1) << "kept, not searched again";
    // Changes are logged only while a search that began before them runs.
    EXPECT_EQ(loggedDuringSearch, 2u);
    EXPECT_EQ(cache.loggedChangeCount(), 0u);

    // A kept entry follows later writes; a change applied twice counts once.
    AdChange third;
    third.added = {{10, ad}};
    // Worked: 7 and 9 plus 10 give three ids and a count of 3, still without a new search.
    cache.apply(third);
    cache.apply(third);
    const std::shared_ptr<const AdMatches> now = cache.matches(query, search);
    EXPECT_EQ(now->ids, (std::vector<qint64>{7, 9, 10}));
    EXPECT_EQ(now->counts[0].count, 3);
    EXPECT_EQ(searches, 1);
    EXPECT_EQ(cache.loggedChangeCount(), 0u) << "nothing is kept for a search that does not run";
}

// A collector writes one site at a time: a long search sees many small
// writes, takes them all in and is kept; only writes beyond what the log
// holds make it be searched again.
TEST(AdSearchCache, ManySmallWritesDuringASearchAreTakenInUpToTheLoggedRows)
{
    const AdQuery query = AdQuery::parse(QStringLiteral("雷霆"), QStringLiteral("1"), QDate(2026, 12, 10));
    const AdRecord ad = makeAd(QStringLiteral("http://www.a.example"), QStringLiteral("站A"),
                               QStringLiteral("雷霆1.76"), 0, QStringLiteral("10:00"));
    struct Case {
        const char *name;
        qint64 loggedRows;
        int writes;
        bool kept;
    };
    // With the default log, all 1000 writes made during the search (ids 100 to 1099) are taken in,
    // giving 1001 ids and a count of 1001. With a log of 50 rows the writes overflow it, so the
    // answer is the search's own and is not kept.
    for (const Case &c : {Case{"within the log", AdSearchCache::kDefaultLoggedRows, 1000, true},
                          Case{"beyond the log", 50, 1000, false}}) {
        SCOPED_TRACE(c.name);
        AdSearchCache cache(AdSearchCache::kDefaultPages, AdSearchCache::kDefaultMatchIds, c.loggedRows);
        int searches = 0;
        const auto search = [&]() -> std::optional<AdMatches> {
            ++searches;
            for (int i = 0; i < c.writes; ++i) {
                AdChange write;
                write.added = {{qint64(100 + i), ad}};
                cache.apply(write);
            }
            AdMatches m;
            m.ids = {1};
            m.counts = {
                SiteTimeCount{ad.site, ad.openTime(), 1, ad.openDay.toString(Qt::ISODate), ad.openSlot}};
            return m;
        };
        const std::shared_ptr<const AdMatches> found = cache.matches(query, search);
        ASSERT_NE(found, nullptr);
        if (c.kept) {
            ASSERT_EQ(found->ids.size(), size_t(c.writes) + 1);
            EXPECT_EQ(found->ids.back(), 100 + c.writes - 1);
            ASSERT_EQ(found->counts.size(), 1);
            EXPECT_EQ(found->counts[0].count, c.writes + 1);
        } else {
            EXPECT_EQ(found->ids, (std::vector<qint64>{1})) << "answered as searched";
        }
        // Either way, the log is emptied once the search ends.
        EXPECT_EQ(cache.loggedChangeCount(), 0u);
        searches = 0;
        cache.matches(query, [&]() -> std::optional<AdMatches> {
            ++searches;
            return AdMatches{};
        });
        // A kept entry answers without a search; one that was not kept is searched again.
        EXPECT_EQ(searches, c.kept ? 0 : 1);
    }
}

// An ad edited in place keeps its id: whether the search saw it before or
// after the edit, the kept matches come out the same. An id given to an ad
// of another group cannot be told apart, and the search is not kept.
TEST(AdSearchCache, AnAdEditedDuringASearchIsTakenInWhicheverStateTheSearchSaw)
{
    const AdQuery query = AdQuery::parse(QStringLiteral("雷霆"), QStringLiteral("1"), QDate(2026, 12, 10));
    const AdRecord old = makeAd(QStringLiteral("http://www.a.example"), QStringLiteral("站A"),
                                QStringLiteral("雷霆1.76"), 0, QStringLiteral("10:00"));
    AdRecord edited = old;
    edited.adName = QStringLiteral("雷霆1.80");
    const AdRecord elsewhere = makeAd(QStringLiteral("http://www.a.example"), QStringLiteral("站B"),
                                      QStringLiteral("雷霆1.76"), 0, QStringLiteral("10:00"));
    const auto countsOf = [](const AdRecord &ad, int n) {
        return QList<SiteTimeCount>{
            SiteTimeCount{ad.site, ad.openTime(), n, ad.openDay.toString(Qt::ISODate), ad.openSlot}};
    };
    struct Case {
        const char *name;
        AdRecord now;  // what id 5 holds after the change
        bool sawAfter; // whether the search read the state after it
        bool kept;
    };
    for (const Case &c :
         {Case{"edited, seen before", edited, false, true}, Case{"edited, seen after", edited, true, true},
          Case{"moved to another site", elsewhere, false, false}}) {
        SCOPED_TRACE(c.name);
        AdSearchCache cache;
        AdChange change;
        change.removed = {{5, old}};
        change.added = {{5, c.now}};
        int searches = 0;
        // Id 5 changes in place during the search. The search reports ids 1 and 5, with counts
        // taken from the old ad and from id 5 as it saw it, merged into a single count of 2 when
        // both are on the same site.
        const auto search = [&]() -> std::optional<AdMatches> {
            ++searches;
            cache.apply(change);
            AdMatches m;
            m.ids = {1, 5};
            m.counts = countsOf(old, 1) + countsOf(c.sawAfter ? c.now : old, 1);
            if (m.counts[0].site == m.counts[1].site) {
                m.counts.removeLast();
                m.counts[0].count = 2;
            }
            return m;
        };
        const std::shared_ptr<const AdMatches> found = cache.matches(query, search);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->ids, (std::vector<qint64>{1, 5}));
        cache.matches(query, search);
        // An edit that keeps the site and time gives the same counts whichever state was seen, so
        // the entry is kept; moved to 站B and seen before the move, it is not kept and the search
        // runs again.
        EXPECT_EQ(searches, c.kept ? 1 : 2);
        if (c.kept) {
            ASSERT_EQ(found->counts.size(), 1);
            EXPECT_EQ(found->counts[0].count, 2);
        }
    }
}

TEST_P(AdStoreTest, MonitoredAddressHonoursSitesAndTheNextThreeDays)
{
    const QString web = QStringLiteral("http://www.watch.example");
    const QDate today = QDate::currentDate();
    // Four ads for one address, at day offsets 0, 2, 3 and -1, on sites 站A, 站B, 站A and 站C.
    ASSERT_TRUE(writer.replaceAdsOf(
        web, {makeAd(web, QStringLiteral("站A"), QStringLiteral("a"), 0, QStringLiteral("10:00")),
              makeAd(web, QStringLiteral("站B"), QStringLiteral("b"), 2, QStringLiteral("10:00")),
              makeAd(web, QStringLiteral("站A"), QStringLiteral("c"), 3, QStringLiteral("10:00")),
              makeAd(web, QStringLiteral("站C"), QStringLiteral("d"), -1, QStringLiteral("10:00"))}));
    const auto names = [&](const MonitoredAddress &a) {
        QStringList out;
        for (const AdRecord &ad : found(reader.adsForAddress(a, today)))
            out << ad.adName;
        out.sort();
        return out;
    };
    // Publishing 1 lists every site; with the last field set to 1, only today through two days
    // ahead count, which drops c (day 3) and d (yesterday). A ~-separated list limits the sites,
    // and the two filters together leave only a.
    EXPECT_EQ(names({web, {}, {}, QStringLiteral("1"), 0}).join(QString()), QStringLiteral("abcd"));
    EXPECT_EQ(names({web, {}, {}, QStringLiteral("1"), 1}).join(QString()), QStringLiteral("ab"));
    EXPECT_EQ(names({web, {}, {}, QStringLiteral("站A~站C"), 0}).join(QString()), QStringLiteral("acd"));
    EXPECT_EQ(names({web, {}, {}, QStringLiteral("站A"), 1}).join(QString()), QStringLiteral("a"));

    // Replacing moves the old ads to the history.
    ASSERT_TRUE(writer.replaceAdsOf(web, {}));
    EXPECT_TRUE(found(reader.adsOf(web)).isEmpty());
    // All four replaced ads are now found in the history through part of the address.
    EXPECT_EQ(found(reader.searchHistory(QStringLiteral("watch.example"), 0)).total, 4);
}

// One store per back end holding the same ads, loaded in bulk and then
// added to one by one, so that every index is built both ways.
struct StoreOf {
    // Each store has its own scratch database for the given backend.
    explicit StoreOf(Backend backend) : scratch(backend) {}
    // Opens the database, bulk loads the ads in two halves and then adds the rest through addAds,
    // so each index is filled both by the load and by ordinary writes.
    bool fill(const QList<AdRecord> &loaded, const QList<AdRecord> &added)
    {
        if (!db.open(scratch.address()))
            return false;
        int batches = 0;
        const bool wrote =
            writer
                .loadAds([&] {
                    // Two batches, then the end.
                    const qsizetype half = (loaded.size() + 1) / 2;
                    // For 9 loaded ads, half is 5: batches of 5 and 4, then an empty list ends the
                    // load; batches++ is read before it is incremented.
                    return batches < 2 ? loaded.mid(half * batches++, half) : QList<AdRecord>();
                })
                .isFound();
        return wrote && writer.addAds(added).isFound();
    }
    ScratchDatabase scratch;
    Database db;
    std::shared_ptr<AdSearchCache> cache = std::make_shared<AdSearchCache>();
    AdWriter writer{db, cache};
    AdReader reader{db, cache};
};

// The texts short terms are hard on: pairs at even and odd places, at the
// end of a text, of one character twice, outside the basic plane, beside a
// control character, and characters LIKE takes as wildcards.
QList<AdRecord> awkwardAds()
{
    const auto ad = [](const QString &name, const QString &other) {
        return makeAd(QStringLiteral("http://www.awkward.example"), QStringLiteral("站A"), name, 0,
                      QStringLiteral("10:00"), other);
    };
    return {ad(QStringLiteral("Abc冰雪Xy"), QStringLiteral("aa 100%真")),
            ad(QStringLiteral("b冰雪版"), QStringLiteral("a_b 50% off")),
            ad(QStringLiteral("𠀀𠀁传说"), QString(QChar(1)) + QStringLiteral("x控制")),
            ad(QStringLiteral("MiXeD1.76"), QStringLiteral("\\反斜杠 ab"))};
}

TEST(BackendsAgree, EveryKindOfTermFindsTheSameAdsOnBothBackends)
{
    StoreOf sqlite(Backend::Sqlite);
    StoreOf postgres(Backend::Postgres);
    if (!postgres.scratch.available())
        GTEST_SKIP() << postgres.scratch.why().toStdString();
    const QList<AdRecord> loaded = DemoData(11, QDate::currentDate(), 60).ads(8) + awkwardAds();
    const QList<AdRecord> added = {makeAd(QStringLiteral("http://www.later.example"), QStringLiteral("站B"),
                                          QStringLiteral("后来冰雪"), 1, QStringLiteral("通宵"),
                                          QStringLiteral("冰冰 ZZ"))};
    ASSERT_TRUE(sqlite.fill(loaded, added)) << sqlite.db.errorString().toStdString();
    ASSERT_TRUE(postgres.fill(loaded, added)) << postgres.db.errorString().toStdString();
    const QList<AdRecord> all = loaded + added;

    const auto parsed = [](const QString &key) {
        return AdQuery::parse(key, QStringLiteral("1"), QDate::currentDate());
    };
    // Terms no key brings (keys lose their control characters, backslashes
    // part them), which the store takes all the same.
    const auto term = [](const QString &text) {
        AdQuery q;
        q.terms = {text};
        return q;
    };
    const struct {
        const char *name;
        AdQuery query;
    } cases[] = {
        {"OneChineseCharacter", parsed(QStringLiteral("区"))},
        {"OneLatinLetterInCapitals", parsed(QStringLiteral("X"))},
        {"OneCharacterNowhere", parsed(QStringLiteral("龘"))},
        {"PairChinese", parsed(QStringLiteral("冰雪"))},
        {"PairAtAnOddPlace", parsed(QStringLiteral("雪版"))},
        {"PairOfOneCharacterTwice", parsed(QStringLiteral("冰冰"))},
        {"PairMixedCase", parsed(QStringLiteral("bC"))},
        {"PairAtTheEndOfTheText", parsed(all.first().otherInfo.right(2))},
        {"PairOutsideTheBasicPlane", parsed(QStringLiteral("𠀀𠀁"))},
        {"PairNowhere", parsed(QStringLiteral("龘龘"))},
        {"PairWithPercent", parsed(QStringLiteral("0%"))},
        {"PairWithUnderscore", parsed(QStringLiteral("a_"))},
        {"PairOfWildcards", parsed(QStringLiteral("%_"))},
        {"PercentAlone", parsed(QStringLiteral("%"))},
        {"UnderscoreAlone", parsed(QStringLiteral("_"))},
        {"PairOfBackslashes", term(QStringLiteral("\\\\"))},
        {"PairBesideAControlCharacter", term(QString(QChar(1)) + QStringLiteral("x"))},
        {"ThreeCharacters", parsed(QStringLiteral("冰雪版"))},
        {"LatinWithAPoint", parsed(QStringLiteral("1.76"))},
        {"MixedCaseLong", parsed(QStringLiteral("mIxEd1.7"))},
        {"ShortAndLongTerms", parsed(QStringLiteral("冰雪\\1.76\\区"))},
        {"TwoPairs", parsed(QStringLiteral("合击\\通宵"))},
        {"PairAndSites", AdQuery::parse(QStringLiteral("传奇"), all.first().site, QDate::currentDate())},
        {"Empty", parsed(QString())},
    };
    // Lists every page of a search on one store and sets total from the pages; a failed page turns
    // the whole answer into the single row failed, and total stays -1 only if the first page
    // fails.
    const auto listed = [](StoreOf &store, const AdQuery &q, int &total) {
        QStringList rows;
        total = -1;
        for (int index = 1;; ++index) {
            const StoreResult<AdPage> page = store.reader.searchAds(q, index);
            if (!page.isFound())
                return QStringList{QStringLiteral("failed")};
            total = page->total;
            for (const AdRecord &ad : page->ads)
                rows << ad.gameWeb + ad.adName + ad.openTime() + ad.otherInfo;
            if (page->last)
                return rows;
        }
    };
    for (const auto &c : cases) {
        int expected = 0;
        // The in-memory reference is AdQuery::matches over every ad written. Both backends must
        // report that total, SQLite must list that many rows, and PostgreSQL must list the same
        // rows in the same order.
        for (const AdRecord &ad : all)
            expected += c.query.matches(ad) ? 1 : 0;
        int onSqlite = 0, onPostgres = 0;
        const QStringList sqliteRows = listed(sqlite, c.query, onSqlite);
        const QStringList postgresRows = listed(postgres, c.query, onPostgres);
        EXPECT_EQ(onSqlite, expected) << c.name;
        EXPECT_EQ(onPostgres, expected) << c.name;
        EXPECT_EQ(sqliteRows.size(), expected) << c.name;
        EXPECT_EQ(postgresRows, sqliteRows) << c.name;
    }
}

TEST(PostgresSearch, PairsAreLookedUpInTheirIndexAndTheLoadRebuildsIt)
{
    StoreOf postgres(Backend::Postgres);
    if (!postgres.scratch.available())
        GTEST_SKIP() << postgres.scratch.why().toStdString();
    ASSERT_TRUE(postgres.fill(DemoData(11, QDate::currentDate(), 60).ads(8), awkwardAds()));
    // With sequential scans off, a condition that the ads_pairs index can serve shows that index
    // in the plan.
    QSqlQuery plan(postgres.db.handle());
    ASSERT_TRUE(plan.exec(QStringLiteral("SET enable_seqscan = off")));
    const QString pairs = QStringLiteral("kestrel_text_pairs(a.search_text) @> ARRAY['冰雪']");
    ASSERT_TRUE(plan.exec(QStringLiteral("EXPLAIN SELECT a.id FROM ads a WHERE ") + pairs));
    QString lines;
    while (plan.next())
        lines += plan.value(0).toString() + QLatin1Char('\n');
    EXPECT_TRUE(lines.contains(QLatin1String("ads_pairs"))) << lines.toStdString();
    // The function gives every pair of a text, wherever it stands.
    ASSERT_TRUE(plan.exec(
        QStringLiteral("SELECT kestrel_text_pairs('ab冰雪 ') @> ARRAY['ab', 'b冰', '冰雪', '雪 ']")));
    ASSERT_TRUE(plan.next());
    EXPECT_TRUE(plan.value(0).toBool());
}

class SchemaTest : public ::testing::TestWithParam<Backend> {};

INSTANTIATE_TEST_SUITE_P(Backends, SchemaTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         CaseName());

TEST_P(SchemaTest, OlderSchemaIsUpgradedInPlaceWithItsAds)
{
    ScratchDatabase scratch(GetParam());
    if (!scratch.available())
        GTEST_SKIP() << scratch.why().toStdString();
    const QString path = scratch.address();
    {
        Database old;
        // Opened at schema version 1 and written with that version's writer.
        ASSERT_TRUE(old.open(path, 1));
        EXPECT_EQ(found(old.schemaVersion()), 1);
        AdWriter oldWriter(old);
        ASSERT_TRUE(oldWriter.addAds({makeAd(QStringLiteral("http://www.old.example"), QStringLiteral("站A"),
                                             QStringLiteral("霸业1.80金币版"), 0, QStringLiteral("20:00"))}));
        // Texts of that time ended in their last field.
        ASSERT_TRUE(old.exec(QStringLiteral("UPDATE ads SET search_text = rtrim(search_text)")));
    }
    Database db;
    // Reopening without a version upgrades the file in place to kSchemaVersion.
    ASSERT_TRUE(db.open(path)) << db.errorString().toStdString();
    EXPECT_EQ(found(db.schemaVersion()), Database::kSchemaVersion);
    AdReader reader(db);
    // A long term, and a short one at the very end of the old text.
    for (const QString &key : {QStringLiteral("1.80金币"), QStringLiteral("00")}) {
        EXPECT_EQ(
            found(reader.searchAds(AdQuery::parse(key, QStringLiteral("1"), QDate::currentDate()), 1)).total,
            1)
            << key.toStdString();
    }
}

TEST_P(SchemaTest, AdsLoadedAtTheVersionBeforeThePairsAreFoundByPairsAfterTheUpgrade)
{
    ScratchDatabase scratch(GetParam());
    if (!scratch.available())
        GTEST_SKIP() << scratch.why().toStdString();
    const QList<AdRecord> ads = DemoData(5, QDate::currentDate(), 30).ads(4);
    {
        Database old;
        // Version 7 is the schema these ads are loaded at; reopening upgrades the file to 8, where
        // the pairs index must also cover rows loaded before it existed.
        ASSERT_TRUE(old.open(scratch.address(), 7));
        AdWriter oldWriter(old);
        bool given = false;
        // std::exchange returns the old value of given: the first call yields the ads, and every
        // later call an empty list, which ends the load.
        ASSERT_TRUE(oldWriter.loadAds([&] { return std::exchange(given, true) ? QList<AdRecord>() : ads; }));
    }
    Database db;
    ASSERT_TRUE(db.open(scratch.address())) << db.errorString().toStdString();
    EXPECT_EQ(found(db.schemaVersion()), 8);
    AdWriter writer(db);
    const AdRecord later = makeAd(QStringLiteral("http://www.later.example"), QStringLiteral("站B"),
                                  QStringLiteral("后来的冰雪"), 0, QStringLiteral("10:00"));
    ASSERT_TRUE(writer.addAds({later}));
    AdReader reader(db);
    for (const QString &key :
         {QStringLiteral("冰雪"), QStringLiteral("传奇"), QStringLiteral("合击"), QStringLiteral("后来")}) {
        const AdQuery q = AdQuery::parse(key, QStringLiteral("1"), QDate::currentDate());
        // The reference counts the old ads and the later one; each key must match at least one ad
        // so that the check proves something.
        int expected = q.matches(later) ? 1 : 0;
        for (const AdRecord &ad : ads)
            expected += q.matches(ad) ? 1 : 0;
        EXPECT_GT(expected, 0) << key.toStdString();
        EXPECT_EQ(found(reader.searchAds(q, 1)).total, expected) << key.toStdString();
    }
    if (GetParam() == Backend::Postgres) {
        QSqlQuery query(db.handle());
        // On PostgreSQL the upgrade must leave exactly one index named ads_pairs.
        ASSERT_TRUE(
            query.exec(QStringLiteral("SELECT count(*) FROM pg_indexes WHERE indexname = 'ads_pairs'")));
        ASSERT_TRUE(query.next());
        EXPECT_EQ(query.value(0).toInt(), 1);
    }
}

TEST(DemoDataTest, GeneratedAdsAreWrittenInBatchesAndGameCountsAreBounded)
{
    QTemporaryDir dir;
    Database db;
    ASSERT_TRUE(db.open(dir.filePath(QStringLiteral("generated.sqlite"))));
    auto cache = std::make_shared<AdSearchCache>();
    AdWriter writer(db, cache);
    AdReader reader(db, cache);
    // gamesFor sizes the number of game addresses for this many ads; 45000 ads are written in more
    // than one batch.
    DemoData generated(3, QDate(2026, 12, 10), DemoData::gamesFor(45000));
    ASSERT_TRUE(generated.writeAds(writer, 45000)); // more than one batch
    EXPECT_EQ(found(reader.adCount()), 45000);
    EXPECT_EQ(generated.gameWebs().size(), 900);
    // clearAds empties both the count and the text index, so a search for a common term finds
    // nothing afterwards.
    ASSERT_TRUE(writer.clearAds());
    EXPECT_EQ(found(reader.adCount()), 0);
    EXPECT_EQ(found(reader.searchAds(
                        AdQuery::parse(QStringLiteral("传奇"), QStringLiteral("1"), QDate(2026, 12, 10)), 1))
                  .total,
              0)
        << "the text index was emptied with the ads";

    // More addresses than the names can tell apart: as many as there are.
    EXPECT_EQ(DemoData(3, QDate(2026, 12, 10), DemoData::maxGames() + 500).gameWebs().size(),
              DemoData::maxGames());
}

// The demo data written to a scratch SQLite file, as the service's --demo does.
struct FilledDemo {
    // Members are built in declaration order: the temporary directory before db opens a file in
    // it, and db before accounts, writer and reader. filled is false when opening or filling
    // fails.
    explicit FilledDemo(quint32 seed) : demo(seed, QDate::currentDate())
    {
        filled = db.open(dir.filePath(QStringLiteral("demo.sqlite"))) && demo.fill(accounts, writer);
    }
    QList<MonitoredAddress> watched() const
    {
        // Addresses watched by the demo account, or an empty list when that account does not
        // verify.
        const StoreResult<AccountRecord> account = accounts.verify(DemoData::kUser, DemoData::kPassword);
        return account ? found(accounts.addresses(account->id)) : QList<MonitoredAddress>();
    }

    QTemporaryDir dir;
    Database db;
    AccountStore accounts{db};
    std::shared_ptr<AdSearchCache> cache = std::make_shared<AdSearchCache>();
    AdWriter writer{db, cache};
    AdReader reader{db, cache};
    DemoData demo;
    bool filled = false;
};

// A demo left running for days: what its sites list for the watched
// addresses keeps changing, but more ads arriving than going must not pile up
// on them.
TEST(DemoDataTest, ALongRunningDemoChangesItsAddressesWithoutPilingAdsUp)
{
    FilledDemo filled(7);
    ASSERT_TRUE(filled.filled);
    // DemoPublishing holds what the demo's sites list, and DemoTicker moves it on through the
    // writer; each tick must give back something non-empty.
    DemoPublishing publishing(filled.demo, filled.demo.publishedAds(), filled.demo.watchedGameWebs());
    DemoTicker ticker(publishing, filled.writer);
    const QList<MonitoredAddress> watched = filled.watched();
    ASSERT_FALSE(watched.isEmpty());
    // Every ad the published sites list for one address.
    const auto listed = [&](const QString &gameWeb) {
        QList<AdRecord> out;
        for (const DemoPublishing::Site &site : publishing.sites())
            for (const AdRecord &ad : publishing.adsOf(site.record.name))
                if (ad.gameWeb == gameWeb)
                    out.append(ad);
        return out;
    };

    // Days pass while it runs: new ads open from the day of the change on.
    const QDate later = QDate::currentDate().addDays(30);
    // The calendar is pinned thirty days ahead, so new ads open from then on.
    ticker.setCalendar([later] { return later; });
    for (int turn = 0; turn < 150; ++turn)
        ASSERT_FALSE(ticker.tick().isEmpty()) << "turn " << turn;
    for (const MonitoredAddress &m : watched) {
        const qsizetype held = listed(m.url).size();
        EXPECT_GT(held, 0) << m.url.toStdString();
        // Every watched address keeps at least one ad and never more than kMostAdsPerAddress, so
        // arrivals do not pile up.
        EXPECT_LE(held, DemoData::kMostAdsPerAddress) << m.url.toStdString();
    }
    // Still changing, with new ads of the new days: the first ads opened
    // within ten days of the start.
    int fresh = 0;
    for (const AdRecord &ad : listed(watched.first().url)) {
        // Some of the first address's ads open on or after the pinned day, and none opens more
        // than two days past it.
        fresh += ad.openDay >= later;
        EXPECT_LE(ad.openDay, later.addDays(2)) << ad.searchText().toStdString();
    }
    EXPECT_GT(fresh, 0);
}

TEST(Database, CommittedWritesAreSyncedAndNewerOrForeignFilesRefused)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("db.sqlite"));
    {
        // The first Database is closed at the end of this block, before the file is opened again.
        Database db;
        ASSERT_TRUE(db.open(path));
        QSqlQuery q(db.handle());
        ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA journal_mode")) && q.next());
        // Write-ahead logging and full sync are in effect once the file is opened.
        EXPECT_EQ(q.value(0).toString(), QStringLiteral("wal"));
        ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA synchronous")) && q.next());
        EXPECT_EQ(q.value(0).toInt(), 2); // FULL
        // A user_version above what this build knows makes the next open fail, with the version
        // named in the error.
        ASSERT_TRUE(db.exec(QStringLiteral("PRAGMA user_version = 99")));
    }
    Database newer;
    EXPECT_FALSE(newer.open(path));
    EXPECT_TRUE(newer.errorString().contains(QStringLiteral("99")));

    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A text file of 4096 x characters is not a SQLite database and is refused, as is a path
    // inside a directory that does not exist.
    file.write(QByteArray(4096, 'x'));
    file.close();
    Database foreign;
    EXPECT_FALSE(foreign.open(text));
    Database nowhere;
    EXPECT_FALSE(nowhere.open(dir.filePath(QStringLiteral("missing/dir/db.sqlite"))));
}

TEST(DemoDataTest, SameSeedSameDataAndTheDemoAccountWatchesAdsOfEachKind)
{
    // The same seed and date give identical ads in the same order; another seed gives a different
    // first ad.
    DemoData first(5, QDate(2024, 12, 10));
    DemoData second(5, QDate(2024, 12, 10));
    const QList<AdRecord> a = first.ads(10);
    const QList<AdRecord> b = second.ads(10);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_GT(a.size(), 2000);
    for (qsizetype i = 0; i < a.size(); ++i)
        ASSERT_EQ(a[i].searchText(), b[i].searchText());
    EXPECT_NE(DemoData(6, QDate(2024, 12, 10)).ads(10).first().searchText(), a.first().searchText());

    FilledDemo filled(5);
    ASSERT_TRUE(filled.filled);
    const AdReader &reader = filled.reader;
    const QList<MonitoredAddress> watched = filled.watched();
    // The demo account watches five addresses covering four remind types, and each has ads listed
    // for it today.
    ASSERT_EQ(watched.size(), 5);
    QSet<QString> codes;
    for (const MonitoredAddress &m : watched) {
        codes.insert(m.remindType);
        EXPECT_FALSE(found(reader.adsForAddress(m, QDate::currentDate())).isEmpty()) << m.url.toStdString();
    }
    EXPECT_EQ(codes.size(), 4);
    EXPECT_GE(found(reader.catalogue()).size(), 10);
    // Every opening time is a mark the client's time box offers.
    const QStringList marks = {QStringLiteral("全天固顶"), QStringLiteral("通宵"),
                               QStringLiteral("通宵固顶")};
    // Each openSlot is either one of the marks or a zero-padded time from 07:00 on that ends in 0;
    // both sides are padded HH:mm, so the string comparison orders them as times.
    for (const AdRecord &ad : a)
        ASSERT_TRUE(marks.contains(ad.openSlot) ||
                    (AdKey::timeMark(ad.openSlot) == ad.openSlot && ad.openSlot >= QStringLiteral("07:00") &&
                     ad.openSlot.endsWith(QStringLiteral("0"))))
            << ad.openSlot.toStdString();
}

} // namespace
