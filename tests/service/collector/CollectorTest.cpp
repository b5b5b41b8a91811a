#include "service/collector/Collector.h"

#include "base/ThreadHandoff.h"
#include "service/ServiceLog.h"
#include "service/collector/CollectorThread.h"
#include "service/collector/PageFetcher.h"
#include "service/collector/RedirectRecorder.h"
#include "service/collector/SiteDefinition.h"
#include "service/store/AdWriter.h"
#include "service/store/Database.h"
#include "service/store/SiteLeases.h"
#include "tests/support/CannedHttpServer.h"
#include "tests/support/CaseName.h"
#include "tests/support/ScratchDatabase.h"
#include "tests/support/WaitUntil.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QTcpServer>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

// Texts in failures as text, not as bytes.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

const QByteArray kFirstPage = "http://www.kf.example/";
const QByteArray kSecondPage = "http://www.kf.example/list_2.html";

// One row of a list page: a game of the given number opening on 12月10日.
struct Row {
    int game;
    QString name;
    QString time = QStringLiteral("12月10日/19:30");
};

QByteArray page(const QList<Row> &rows)
{
    QString html = QStringLiteral("<html><head><meta charset=\"utf-8\"></head><body><table id=\"kf\">"
                                  "<tr><th>名称</th><th>线路</th><th>时间</th></tr>");
    for (const Row &row : rows)
        html += QStringLiteral("<tr><td><a href=\"http://game-%1.example/\">%2</a></td><td>双线</td>"
                               "<td>%3</td><td>新开</td></tr>")
                    .arg(row.game)
                    .arg(row.name, row.time);
    return (html + QStringLiteral("</table></body></html>")).toUtf8();
}

// Milliseconds of a steady clock, comparable between the servers of a test.
qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

CannedHttpServer::Reply answer(int status, const QByteArray &body, const QByteArray &headers = {})
{
    return {"HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: text/html\r\n" + headers +
                "Connection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body,
            false, false};
}

// The publishing site as an HTTP proxy sees it: pages by address, each
// answered as set, an ETag honoured when the page has one.
class SiteServer {
public:
    SiteServer()
    {
        server.setHeadHandler([this](const QByteArray &target, const QByteArray &head) {
            std::lock_guard guard(mutex);
            arrivals[target].append(steadyMs());
            const auto found = pages.find(target);
            if (found == pages.end())
                return answer(404, "no such page");
            const Served &served = found->second;
            if (!served.etag.isEmpty() && head.contains("If-None-Match: " + served.etag)) {
                ++notModifiedAnswers;
                return CannedHttpServer::Reply{"HTTP/1.1 304 Not Modified\r\nETag: " + served.etag +
                                                   "\r\nConnection: close\r\n\r\n",
                                               false, false};
            }
            return served.reply;
        });
    }

    void set(const QByteArray &url, CannedHttpServer::Reply reply, const QByteArray &etag = {})
    {
        std::lock_guard guard(mutex);
        pages[url] = Served{std::move(reply), etag};
    }
    void set(const QByteArray &url, const QList<Row> &rows) { set(url, answer(200, page(rows))); }
    // Request targets in arrival order.
    QList<QByteArray> targets() const { return server.targets(); }
    // When each request for the page came (steadyMs()), in order.
    QList<qint64> arrivalsOf(const QByteArray &url) const
    {
        std::lock_guard guard(mutex);
        const auto found = arrivals.find(url);
        return found == arrivals.end() ? QList<qint64>() : found->second;
    }
    int notModified() const
    {
        std::lock_guard guard(mutex);
        return notModifiedAnswers;
    }
    QNetworkProxy proxy() const
    {
        return {QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server.port()};
    }

private:
    struct Served {
        CannedHttpServer::Reply reply;
        QByteArray etag;
    };
    mutable std::mutex mutex;
    std::map<QByteArray, Served> pages;
    std::map<QByteArray, QList<qint64>> arrivals;
    int notModifiedAnswers = 0;
    CannedHttpServer server{[](const QByteArray &) { return answer(500, "not set up"); }};
};

