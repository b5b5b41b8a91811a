/*
 * Drives readPage over saved HTML pages with site definitions loaded from sites.json and checks
 * what SiteCollection gathers: ads, skipped rows with their reasons, per-page row counts and
 * failures. The fixture loads the definitions for each test; collect pairs each named file with
 * the site's pages in order, reads it against a fixed day and adds each PageReading to one
 * collection. Ads are compared through cells(), and on a mismatch the whole list is printed
 * through shown() so the difference is visible.
 */
#include "service/collector/SiteCollection.h"
#include "service/collector/SiteDefinition.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// The fixed collection day, so the day-less and relative opening times in the pages come out as
// 12月10日 or 12月11日.
const QDate kDay(2026, 12, 10);

// Reads a page from the KESTREL_COLLECTOR_PAGES directory; a file that cannot be opened gives an
// empty body, which the last test shows reads as a page with no rows rather than an error.
QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(KESTREL_COLLECTOR_PAGES "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One ad as the dry run shows it: the six fields and the count.
QStringList cells(const CollectedAd &ad)
{
    return {ad.adName,
            ad.gameWeb,
            ad.ip,
            ad.open.text(),
            ad.otherInfo,
            ad.advertisingWeb,
            QString::number(ad.adCount)};
}

// One line per ad, cells joined by " | ", for gtest failure messages.
std::string shown(const QList<CollectedAd> &ads)
{
    QString out;
    for (const CollectedAd &ad : ads)
        out += cells(ad).join(QStringLiteral(" | ")) + QLatin1Char('\n');
    return out.toStdString();
}

class ReadPageTest : public testing::Test {
protected:
    void SetUp() override
    {
        // ASSERT in SetUp ends the test before its body runs, so site() never looks in definitions
        // that failed to load.
        defs = SiteDefinitions::load(QStringLiteral(KESTREL_COLLECTOR_PAGES "/sites.json"));
        ASSERT_TRUE(defs.loaded()) << defs.error.toStdString();
    }
    // Dereferences the lookup directly, so the name must be one sites.json defines.
    const SiteDefinition &site(const QString &name) const { return *defs.find(name); }
    // Each page of the site read from its fixture, as one collection.
    SiteCollection collect(const QString &name, const QList<const char *> &files,
                           const QByteArray &contentType = "text/html")
    {
        SiteCollection collection;
        const SiteDefinition &s = site(name);
        // File i is read as the site's page i, so a test may not name more files than the site has
        // pages.
        for (qsizetype i = 0; i < files.size(); ++i)
            collection.add(readPage(s, FetchedPage{s.pages[i], contentType, fixture(files[i])}, kDay));
        return collection;
    }

    SiteDefinitions defs;
};

TEST_F(ReadPageTest, GbkTableWithTheCharsetOnlyInMeta)
{
    const SiteCollection c = collect(QStringLiteral("星河开服网"), {"gbk_table.html"});
    ASSERT_TRUE(c.ok()) << c.failure.toStdString();
    ASSERT_EQ(c.pages.size(), 1);
    // Worked count: four ads, the first listed twice, plus two skipped rows make 2 + 1 + 1 + 1 + 2
    // = 7 rows.
    EXPECT_EQ(c.pages[0].rows, 7) << "the heading row has no td";
    const QString site = QStringLiteral("www.xinghe.example");
    const QList<QStringList> expected = {
        {QStringLiteral("雷霆1.76复古"), QStringLiteral("http://www.leiting.example"),
         QStringLiteral("双线一区"), QStringLiteral("12月10日/19:30"), QStringLiteral("今日新开 & 独家首发"),
         site, QStringLiteral("2")},
        {QStringLiteral("风云1.80 合击"), QStringLiteral("http://www.xinghe.example/go.php?id=17"),
         QStringLiteral("电信一区"), QStringLiteral("12月10日/20:30"), QStringLiteral("装备全靠打"), site,
         QStringLiteral("1")},
        {QStringLiteral("传奇1.85金币版"), QStringLiteral("http://www.chuanqi.example"),
         QStringLiteral("三区"), QStringLiteral("12月10日/21:30"), QStringLiteral("长久稳定"), site,
         QStringLiteral("1")},
        {QStringLiteral("通宵1.70迷失"), QStringLiteral("http://www.tongxiao.example"),
         QStringLiteral("四区"), QStringLiteral("12月11日/通宵固顶"), QStringLiteral("万人攻沙"), site,
         QStringLiteral("1")},
    };
    ASSERT_EQ(c.ads.size(), expected.size()) << shown(c.ads);
    for (qsizetype i = 0; i < expected.size(); ++i)
        EXPECT_EQ(cells(c.ads[i]), expected[i]) << shown(c.ads);

    // Skipped rows keep their row number and the fields they gave, and each reason quotes the
    // value that was refused.
    ASSERT_EQ(c.skipped.size(), 2);
    EXPECT_EQ(c.skipped[0].row, 5);
    EXPECT_EQ(c.skipped[0].fields.adName, QStringLiteral("广告位招租"));
    EXPECT_EQ(c.skipped[0].reason,
              QStringLiteral("game address \"javascript:void(0)\" is not an http(s) address"));
    EXPECT_EQ(c.skipped[1].row, 6);
    EXPECT_EQ(c.skipped[1].reason, QStringLiteral("opening time \"即将开放\" is not understood"));
}

TEST_F(ReadPageTest, Utf8ListOfDivs)
{
    const SiteCollection c = collect(QStringLiteral("找服网"), {"utf8_divs.html"});
    ASSERT_TRUE(c.ok()) << c.failure.toStdString();
    const QString site = QStringLiteral("www.zhaofu.example");
    const QList<QStringList> expected = {
        {QStringLiteral("神器1.76单职业"), QStringLiteral("https://www.shenqi.example/index.html"),
         QStringLiteral("网通一区"), QStringLiteral("12月10日/23:30"), QStringLiteral("元宝回收"), site,
         QStringLiteral("1")},
        {QStringLiteral("冰雪1.80"), QStringLiteral("http://www.bingxue.example"), QStringLiteral("冰雪一区"),
         QStringLiteral("12月10日/19:00"), QStringLiteral("绿色耐玩"), site, QStringLiteral("1")},
        {QStringLiteral("凌晨开区"), QStringLiteral("http://www.lingchen.example"), QStringLiteral("五区"),
         QStringLiteral("12月11日/通宵"), QStringLiteral("通宵"), site, QStringLiteral("1")},
    };
    ASSERT_EQ(c.ads.size(), expected.size()) << shown(c.ads);
    for (qsizetype i = 0; i < expected.size(); ++i)
        EXPECT_EQ(cells(c.ads[i]), expected[i]) << shown(c.ads);
    ASSERT_EQ(c.skipped.size(), 1);
    EXPECT_EQ(c.skipped[0].reason, QStringLiteral("no game address"));
    EXPECT_EQ(c.skipped[0].fields.openTime, QStringLiteral("19:30")) << "a skipped row keeps what it gave";
}

TEST_F(ReadPageTest, ATableOverTwoPagesIsOneListWithCounts)
{
    // Four rows across two pages collapse to three ads: the address written with and without a
    // trailing slash counts as one ad with adCount 2.
    const SiteCollection c = collect(QStringLiteral("合击开服表"), {"table_page1.html", "table_page2.html"});
    ASSERT_TRUE(c.ok()) << c.failure.toStdString();
    ASSERT_EQ(c.pages.size(), 2);
    EXPECT_EQ(c.pages[0].rows + c.pages[1].rows, 4);
    ASSERT_EQ(c.ads.size(), 3) << shown(c.ads);
    EXPECT_EQ(c.ads[0].gameWeb, QStringLiteral("http://www.heji.example"));
    EXPECT_EQ(c.ads[0].adCount, 2) << "listed on both pages, once with a trailing slash";
    EXPECT_EQ(c.ads[1].open.text(), QStringLiteral("12月10日/全天固顶"));
    EXPECT_EQ(c.ads[2].open.text(), QStringLiteral("12月10日/07:00"));
}

TEST_F(ReadPageTest, BrokenMarkupIsMended)
{
    // Markup that does not nest properly still yields three ads in page order, the first name
    // keeping its & as text.
    const SiteCollection c = collect(QStringLiteral("破损页"), {"broken.html"});
    ASSERT_TRUE(c.ok()) << c.failure.toStdString();
    const QList<QStringList> expected = {
        {QStringLiteral("一号&服"), QStringLiteral("http://www.one.example"), QStringLiteral("一区"),
         QStringLiteral("12月10日/19:30"), QStringLiteral("中中变"), QStringLiteral("www.posun.example"),
         QStringLiteral("1")},
        // A tracking link is the ad's game address as it stands; where it leads is for the redirects.
        {QStringLiteral("二号服"),
         QStringLiteral("http://www.posun.example/r.php?u=http%3A%2F%2Fwww.two.example%2F&src=xinghe"),
         QStringLiteral("二区"), QStringLiteral("12月10日/20:00"), QStringLiteral("追踪链接"),
         QStringLiteral("www.posun.example"), QStringLiteral("1")},
        {QStringLiteral("三号服"), QStringLiteral("http://www.three.example"), QStringLiteral("三区"),
         QStringLiteral("12月10日/21:00"), QStringLiteral("嵌套表格"), QStringLiteral("www.posun.example"),
         QStringLiteral("1")},
    };
    ASSERT_EQ(c.ads.size(), expected.size()) << shown(c.ads);
    for (qsizetype i = 0; i < expected.size(); ++i)
        EXPECT_EQ(cells(c.ads[i]), expected[i]) << shown(c.ads);
}

TEST_F(ReadPageTest, APageThatDoesNotDecodeFailsTheCollection)
{
    // The page is GBK but the content type claims UTF-8, so decoding fails and the collection's
    // failure starts with the page address.
    SiteCollection c = collect(QStringLiteral("星河开服网"), {"gbk_table.html"}, "text/html; charset=utf-8");
    EXPECT_FALSE(c.ok());
    EXPECT_TRUE(
        c.failure.startsWith(QStringLiteral("http://www.xinghe.example/: the body does not decode as UTF-8")))
        << c.failure.toStdString();
}

TEST_F(ReadPageTest, RowsThatAreNotElementsFailThePage)
{
    SiteDefinition s = site(QStringLiteral("找服网"));
    QString error;
    // count(//div) compiles but gives a number rather than nodes, which readPage reports as a page
    // failure; the compile error text is not checked.
    s.rows = XPath::compile(QStringLiteral("count(//div)"), &error);
    const PageReading reading = readPage(s, FetchedPage{s.pages[0], "", fixture("utf8_divs.html")}, kDay);
    EXPECT_FALSE(reading.ok());
    EXPECT_EQ(reading.failure, QStringLiteral("\"rows\" gives no elements"));
}

TEST_F(ReadPageTest, AnEmptyOrRowlessPageGivesNoRows)
{
    const SiteDefinition &s = site(QStringLiteral("找服网"));
    // Both an empty body and a page with no matching rows read as ok with zero rows: no rows is
    // not a failure.
    for (const QByteArray &body : {QByteArray(), QByteArray("<html><body><p>closed</p></body></html>")}) {
        const PageReading reading = readPage(s, FetchedPage{s.pages[0], "", body}, kDay);
        EXPECT_TRUE(reading.ok()) << reading.failure.toStdString();
        EXPECT_EQ(reading.rows, 0);
    }
}

} // namespace
