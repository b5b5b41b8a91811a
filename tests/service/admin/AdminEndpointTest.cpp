/*
 * Tests the service's admin HTTP endpoint, which serves Prometheus text on /metrics and a health
 * report on /healthz. The fixture starts a LocalService with its admin endpoint on a free port,
 * seeds the account alice with one watched address and 25 ads, and offers helpers to fetch admin
 * paths, scrape and parse metrics, and run ads searches. Each test drives data-server clients, the
 * web login or raw sockets, then checks the counters or health text that activity left behind.
 * Tests outside the fixture build their own services to check that the endpoint is off by default,
 * that a taken port fails the start, and that health follows a PostgreSQL server cut and restored
 * through a TcpRelay.
 */
#include "base/Version.h"
#include "service/data/DataServer.h"
#include "service/store/AccountStore.h"
#include "service/store/AdWriter.h"
#include "service/store/Database.h"
#include "service/web/HttpServer.h"
#include "tests/support/PrometheusText.h"
#include "tests/support/ServiceTestSupport.h"
#include "tests/support/TcpRelay.h"
#include "tests/support/WaitUntil.h"
#include "webproto/WebProtocol.h"

#include <QDateTime>
#include <QTcpSocket>
#include <QUrl>

#include <gtest/gtest.h>

using namespace ServiceTest;

namespace {

const QString kWatched = QStringLiteral("http://www.watched.example");
const QString kSite = QStringLiteral("飞鹰发布站");

using Labels = QMap<QString, QString>;

// A service with its admin endpoint on a free port, an account with one
// watched address, and ads to search.
class AdminEndpointTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 asks for the endpoint on any free port. Without this line the endpoint stays off
        // (see IsOffUnlessAPortIsGiven), so a nonzero adminPort() afterwards proves it is
        // listening.
        service.options.adminPort = 0;
        ASSERT_TRUE(service.start()) << service->errorString().toStdString();
        ASSERT_NE(service->adminPort(), 0);
        const qint64 id =
            seedAccount(service, sampleAccount(QStringLiteral("alice"), QStringLiteral("secret1")));
        ASSERT_NE(id, 0);
        // Puts kWatched on alice's account, so that searches and ads-change notifications for that
        // address reach her connections.
        ASSERT_TRUE(service->accounts().putAddress(
            id, {kWatched, QStringLiteral("1"), QStringLiteral("r"), QStringLiteral("1"), 0}));
        QList<AdRecord> ads;
        // All 25 ads share kWatched and kSite and differ only by the index in their name. Every
        // name contains "1.76", so the search for "1.76" below matches all 25. The i % 3 argument
        // takes the values 0, 1 and 2 in turn.
        for (int i = 0; i < 25; ++i)
            ads << makeAd(kWatched, kSite, QStringLiteral("雷霆1.76复古%1区").arg(i), i % 3,
                          QStringLiteral("19:30"));
        ASSERT_TRUE(service->adWriter().addAds(ads));
    }

    HttpResult admin(const QString &path)
    {
        return httpGet(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(service->adminPort()).arg(path)));
    }

    ParsedMetrics scrape()
    {
        const HttpResult reply = admin(QStringLiteral("/metrics"));
        ParsedMetrics parsed;
        // Only an exact 200 with the 0.0.4 text content type is parsed. Anything else is returned
        // as an error naming the status and content type, so callers see the cause through ok()
        // and error rather than a parse of the wrong body.
        if (reply.status != 200 || reply.contentType != "text/plain; version=0.0.4; charset=utf-8") {
            parsed.error = QStringLiteral("GET /metrics: %1 %2")
                               .arg(reply.status)
                               .arg(QString::fromLatin1(reply.contentType));
            return parsed;
        }
        return parsePrometheusText(reply.body);
    }

    // Sends one ads search for key at page index and returns whatever take yields for the ack.
    // Callers assert that it is non-null before reading it.
    static std::unique_ptr<MsgUserSearchAdsAck> searchAds(DataClient &client, const QString &key, int index)
    {
        MsgUserSearchAdsReq req;
        req.body.set_key(key.toStdString());
        req.body.set_index(index);
        req.body.set_adweb("1");
        client.send(req);
        return client.take<MsgUserSearchAdsAck>();
    }

    LocalService service;
};