SiteDefinition siteWithPages(const QStringList &pages)
{
    QString list;
    for (const QString &p : pages)
        list += (list.isEmpty() ? QString() : QStringLiteral(",")) + QLatin1Char('"') + p + QLatin1Char('"');
    const QString json = QStringLiteral(R"({"sites": [{"name": "开服站", "pages": [%1], "every": 60,
        "rows": "//table[@id='kf']//tr[td]",
        "fields": {"adName": "td[1]", "gameWeb": "td[1]//a/@href", "ip": "td[2]",
                   "openTime": "td[3]", "otherInfo": "td[4]"}}]})")
                             .arg(list);
    const SiteDefinitions loaded = SiteDefinitions::parse(json.toUtf8(), QStringLiteral("test.json"));
    EXPECT_TRUE(loaded.loaded()) << loaded.error.toStdString();
    return loaded.sites.value(0);
}

// What the store holds of the site: its ads by id, its history, its
// catalogue row.
struct StoreView {
    std::map<qint64, QString> ads; // id -> "web name count"
    QStringList history;
    QString catalogue;
    bool operator==(const StoreView &) const = default;
};

void PrintTo(const StoreView &view, std::ostream *out)
{
    for (const auto &[id, ad] : view.ads)
        *out << id << ": " << ad.toStdString() << "; ";
    *out << "history: " << view.history.join(QStringLiteral("; ")).toStdString()
         << "; catalogue: " << view.catalogue.toStdString();
}

class CollectorTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        if (!scratch.available())
            GTEST_SKIP() << scratch.why().toStdString();
        ASSERT_TRUE(db.open(scratch.address())) << db.errorString().toStdString();
        ServiceLog::setSink([this](const QString &line) { logged.append(line); });
        collector.setClock([this] { return now; });
    }
    void TearDown() override { ServiceLog::setSink(nullptr); }

    SiteOutcome collect(Collector &with, const SiteDefinition &definition)
    {
        std::optional<SiteOutcome> outcome;
        with.collectOnce({definition}, [&](const QList<SiteOutcome> &all) { outcome = all.value(0); });
        EXPECT_TRUE(WaitUntil([&] { return outcome.has_value(); }, 30000));
        return outcome.value_or(SiteOutcome{QStringLiteral("?"), QStringLiteral("no outcome")});
    }
    SiteOutcome collect(const SiteDefinition &definition) { return collect(collector, definition); }

    StoreView view() const
    {
        StoreView v;
        QSqlQuery q(db.handle());
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT id, game_web, ad_name, ad_count FROM ads ORDER BY id")));
        while (q.next())
            v.ads[q.value(0).toLongLong()] = QStringLiteral("%1 %2 %3")
                                                 .arg(q.value(1).toString(), q.value(2).toString())
                                                 .arg(q.value(3).toInt());
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT game_web, site, open_time FROM his_ads ORDER BY id")));
        while (q.next())
            v.history.append(q.value(0).toString() + QLatin1Char(' ') + q.value(1).toString() +
                             QLatin1Char(' ') + q.value(2).toString());
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT name, domain, update_time, size_real FROM sites")));
        while (q.next())
            v.catalogue += QStringLiteral("%1 %2 %3 %4;")
                               .arg(q.value(0).toString(), q.value(1).toString())
                               .arg(q.value(2).toLongLong())
                               .arg(q.value(3).toInt());
        return v;
    }

    qint64 idOf(const QString &gameWeb) const
    {
        for (const auto &[id, ad] : view().ads)
            if (ad.startsWith(gameWeb + QLatin1Char(' ')))
                return id;
        return -1;
    }

    ScratchDatabase scratch{GetParam()};
    Database db;
    AdWriter writer{db};
    SiteServer site;
    FetchLimits limits{2000, 1500, 64 * 1024, 5};
    PageFetcher fetcher{limits, site.proxy()};
    Collector collector{fetcher, writer};
    QDateTime now{QDate(2026, 12, 10), QTime(12, 0)};
    QStringList logged;
};

