/*
 * Tests CollectorMetrics, which follows a Collector and records each site's collections into a
 * MetricsRegistry that is rendered and parsed as Prometheus text. The collector fetches through a
 * PageFetcher that uses a CannedHttpServer as its HTTP proxy, so every page request reaches the
 * canned handler, and ads are written to a scratch SQLite database. The same clock, now, is set on
 * the collector and on the recorder, so last-success timestamps equal the test's time. The good
 * site has two list pages; every other target gets HTTP 500 until a handler is replaced.
 */
#include "service/collector/CollectorMetrics.h"

#include "service/Metrics.h"
#include "service/collector/Collector.h"
#include "service/collector/PageFetcher.h"
#include "service/collector/SiteDefinition.h"
#include "service/store/AdWriter.h"
#include "service/store/Database.h"
#include "tests/support/CannedHttpServer.h"
#include "tests/support/PrometheusText.h"
#include "tests/support/ScratchDatabase.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

const QString kGood = QStringLiteral("星河开服网");
// The broken site's name contains double quotes, so its label must come back unchanged from render
// and parse to be found.
const QString kBroken = QStringLiteral("坏站 \"b\"");

// Both sites use the same row and field paths. Only the good one has two pages.
const QByteArray kSites = R"({"sites": [
  {"name": "星河开服网", "pages": ["http://www.xinghe.example/", "http://www.xinghe.example/2.html"],
   "rows": "//div[@class='item']", "follow": false,
   "fields": {"adName": "span[@class='name']", "gameWeb": "a/@href", "ip": "span[@class='ip']",
              "openTime": "span[@class='time']", "otherInfo": "span[@class='note']"}},
  {"name": "坏站 \"b\"", "pages": ["http://www.broken.example/"], "rows": "//div[@class='item']",
   "follow": false,
   "fields": {"adName": "span[@class='name']", "gameWeb": "a/@href", "ip": "span[@class='ip']",
              "openTime": "span[@class='time']", "otherInfo": "span[@class='note']"}}
]})";

// Builds a list page with ads numbered from `from`. For example, listPage(2, 0) gives items 0 and
// 1, each with its own game URL.
QByteArray listPage(int ads, int from)
{
    QByteArray body = "<html><head><meta charset=\"utf-8\"></head><body>";
    for (int i = from; i < from + ads; ++i)
        body += "<div class=\"item\"><span class=\"name\">雷霆" + QByteArray::number(i) +
                "区</span><a href=\"http://www.game" + QByteArray::number(i) +
                ".example/\">进入</a><span class=\"ip\">一区</span><span class=\"time\">19:30</span>"
                "<span class=\"note\">x</span></div>";
    return body + "</body></html>";
}

// Wraps body in a raw HTTP response with a Content-Length matching its size. The two false flags
// are passed on as they stand.
CannedHttpServer::Reply page(int status, const QByteArray &body)
{
    return {"HTTP/1.1 " + QByteArray::number(status) +
                " X\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                QByteArray::number(body.size()) + "\r\n\r\n" + body,
            false, false};
}

// A collector over a scratch database whose pages come from a canned server
// acting as the HTTP proxy, each collection recorded by CollectorMetrics.
class CollectorMetricsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(db.open(scratch.address())) << db.errorString().toStdString();
        const SiteDefinitions loaded = SiteDefinitions::parse(kSites, QStringLiteral("sites.json"));
        ASSERT_TRUE(loaded.loaded()) << loaded.error.toStdString();
        sites = loaded.sites;
        collector.setClock([this] { return now; });
        recorder.setClock([this] { return now; });
        recorder.follow(collector);
    }

    // Collects every site once; false when the round did not end.
    bool collectOnce()
    {
        bool done = false;
        // done is set only by the completion callback. WaitUntil polls it with a limit of 30000.
        collector.collectOnce(sites, [&](const QList<SiteOutcome> &) { done = true; });
        return WaitUntil([&] { return done; }, 30000);
    }

    ParsedMetrics metrics() const { return parsePrometheusText(registry.render()); }

    static QMap<QString, QString> site(const QString &name) { return {{QStringLiteral("site"), name}}; }

    ScratchDatabase scratch{Backend::Sqlite};
    Database db;
    AdWriter writer{db};
    // Read by the canned handler through load() and changed by the test between rounds, to vary
    // the good site's second page.
    std::atomic<int> secondPageAds{3};
    // The good site's first page always lists 2 ads (items 0 and 1). Its second page lists
    // secondPageAds ads from item 100. Every other target, the broken site included, gets 500.
    CannedHttpServer pages{[this](const QByteArray &target) {
        if (target == "http://www.xinghe.example/")
            return page(200, listPage(2, 0));
        if (target == "http://www.xinghe.example/2.html")
            return page(200, listPage(secondPageAds.load(), 100));
        return page(500, "down");
    }};
    // Through the proxy, the handler sees each page as its absolute URL, which is what the target
    // comparisons above rely on.
    PageFetcher fetcher{FetchLimits{},
                        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), pages.port())};
    Collector collector{fetcher, writer};
    MetricsRegistry registry;
    CollectorMetrics recorder{registry};
    QDateTime now = QDateTime::fromSecsSinceEpoch(1733990400);
    QList<SiteDefinition> sites;
};