// Every counted action happens before the scrape: one refused and one good data login, two
// identical ads searches, one history search, one web login and one held web connection.
TEST_F(AdminEndpointTest, MetricsCountWhatClientsDid)
{
    // A wrong password gives the data server's "wrong" login outcome, and the ack must carry a
    // nonzero code.
    DataClient wrong(service->dataPort());
    ASSERT_NE(wrong.take<MsgConnected>(), nullptr);
    wrong.sendLogIn(QStringLiteral("alice"), QStringLiteral("not-it"));
    const auto refused = wrong.take<MsgUserLoginAck>();
    ASSERT_NE(refused, nullptr);
    EXPECT_NE(refused->body.code(), 0);

    DataClient right(service->dataPort());
    ASSERT_TRUE(right.logIn(QStringLiteral("alice"), QStringLiteral("secret1")));
    // The same page twice: read once, then answered from the cache.
    for (int i = 0; i < 2; ++i) {
        const auto page = searchAds(right, QStringLiteral("1.76"), 1);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->body.count(), 25);
    }
    // One history search for the watched address, page 1, which is counted under kind "history".
    MsgUserSearchHisReq history;
    history.body.set_key(kWatched.toStdString());
    history.body.set_index(1);
    right.send(history);
    ASSERT_NE(right.take<MsgUserSearchHisAck>(), nullptr);

    // The web login sends a query signed with alice's credentials and the current time. A reply
    // starting "0|" is what this test takes as success, and it is counted as the web "ok" outcome.
    const HttpResult webLogin = httpGet(service.webUrl(
        QLatin1String(WebProtocol::Path::Login) + QLatin1Char('?') +
        QString::fromLatin1(signedQuery(QStringLiteral("alice"), QStringLiteral("secret1"),
                                        QStringLiteral("1"), QDateTime::currentSecsSinceEpoch()))));
    ASSERT_EQ(webLogin.status, 200);
    ASSERT_TRUE(webLogin.text().startsWith(QStringLiteral("0|"))) << webLogin.text().toStdString();

    // One web connection held open, once the login's has gone.
    ASSERT_TRUE(WaitUntil([&] { return service->http().connectionCount() == 0; }));
    QTcpSocket held;
    held.connectToHost(QHostAddress::LocalHost, service->webPort());
    // Both conditions are checked because the client socket can report connected before the server
    // has counted the connection.
    ASSERT_TRUE(WaitUntil([&] {
        return held.state() == QAbstractSocket::ConnectedState && service->http().connectionCount() == 1;
    }));

    const ParsedMetrics m = scrape();
    ASSERT_TRUE(m.ok()) << m.error.toStdString();
    // m.value yields an optional. Comparing it with 0 passes only when the series exists with
    // value 0, so outcomes that never happened must still be exported.
    auto login = [&](const char *server, const char *outcome) {
        return m.value(QStringLiteral("kestrel_logins_total"),
                       {{QStringLiteral("server"), QLatin1String(server)},
                        {QStringLiteral("outcome"), QLatin1String(outcome)}});
    };
    // Expected: one data "ok" (the right client), one data "wrong" (the wrong client), and one web
    // "ok".
    EXPECT_EQ(login("data", "ok"), 1);
    EXPECT_EQ(login("data", "wrong"), 1);
    EXPECT_EQ(login("data", "throttled"), 0);
    EXPECT_EQ(login("data", "busy"), 0);
    EXPECT_EQ(login("web", "ok"), 1);
    EXPECT_EQ(login("web", "wrong"), 0);

    const Labels ads{{QStringLiteral("kind"), QStringLiteral("ads")}};
    const Labels historyKind{{QStringLiteral("kind"), QStringLiteral("history")}};
    // Two ads searches, one history search and no redirect lookups. The redirects series must
    // still be present with a count of 0.
    EXPECT_EQ(m.value(QStringLiteral("kestrel_search_duration_seconds_count"), ads), 2);
    EXPECT_EQ(m.value(QStringLiteral("kestrel_search_duration_seconds_count"), historyKind), 1);
    EXPECT_EQ(m.value(QStringLiteral("kestrel_search_duration_seconds_count"),
                      {{QStringLiteral("kind"), QStringLiteral("redirects")}}),
              0);
    // In a histogram the +Inf bucket holds every observation, so it must equal the count of 2.
    Labels adsInf = ads;
    adsInf.insert(QStringLiteral("le"), QStringLiteral("+Inf"));
    EXPECT_EQ(m.value(QStringLiteral("kestrel_search_duration_seconds_bucket"), adsInf), 2);
    // value_or(0) turns a missing sum into a failure of EXPECT_GT rather than a crash.
    EXPECT_GT(m.value(QStringLiteral("kestrel_search_duration_seconds_sum"), ads).value_or(0), 0);
    // find returns the whole sample, so the family's declared type can be checked as well as its
    // value.
    const ParsedSample *searches = m.find(QStringLiteral("kestrel_search_duration_seconds_count"), ads);
    ASSERT_NE(searches, nullptr);
    EXPECT_EQ(searches->type, QStringLiteral("histogram"));

    // Each ads search is a hit or a miss of the cache: the first searched
    // the database, the second did not.
    EXPECT_EQ(m.value(QStringLiteral("kestrel_search_cache_misses_total")), 1);
    // A hit may be recorded at level "page" or "matches". The test sums both, so either level
    // passes, as long as there is exactly one hit in total.
    EXPECT_EQ(m.value(QStringLiteral("kestrel_search_cache_hits_total"),
                      {{QStringLiteral("level"), QStringLiteral("page")}})
                      .value_or(0) +
                  m.value(QStringLiteral("kestrel_search_cache_hits_total"),
                          {{QStringLiteral("level"), QStringLiteral("matches")}})
                      .value_or(0),
              1);

    // The good login was followed by its list of ads.
    EXPECT_EQ(m.value(QStringLiteral("kestrel_notifications_total"),
                      {{QStringLiteral("reason"), QStringLiteral("login")}}),
              1);
    // Both DataClient objects, wrong and right, are still alive, so two data connections are open.
    EXPECT_EQ(m.value(QStringLiteral("kestrel_open_connections"),
                      {{QStringLiteral("kind"), QStringLiteral("data")}}),
              2);
    EXPECT_EQ(m.value(QStringLiteral("kestrel_open_connections"),
                      {{QStringLiteral("kind"), QStringLiteral("web")}}),
              1);
    // No reconnect happened in this test, yet the series must be present with 0.
    EXPECT_EQ(m.value(QStringLiteral("kestrel_database_reconnects_total"),
                      {{QStringLiteral("result"), QStringLiteral("ok")}}),
              0);
    // build_info is found by a version label equal to base::kVersion and has the value 1.
    EXPECT_EQ(m.value(QStringLiteral("kestrel_build_info"),
                      {{QStringLiteral("version"), QLatin1String(base::kVersion)}}),
              1);
    // Every sample belongs to a family that says what it is.
    for (const ParsedSample &sample : m.samples)
        EXPECT_FALSE(sample.help.isEmpty()) << sample.name.toStdString();
}