INSTANTIATE_TEST_SUITE_P(Backends, CollectorTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         CaseName());

TEST_P(CollectorTest, NewAdsComeGoneOnesLeaveForTheHistoryAndTheRestKeepTheirIds)
{
    const SiteDefinition definition = siteWithPages({QString::fromLatin1(kFirstPage)});
    QSignalSpy changed(&collector, &Collector::adsChanged);
    QSignalSpy newAddresses(&collector, &Collector::newGameAddresses);
    // Game 1 listed twice at one time is one ad listed twice.
    site.set(kFirstPage, {{1, QStringLiteral("一服")},
                          {1, QStringLiteral("一服")},
                          {2, QStringLiteral("二服")},
                          {3, QStringLiteral("三服")}});
    SiteOutcome first = collect(definition);
    ASSERT_TRUE(first.ok()) << first.failure.toStdString();
    EXPECT_EQ(first.summary(), QStringLiteral("开服站: 4 rows, 3 ads, 3 new, 0 gone"));
    StoreView before = view();
    EXPECT_EQ(before.ads.size(), 3u);
    EXPECT_TRUE(before.history.isEmpty());
    EXPECT_EQ(before.catalogue, QStringLiteral("开服站 www.kf.example %1 3;").arg(now.toSecsSinceEpoch()));
    EXPECT_EQ(idOf(QStringLiteral("http://game-1.example")) > 0, true);
    EXPECT_TRUE(before.ads.begin()->second.endsWith(QStringLiteral(" 2"))) << "game 1 listed twice";
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toStringList(),
              (QStringList{QStringLiteral("http://game-1.example"), QStringLiteral("http://game-2.example"),
                           QStringLiteral("http://game-3.example")}));
    ASSERT_EQ(newAddresses.size(), 1);

    // Game 2 is gone, game 3 has another name, game 4 is new.
    const qint64 one = idOf(QStringLiteral("http://game-1.example"));
    const qint64 three = idOf(QStringLiteral("http://game-3.example"));
    now = now.addSecs(60);
    site.set(kFirstPage, {{1, QStringLiteral("一服")},
                          {1, QStringLiteral("一服")},
                          {3, QStringLiteral("三服改")},
                          {4, QStringLiteral("四服")}});
    const SiteOutcome second = collect(definition);
    ASSERT_TRUE(second.ok()) << second.failure.toStdString();
    EXPECT_EQ(second.summary(), QStringLiteral("开服站: 4 rows, 3 ads, 1 new, 1 gone"));
    EXPECT_EQ(idOf(QStringLiteral("http://game-1.example")), one);
    EXPECT_EQ(idOf(QStringLiteral("http://game-3.example")), three);
    const StoreView after = view();
    EXPECT_EQ(after.ads.at(three), QStringLiteral("http://game-3.example 三服改 1"));
    EXPECT_EQ(after.history, QStringList{QStringLiteral("http://game-2.example 开服站 12月10日/19:30")});
    EXPECT_EQ(after.catalogue, QStringLiteral("开服站 www.kf.example %1 3;").arg(now.toSecsSinceEpoch()));
    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(changed[1][0].toStringList(),
              (QStringList{QStringLiteral("http://game-2.example"), QStringLiteral("http://game-3.example"),
                           QStringLiteral("http://game-4.example")}));
    ASSERT_EQ(newAddresses.size(), 2);
    EXPECT_EQ(newAddresses[1][0].toStringList(), QStringList{QStringLiteral("http://game-4.example")});

    // The same page again changes no ad and tells no one.
    const SiteOutcome third = collect(definition);
    EXPECT_EQ(third.summary(), QStringLiteral("开服站: 4 rows, 3 ads, 0 new, 0 gone"));
    EXPECT_EQ(changed.size(), 2);
    EXPECT_EQ(view().ads, after.ads);
}