// First round: the good site fetches 2 pages with 2 + 3 = 5 ads, while the broken site has no
// success, 1 failure and no pages. Second round, 600 seconds later, with secondPageAds = 1: 2 + 1
// = 3 ads, 4 pages in total, and 2 failures for the broken site.
TEST_F(CollectorMetricsTest, EachSiteShowsItsLastGoodCollectionFailuresPagesAndAds)
{
    ASSERT_TRUE(collectOnce());
    ParsedMetrics first = metrics();
    ASSERT_TRUE(first.ok()) << first.error.toStdString();
    EXPECT_EQ(first.value(QStringLiteral("kestrel_collector_last_success_timestamp_seconds"), site(kGood)),
              1733990400);
    EXPECT_EQ(first.value(QStringLiteral("kestrel_collector_failures_in_row"), site(kGood)), 0);
    EXPECT_EQ(first.value(QStringLiteral("kestrel_collector_pages_fetched_total"), site(kGood)), 2);
    EXPECT_EQ(first.value(QStringLiteral("kestrel_collector_ads"), site(kGood)), 5);
    // Never collected well: no time yet, one failure, no page came.
    EXPECT_EQ(first.value(QStringLiteral("kestrel_collector_last_success_timestamp_seconds"), site(kBroken)),
              0);
    EXPECT_EQ(first.value(QStringLiteral("kestrel_collector_failures_in_row"), site(kBroken)), 1);
    EXPECT_EQ(first.value(QStringLiteral("kestrel_collector_pages_fetched_total"), site(kBroken)), 0);
    EXPECT_EQ(first.value(QStringLiteral("kestrel_collector_ads"), site(kBroken)), 0);

    // A later round: the good site lists fewer ads, the broken one fails again.
    now = now.addSecs(600);
    secondPageAds = 1;
    ASSERT_TRUE(collectOnce());
    ParsedMetrics second = metrics();
    ASSERT_TRUE(second.ok()) << second.error.toStdString();
    EXPECT_EQ(second.value(QStringLiteral("kestrel_collector_last_success_timestamp_seconds"), site(kGood)),
              1733990400 + 600);
    EXPECT_EQ(second.value(QStringLiteral("kestrel_collector_pages_fetched_total"), site(kGood)), 4);
    EXPECT_EQ(second.value(QStringLiteral("kestrel_collector_ads"), site(kGood)), 3);
    EXPECT_EQ(second.value(QStringLiteral("kestrel_collector_failures_in_row"), site(kBroken)), 2);
    auto collections = [&](const QString &name, const char *result) {
        QMap<QString, QString> labels = site(name);
        labels.insert(QStringLiteral("result"), QLatin1String(result));
        return second.value(QStringLiteral("kestrel_collector_collections_total"), labels);
    };
    EXPECT_EQ(collections(kGood, "ok"), 2);
    EXPECT_EQ(collections(kBroken, "failed"), 2);
    // A result that never happened has no series at all, so the lookup gives nullopt rather than
    // 0.
    EXPECT_EQ(collections(kBroken, "ok"), std::nullopt);
}

TEST_F(CollectorMetricsTest, ASiteThatRecoversHasNoFailuresLeftAndKeepsItsAdsThroughFailures)
{
    ASSERT_TRUE(collectOnce());
    // The good site's second page fails: its ads stay as they were, and so
    // does the time of its last good collection.
    pages.setHandler([](const QByteArray &target) {
        return target == "http://www.xinghe.example/" ? page(200, listPage(2, 0)) : page(503, "busy");
    });
    const QDateTime firstGood = now;
    now = now.addSecs(60);
    ASSERT_TRUE(collectOnce());
    ParsedMetrics failing = metrics();
    ASSERT_TRUE(failing.ok()) << failing.error.toStdString();
    EXPECT_EQ(failing.value(QStringLiteral("kestrel_collector_failures_in_row"), site(kGood)), 1);
    EXPECT_EQ(failing.value(QStringLiteral("kestrel_collector_ads"), site(kGood)), 5);
    EXPECT_EQ(failing.value(QStringLiteral("kestrel_collector_last_success_timestamp_seconds"), site(kGood)),
              firstGood.toSecsSinceEpoch());
    // The first page came before the second failed.
    EXPECT_EQ(failing.value(QStringLiteral("kestrel_collector_pages_fetched_total"), site(kGood)), 3);

    pages.setHandler([](const QByteArray &target) {
        // Every target now answers 200 with one ad. The good site's item numbers come from its URL
        // length, which differs between its two pages, so the two ads differ. The broken site gets
        // item 900.
        return target.startsWith("http://www.xinghe.example/") ? page(200, listPage(1, target.size()))
                                                               : page(200, listPage(1, 900));
    });
    now = now.addSecs(60);
    ASSERT_TRUE(collectOnce());
    ParsedMetrics recovered = metrics();
    ASSERT_TRUE(recovered.ok()) << recovered.error.toStdString();
    // One good round clears each site's failure run. The broken site gets its first success time
    // and its 1 ad.
    EXPECT_EQ(recovered.value(QStringLiteral("kestrel_collector_failures_in_row"), site(kGood)), 0);
    EXPECT_EQ(recovered.value(QStringLiteral("kestrel_collector_failures_in_row"), site(kBroken)), 0);
    EXPECT_EQ(
        recovered.value(QStringLiteral("kestrel_collector_last_success_timestamp_seconds"), site(kBroken)),
        now.toSecsSinceEpoch());
    EXPECT_EQ(recovered.value(QStringLiteral("kestrel_collector_ads"), site(kBroken)), 1);
}

} // namespace