// Two connections of one account each receive one change notification, so "ads" counts 2. Each
// login sent its own list, so "login" also counts 2.
TEST_F(AdminEndpointTest, NotificationsOfChangedAdsAreCountedPerConnectionTold)
{
    DataClient first(service->dataPort());
    DataClient second(service->dataPort());
    ASSERT_TRUE(first.logIn(QStringLiteral("alice"), QStringLiteral("secret1")));
    ASSERT_TRUE(second.logIn(QStringLiteral("alice"), QStringLiteral("secret1")));
    ASSERT_TRUE(service->adWriter().addAds(
        {makeAd(kWatched, kSite, QStringLiteral("新广告"), 0, QStringLiteral("20:00"))}));
    // The write alone is not what the clients take. adsChanged for kWatched sends the
    // MsgUserAdsChangeNtf that each client waits for.
    service->adsChanged({kWatched});
    ASSERT_NE(first.take<MsgUserAdsChangeNtf>(), nullptr);
    ASSERT_NE(second.take<MsgUserAdsChangeNtf>(), nullptr);

    const ParsedMetrics m = scrape();
    ASSERT_TRUE(m.ok()) << m.error.toStdString();
    EXPECT_EQ(m.value(QStringLiteral("kestrel_notifications_total"),
                      {{QStringLiteral("reason"), QStringLiteral("ads")}}),
              2);
    EXPECT_EQ(m.value(QStringLiteral("kestrel_notifications_total"),
                      {{QStringLiteral("reason"), QStringLiteral("login")}}),
              2);
    EXPECT_EQ(m.value(QStringLiteral("kestrel_notifications_total"),
                      {{QStringLiteral("reason"), QStringLiteral("resync")}}),
              0);
}