TEST_P(CollectorTest, AFailedCollectionChangesNothingAndIsLoggedOnceUntilItRecovers)
{
    const SiteDefinition definition =
        siteWithPages({QString::fromLatin1(kFirstPage), QString::fromLatin1(kSecondPage)});
    const QList<Row> firstRows = {{1, QStringLiteral("一服")}, {2, QStringLiteral("二服")}};
    const QList<Row> secondRows = {{3, QStringLiteral("三服")}};

    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 closedPort = closed.serverPort();
    closed.close();

    const struct {
        const char *name;
        std::function<void()> breakIt;
        QString failure;
        bool refused = false; // through a proxy that is not there
    } cases[] = {
        {"ServerError", [&] { site.set(kSecondPage, answer(500, "oops")); }, QStringLiteral("HTTP 500")},
        {"TooBusy", [&] { site.set(kSecondPage, answer(503, "busy", "Retry-After: 120\r\n")); },
         QStringLiteral("HTTP 503")},
        {"NoAnswer", [&] { site.set(kSecondPage, CannedHttpServer::silent()); },
         QStringLiteral("no complete page within 1.5 s")},
        {"TooLarge", [&] { site.set(kSecondPage, answer(200, QByteArray(100 * 1024, 'x'))); },
         QStringLiteral("larger than 65536 bytes")},
        {"DoesNotDecode",
         [&] {
             site.set(kSecondPage, answer(200, "<meta charset=\"utf-8\"><table id=\"kf\"><tr><td>" +
                                                   QByteArray(200, '\xff') + "</td></tr></table>"));
         },
         QStringLiteral("the body does not decode as UTF-8")},
        {"RowsVanish", [&] { site.set(kSecondPage, QList<Row>{}); },
         QStringLiteral("no rows found where the last collection found 1")},
        {"ConnectionRefused", [] {}, QStringLiteral("refused"), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        site.set(kFirstPage, firstRows);
        site.set(kSecondPage, secondRows);
        Collector fresh(fetcher, writer);
        fresh.setClock([this] { return now; });
        ASSERT_TRUE(collect(fresh, definition).ok());
        const StoreView good = view();
        logged.clear();

        c.breakIt();
        now = now.addSecs(60);
        PageFetcher nowhere(limits,
                            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), closedPort));
        Collector refusedOne(nowhere, writer);
        refusedOne.setClock([this] { return now; });
        Collector &failing = c.refused ? refusedOne : fresh;
        QSignalSpy changed(&failing, &Collector::adsChanged);
        const SiteOutcome outcome = collect(failing, definition);
        EXPECT_FALSE(outcome.ok());
        EXPECT_TRUE(outcome.failure.contains(c.failure)) << outcome.failure.toStdString();
        EXPECT_EQ(view(), good) << "a failed collection changed the store";
        EXPECT_TRUE(changed.isEmpty());
        const SiteOutcome again = collect(failing, definition);
        EXPECT_FALSE(again.ok());
        EXPECT_EQ(failing.failuresInRow(definition.name), 2);
        EXPECT_EQ(logged.filter(QStringLiteral("collection failing")).size(), 1)
            << logged.join(u'\n').toStdString();

        if (c.refused)
            continue;
        site.set(kSecondPage, secondRows);
        ASSERT_TRUE(collect(fresh, definition).ok());
        EXPECT_EQ(fresh.failuresInRow(definition.name), 0);
        EXPECT_EQ(logged.filter(QStringLiteral("collected again after 2 failed tries")).size(), 1)
            << logged.join(u'\n').toStdString();
    }
}

TEST_P(CollectorTest, APageThatStaysEmptyIsBelievedTheThirdTime)
{
    const SiteDefinition definition = siteWithPages({QString::fromLatin1(kFirstPage)});
    site.set(kFirstPage, {{1, QStringLiteral("一服")}});
    ASSERT_TRUE(collect(definition).ok());
    site.set(kFirstPage, QList<Row>{});
    EXPECT_FALSE(collect(definition).ok());
    EXPECT_FALSE(collect(definition).ok());
    EXPECT_EQ(view().ads.size(), 1u);
    const SiteOutcome third = collect(definition);
    EXPECT_TRUE(third.ok()) << third.failure.toStdString();
    EXPECT_TRUE(view().ads.empty());
    EXPECT_EQ(view().history.size(), 1);
}

TEST_P(CollectorTest, AnUnchangedPageIsAskedForConditionallyAndStillCountsAsCollected)
{
    const SiteDefinition definition = siteWithPages({QString::fromLatin1(kFirstPage)});
    site.set(
        kFirstPage,
        answer(200, page({{1, QStringLiteral("一服")}, {2, QStringLiteral("二服")}}), "ETag: \"v1\"\r\n"),
        "\"v1\"");
    ASSERT_TRUE(collect(definition).ok());
    const StoreView first = view();
    now = now.addSecs(300);
    QSignalSpy changed(&collector, &Collector::adsChanged);
    const SiteOutcome second = collect(definition);
    ASSERT_TRUE(second.ok()) << second.failure.toStdString();
    EXPECT_EQ(site.notModified(), 1);
    EXPECT_TRUE(second.unchanged);
    EXPECT_EQ(second.ads, 2);
    EXPECT_EQ(view().ads, first.ads);
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_EQ(view().catalogue, QStringLiteral("开服站 www.kf.example %1 2;").arg(now.toSecsSinceEpoch()));

    // On another day "today" on the page means another day: asked for in full.
    now = now.addDays(1);
    ASSERT_TRUE(collect(definition).ok());
    EXPECT_EQ(site.notModified(), 1);
}

// A site whose links go through its own tracking addresses: where each new
// one leads is followed once and recorded for the redirect search.
TEST_P(CollectorTest, NewGameAddressesAreFollowedOnceAndWhereTheyLeadIsRecorded)
{
    const SiteDefinition definition = siteWithPages({QString::fromLatin1(kFirstPage)});
    ASSERT_TRUE(definition.follow);
    site.set(
        kFirstPage,
        answer(200,
               "<meta charset='utf-8'><table id='kf'>"
               "<tr><td><a href='/go/1.html'>一服</a></td><td>双线</td><td>今日 19:30</td></tr>"
               "<tr><td><a href='http://game-2.example/'>二服</a></td><td>双线</td><td>今日 20:00</td></tr>"
               "</table>"));
    site.set("http://www.kf.example/go/1.html", answer(302, "", "Location: http://game-1.example/\r\n"));
    site.set("http://game-1.example/", answer(200, "<html><body>game one</body></html>"));
    site.set("http://game-2.example/", answer(200, "<html><body>game two</body></html>"));
    RedirectRecorder redirects(writer, false, site.proxy());
    redirects.setClock([this] { return now; });
    QObject::connect(&collector, &Collector::newGameAddresses, &redirects, &RedirectRecorder::follow);

    ASSERT_TRUE(collect(definition).ok());
    const auto forwards = [this] {
        QSqlQuery q(db.handle());
        QStringList rows;
        if (q.exec(QStringLiteral("SELECT main_url, main_domain, forward_url, forward_domain, update_time"
                                  " FROM forwards ORDER BY id")))
            while (q.next())
                rows.append(QStringList{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                                        q.value(3).toString(), q.value(4).toString()}
                                .join(QLatin1Char(' ')));
        return rows;
    };
    ASSERT_TRUE(WaitUntil(
        [&] { return redirects.pending() == 0 && site.targets().contains("http://game-2.example/"); }));
    EXPECT_EQ(forwards(),
              QStringList{QStringLiteral("http://www.kf.example/go/1.html www.kf.example "
                                         "http://game-1.example game-1.example 2026-12-10 12:00:00")});

    // Listed again the next minute: nothing is followed again.
    const qsizetype asked = site.targets().size();
    now = now.addSecs(60);
    ASSERT_TRUE(collect(definition).ok());
    EXPECT_EQ(site.targets().size(), asked + 1) << "only the list page";
    EXPECT_EQ(forwards().size(), 1);
}