TEST_F(AdminEndpointTest, HealthIsOkWhileUpAndSaysWhyWhenAPartIsDown)
{
    const HttpResult up = admin(QStringLiteral("/healthz"));
    EXPECT_EQ(up.status, 200);
    EXPECT_EQ(up.body, "ok\n");

    // With the database closed, /healthz turns to 503 and names the failing part, one line each.
    service->database().close();
    const HttpResult noDatabase = admin(QStringLiteral("/healthz"));
    EXPECT_EQ(noDatabase.status, 503);
    EXPECT_EQ(noDatabase.body, "database: not open\n");

    // With two parts down, the body lists the data server line before the database line, in that
    // exact order.
    service->data().close();
    const HttpResult neither = admin(QStringLiteral("/healthz"));
    EXPECT_EQ(neither.status, 503);
    EXPECT_EQ(neither.body, "data server: not listening\ndatabase: not open\n");
    // The endpoint still answers what it counted.
    const ParsedMetrics m = scrape();
    EXPECT_TRUE(m.ok()) << m.error.toStdString();
}

// Only "/healthz" and "/metrics" are served exactly. Both the root and a path under /metrics give
// 404.
TEST_F(AdminEndpointTest, OtherPathsAreNotFoundAndOnlyGetIsServed)
{
    EXPECT_EQ(admin(QStringLiteral("/")).status, 404);
    EXPECT_EQ(admin(QStringLiteral("/metrics/x")).status, 404);
    // A hand-written GET succeeds, so the 405 below comes from the method and not from using a raw
    // socket.
    EXPECT_EQ(rawHttpGet(service->adminPort(), "/healthz").status, 200);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, service->adminPort());
    ASSERT_TRUE(WaitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    // The answer is read until the blank line ending the headers, then only its status line is
    // checked.
    socket.write("POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    QByteArray answer;
    ASSERT_TRUE(WaitUntil([&] {
        answer += socket.readAll();
        return answer.contains("\r\n\r\n");
    }));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 405 ")) << answer.toStdString();
}

// The database server goes away under the service and comes back: /healthz
// says so and recovers by itself, and the reconnect is counted.
TEST(AdminEndpoint, HealthFollowsADatabaseServerThatGoesAwayAndComesBack)
{
    // Cutting the database server off needs a networked PostgreSQL; every other backend skips this
    // test.
    if (ScratchDatabases::backendFromEnvironment() != Backend::Postgres)
        GTEST_SKIP() << "a database server that goes away: in the PostgreSQL run";
    LogCapture log;
    LocalService service{Backend::Postgres};
    ASSERT_TRUE(service.scratch.available()) << service.scratch.why().toStdString();
    const QUrl direct(service.scratch.address());
    // The relay forwards to the real database port. The service is given the relay's port instead,
    // so cut() and restore() can sever and rebuild the link without stopping the database server.
    TcpRelay relay(quint16(direct.port()));
    ASSERT_NE(relay.port(), 0);
    QUrl relayed = direct;
    relayed.setPort(relay.port());
    service.database = relayed.toString();
    service.options.adminPort = 0;
    ASSERT_TRUE(service.start()) << service->errorString().toStdString();
    ASSERT_NE(seedAccount(service, sampleAccount(QStringLiteral("alice"), QStringLiteral("secret1"))), 0);
    auto health = [&] {
        return httpGet(QUrl(QStringLiteral("http://127.0.0.1:%1/healthz").arg(service->adminPort())));
    };
    EXPECT_EQ(health().status, 200);

    // After the cut, health is polled until it reports 503. The body must begin with the database
    // line.
    relay.cut();
    HttpResult down;
    ASSERT_TRUE(WaitUntil([&] {
        down = health();
        return down.status == 503;
    }));
    EXPECT_TRUE(down.body.startsWith("database: ")) << down.body.toStdString();
    DataClient client(service->dataPort());
    ASSERT_NE(client.take<MsgConnected>(), nullptr);
    // A login while the database is unreachable is refused with a nonzero code. It is counted
    // under outcome "busy", which is checked at the end.
    client.sendLogIn(QStringLiteral("alice"), QStringLiteral("secret1"));
    const auto refused = client.take<MsgUserLoginAck>();
    ASSERT_NE(refused, nullptr);
    EXPECT_NE(refused->body.code(), 0);

    ASSERT_TRUE(relay.restore());
    HttpResult up;
    // The recovery wait passes a larger limit of 15000 to WaitUntil, and on failure prints the
    // last health body.
    EXPECT_TRUE(WaitUntil(
        [&] {
            up = health();
            return up.status == 200;
        },
        15000))
        << up.body.toStdString();
    const ParsedMetrics m = parsePrometheusText(
        httpGet(QUrl(QStringLiteral("http://127.0.0.1:%1/metrics").arg(service->adminPort()))).body);
    ASSERT_TRUE(m.ok()) << m.error.toStdString();
    // At least one successful reconnect is required; the exact number of tries is not fixed.
    EXPECT_GE(m.value(QStringLiteral("kestrel_database_reconnects_total"),
                      {{QStringLiteral("result"), QStringLiteral("ok")}})
                  .value_or(0),
              1);
    EXPECT_EQ(m.value(QStringLiteral("kestrel_logins_total"),
                      {{QStringLiteral("server"), QStringLiteral("data")},
                       {QStringLiteral("outcome"), QStringLiteral("busy")}}),
              1);
}

TEST(AdminEndpoint, IsOffUnlessAPortIsGiven)
{
    LocalService service;
    ASSERT_TRUE(service.start()) << service->errorString().toStdString();
    // options.adminPort is never set here, so no endpoint is listening and adminPort() reports 0.
    EXPECT_EQ(service->adminPort(), 0);
}

TEST(AdminEndpoint, APortTakenFailsTheStartSayingSo)
{
    LocalService first;
    first.options.adminPort = 0;
    ASSERT_TRUE(first.start());
    LocalService second;
    // The second service asks for the port the first already holds, so its start fails. The error
    // must name the endpoint's paths.
    second.options.adminPort = first->adminPort();
    EXPECT_FALSE(second.start());
    EXPECT_TRUE(second->errorString().contains(QStringLiteral("/healthz and /metrics")))
        << second->errorString().toStdString();
}

} // namespace