// Observes from whatever thread the writer is on.
class RecordingObserver : public AdChangeObserver {
public:
    void adsChanged(const AdChange &change) override
    {
        std::lock_guard guard(mutex);
        added += int(change.added.size());
    }
    void allAdsChanged() override {}
    int addedAds() const
    {
        std::lock_guard guard(mutex);
        return added;
    }

private:
    mutable std::mutex mutex;
    int added = 0;
};

// The service's collector on its own thread and connection: it writes the
// same ads, tells the service's observer, and its changes reach the
// caller's thread. On a file its writes carry the service's writer id, so
// that the service's change feed does not take them for another process's.
TEST_P(CollectorTest, OnItsOwnThreadItWritesAsTheServiceAndTellsTheServicesThread)
{
    const SiteDefinition definition = siteWithPages({QString::fromLatin1(kFirstPage)});
    site.set(kFirstPage, {{1, QStringLiteral("一服")}, {2, QStringLiteral("二服")}});
    auto observer = std::make_shared<RecordingObserver>();
    CollectorThread thread;
    CollectorThread::Setup setup;
    setup.serviceDatabase = &db;
    setup.observer = observer;
    setup.proxy = site.proxy();
    QString error;
    ASSERT_TRUE(thread.start(setup, &error)) << error.toStdString();
    EXPECT_TRUE(thread.running());

    QObject here;
    QStringList toldWebs;
    bool toldHere = false;
    std::optional<SiteOutcome> collected;
    QObject::connect(&thread, &CollectorThread::adsChanged, &here, [&](const QStringList &webs) {
        toldWebs = webs;
        toldHere = QThread::currentThread() == here.thread();
    });
    QObject::connect(&thread, &CollectorThread::siteCollected, &here,
                     [&](const SiteOutcome &told) { collected = told; });
    bool ranThere = false;
    std::optional<SiteOutcome> outcome;
    thread.run([&here, &outcome, &ranThere, definition](Collector &collector) {
        ranThere = collector.thread() != here.thread();
        collector.collectOnce({definition}, [&here, &outcome](const QList<SiteOutcome> &all) {
            base::postQueued(&here, [&outcome, all] { outcome = all.value(0); });
        });
    });
    ASSERT_TRUE(WaitUntil([&] { return outcome.has_value() && collected.has_value() && !toldWebs.isEmpty(); },
                          30000));
    EXPECT_TRUE(ranThere);
    EXPECT_TRUE(outcome->ok()) << outcome->summary().toStdString();
    EXPECT_EQ(outcome->added, 2);
    EXPECT_EQ(collected->added, 2);
    EXPECT_TRUE(toldHere);
    EXPECT_EQ(toldWebs, (QStringList{QStringLiteral("http://game-1.example"),
                                     QStringLiteral("http://game-2.example")}));
    EXPECT_EQ(observer->addedAds(), 2);
    EXPECT_EQ(view().ads.size(), 2u);
    if (GetParam() == Backend::Sqlite) {
        QSqlQuery q(db.handle());
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT DISTINCT writer FROM ad_changes")));
        QStringList writers;
        while (q.next())
            writers.append(q.value(0).toString());
        EXPECT_EQ(writers, QStringList{db.writerId()});
    }
    thread.stop();
    EXPECT_FALSE(thread.running());
}

// A site dropped from the definitions while it is being collected is let go
// of once that collection ends (its outcome with it), not collected on at
// its interval.
TEST_P(CollectorTest, ASiteDroppedWhileBeingCollectedIsLetGoOfAfterwards)
{
    const SiteDefinition definition = siteWithPages({QString::fromLatin1(kFirstPage)});
    site.set(kFirstPage, CannedHttpServer::silent());
    QSignalSpy collected(&collector, &Collector::siteCollected);
    collector.setSites({definition});
    ASSERT_TRUE(WaitUntil([&] { return site.targets().contains(kFirstPage); }));
    collector.setSites({});
    EXPECT_EQ(collector.siteNames(), QStringList{definition.name}) << "kept while its collection runs";
    // Its page never answers: the collection fails at its time-out, is
    // dropped with the site, and no collection follows.
    ASSERT_TRUE(WaitUntil([&] { return collector.siteNames().isEmpty(); }));
    EXPECT_TRUE(collected.isEmpty());
}

// Collectors on their own connections to one PostgreSQL database, each
// reading the pages through a proxy of its own, which tells who collected
// what.
class SharedSitesTest : public ::testing::Test {
protected:
    static constexpr int kSites = 6;
    // Shorter than sites may be defined with, to keep the test short.
    static constexpr qint64 kEverySecs = 3;

    struct Side {
        explicit Side(const QString &address)
        {
            opened = db.open(address);
            claims = SiteLeases::claimsFor(db);
            collector.shareSitesThrough(*claims);
        }
        bool opened = false;
        Database db;
        AdWriter writer{db};
        SiteServer site;
        PageFetcher fetcher{FetchLimits{2000, 1500, 64 * 1024, 5}, site.proxy()};
        std::unique_ptr<SiteClaims> claims;
        Collector collector{fetcher, writer};
    };

    void SetUp() override
    {
        if (!scratch.available())
            GTEST_SKIP() << scratch.why().toStdString();
        ServiceLog::setSink([this](const QString &line) {
            std::lock_guard guard(logMutex);
            logged.append(line);
        });
        for (int i = 0; i < kSites; ++i) {
            const QByteArray url = "http://www.kf" + QByteArray::number(i) + ".example/";
            SiteDefinition definition = siteWithPages({QString::fromLatin1(url)});
            definition.name = QStringLiteral("站%1").arg(i);
            definition.everySecs = kEverySecs;
            definitions.append(definition);
            urls.append(url);
        }
    }
    void TearDown() override { ServiceLog::setSink(nullptr); }

    std::unique_ptr<Side> side()
    {
        auto made = std::make_unique<Side>(scratch.address());
        EXPECT_TRUE(made->opened) << made->db.errorString().toStdString();
        for (int i = 0; i < kSites; ++i)
            made->site.set(urls[i], {{i, QStringLiteral("%1服").arg(i)}});
        return made;
    }
    // Every request for a page, from either side, in order.
    QList<qint64> arrivals(const QByteArray &url, const Side &a, const Side &b) const
    {
        QList<qint64> all = a.site.arrivalsOf(url) + b.site.arrivalsOf(url);
        std::sort(all.begin(), all.end());
        return all;
    }
    static int countAfter(const QList<qint64> &times, qint64 from)
    {
        return int(std::count_if(times.begin(), times.end(), [&](qint64 t) { return t > from; }));
    }

    ScratchDatabase scratch{Backend::Postgres};
    QList<SiteDefinition> definitions;
    QList<QByteArray> urls;
    std::mutex logMutex;
    QStringList logged;
};

TEST_F(SharedSitesTest, EachSiteIsCollectedByOneAtATimeAndTheOtherTakesOverWhenOneIsGone)
{
    std::unique_ptr<Side> a = side();
    std::unique_ptr<Side> b = side();
    const QString aHolder = a->claims->holder();
    a->collector.setSites(definitions);
    b->collector.setSites(definitions);
    ASSERT_TRUE(WaitUntil(
        [&] {
            return std::all_of(urls.begin(), urls.end(),
                               [&](const QByteArray &url) { return arrivals(url, *a, *b).size() >= 3; });
        },
        60000))
        << "every site collected three times";

    // The sites the first one had when it ended: the second collects them
    // when their claims run out.
    QList<int> aHad;
    for (int i = 0; i < kSites; ++i) {
        const QList<qint64> all = arrivals(urls[i], *a, *b);
        if (a->site.arrivalsOf(urls[i]).contains(all.last()))
            aHad.append(i);
    }
    std::printf("  before the first one ended: %lld sites collected by it, %lld by the other\n",
                static_cast<long long>(aHad.size()), static_cast<long long>(kSites - aHad.size()));
    // As if it died: nothing more begins, and no claim is given up.
    a->collector.setSites({});
    const qint64 aGone = steadyMs();
    ASSERT_TRUE(WaitUntil(
        [&] {
            return std::all_of(urls.begin(), urls.end(), [&](const QByteArray &url) {
                return countAfter(b->site.arrivalsOf(url), aGone) > 0;
            });
        },
        30000))
        << "the second collector took every site over";
    std::printf("  taken over within %.1f s (interval %lld s)\n", (steadyMs() - aGone) / 1000.0,
                static_cast<long long>(kEverySecs));

    // Never two collections of a site within an interval (the timers may
    // run a little early), whoever made them.
    for (int i = 0; i < kSites; ++i) {
        SCOPED_TRACE(urls[i].toStdString());
        const QList<qint64> all = arrivals(urls[i], *a, *b);
        for (qsizetype k = 1; k < all.size(); ++k)
            EXPECT_GE(all[k] - all[k - 1], kEverySecs * 900) << "collections " << k - 1 << " and " << k;
    }
    std::lock_guard guard(logMutex);
    for (int i : aHad)
        EXPECT_EQ(
            logged.filter(QStringLiteral("collector: 站%1: taken over from %2").arg(i).arg(aHolder)).size(),
            1)
            << logged.join(u'\n').toStdString();
}

// Claims that cannot be read, as when the database is away.
class UnreadableClaims final : public SiteClaims {
public:
    QString holder() const override { return QStringLiteral("me"); }
    StoreResult<SiteClaim> claim(const QString &, qint64) override
    {
        return StoreFailure{QStringLiteral("claim site: no connection")};
    }
    void keep(const QString &, qint64) override {}
    void release(const QString &) override {}
};

TEST_F(SharedSitesTest, ARoundLeavesASiteHeldElsewhereToItsHolderAndAnUnreadableClaimIsAFailure)
{
    std::unique_ptr<Side> a = side();
    SiteLeases other(a->db, QStringLiteral("other:1:feed"));
    ASSERT_TRUE(other.claim(definitions[0].name, 60).isFound());

    std::optional<QList<SiteOutcome>> outcomes;
    a->collector.collectOnce(definitions.mid(0, 2), [&](const QList<SiteOutcome> &all) { outcomes = all; });
    ASSERT_TRUE(WaitUntil([&] { return outcomes.has_value(); }, 30000));
    ASSERT_EQ(outcomes->size(), 2);
    EXPECT_TRUE(outcomes->at(0).ok());
    EXPECT_EQ(outcomes->at(0).summary(),
              QStringLiteral("站0: collected by another collector (other:1:feed)"));
    EXPECT_TRUE(a->site.arrivalsOf(urls[0]).isEmpty());
    EXPECT_EQ(outcomes->at(1).summary(), QStringLiteral("站1: 1 rows, 1 ads, 1 new, 0 gone"));

    // Nothing is fetched without a claim; the site is tried again as after
    // any failure, and the failing is logged once.
    UnreadableClaims unreadable;
    a->collector.shareSitesThrough(unreadable);
    for (int round = 0; round < 2; ++round) {
        outcomes.reset();
        a->collector.collectOnce(definitions.mid(1, 1),
                                 [&](const QList<SiteOutcome> &all) { outcomes = all; });
        ASSERT_TRUE(WaitUntil([&] { return outcomes.has_value(); }, 30000));
        EXPECT_EQ(outcomes->value(0).failure,
                  QStringLiteral("cannot claim the site in the database: claim site: no connection"));
    }
    EXPECT_EQ(a->site.arrivalsOf(urls[1]).size(), 1);
    EXPECT_EQ(a->collector.failuresInRow(definitions[1].name), 2);
    std::lock_guard guard(logMutex);
    EXPECT_EQ(logged.filter(QStringLiteral("collector: 站1: collection failing: cannot claim")).size(), 1)
        << logged.join(u'\n').toStdString();
}

} // namespace
