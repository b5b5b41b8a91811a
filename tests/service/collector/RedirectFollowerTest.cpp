/*
 * Tests RedirectFollower, which follows a game address through HTTP redirects, Refresh headers,
 * meta refreshes and script location assignments, together with RedirectPage, the link finder for
 * one page, and RedirectMemory, which decides which addresses are due to follow again. Requests go
 * to a CannedHttpServer, mostly as an HTTP proxy so any host name reaches it and pages are keyed
 * by absolute address. followed() starts a follow and spins the event loop until its callback
 * fires, so each test checks the outcome's hops, end address, ledElsewhere() and failure text,
 * plus the targets the server actually saw.
 */
#include "service/collector/RedirectFollower.h"

#include "service/collector/RedirectMemory.h"
#include "service/collector/RedirectPage.h"
#include "tests/support/CannedHttpServer.h"
#include "tests/support/CaseName.h"
#include "tests/support/WaitUntil.h"

#include <QCoreApplication>
#include <QHash>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Reply = CannedHttpServer::Reply;
using testing::HasSubstr;

// Builds a raw HTTP/1.1 response: headers must already end each line in CRLF, and Content-Length
// is counted from body so the client reads exactly the body before the connection closes.
Reply answer(int status, const QByteArray &headers, const QByteArray &body)
{
    return {"HTTP/1.1 " + QByteArray::number(status) + " X\r\n" + headers +
                "Connection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body,
            false, false};
}

// A redirect of the given status with a Location header and a small body.
Reply moved(int status, const QByteArray &location)
{
    return answer(status, "Location: " + location + "\r\n", "<html><body>moved</body></html>");
}

// A literal's bytes, NULs included.
template <qsizetype N> QByteArray bytes(const char (&literal)[N])
{
    // N - 1 drops the literal's terminating NUL; passing the length keeps the embedded NULs that a
    // plain char pointer would stop at.
    return QByteArray(literal, N - 1);
}

Reply page(const QByteArray &html)
{
    return answer(200, "Content-Type: text/html; charset=utf-8\r\n", html);
}

// A page whose only content is an inline script in the head, for the script-assignment cases.
Reply scripted(const QByteArray &script)
{
    return page("<html><head><script type=\"text/javascript\">" + script +
                "</script></head><body>one moment</body></html>");
}

// Pages by request target; as a proxy the server sees absolute addresses,
// so any host name leads to it.
using Pages = QHash<QByteArray, Reply>;

// The map is captured by value, so the handler stays usable after the caller's pages goes; any
// target not listed gets a 404, which is how ErrorAfterARedirect fails.
CannedHttpServer::Handler serving(const Pages &pages)
{
    return [pages](const QByteArray &target) { return pages.value(target, answer(404, {}, "no such page")); };
}

QNetworkProxy proxyAt(const CannedHttpServer &server)
{
    return QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server.port());
}

// The outcome lives in a shared pointer the callback holds, so a callback arriving after the wait
// gives up still writes somewhere valid. Without an answer the result carries the start address
// and the failure text "no answer", so later checks fail readably.
RedirectOutcome followed(RedirectFollower &follower, const QString &address)
{
    auto outcome = std::make_shared<std::optional<RedirectOutcome>>();
    follower.follow(address, [outcome](RedirectOutcome o) { *outcome = std::move(o); });
    EXPECT_TRUE(WaitUntil([&] { return outcome->has_value(); }, 20000)) << address.toStdString();
    return outcome->value_or(RedirectOutcome{address, {}, {}, QStringLiteral("no answer")});
}

// A clock an hour further on at every look: no host ever waits.
HostPace unhurriedPace()
{
    // The lambda is mutable so its now persists between calls, each read 3600000 ms past the last.
    return HostPace(RedirectFollower::kRequestsPerHostPerMinute,
                    [now = qint64(0)]() mutable { return now += 3600 * 1000; });
}

struct ChainCase {
    const char *name;
    Pages pages;
    const char *start;
    // Every address requested, in order, the start as written first; a target refused before
    // asking is never in it.
    QStringList hops;
    const char *to;      // when it ends normally
    bool elsewhere;      // ledElsewhere()
    const char *failure; // a part of the failure; empty when it ends normally
};

std::vector<ChainCase> chainCases()
{
    // Worked points: a start with no path is asked for with a slash, and an end address drops a
    // trailing slash, so …/start/ ends as …/start; a Location that only adds a slash, or a page
    // refreshing to itself with a fragment, does not lead elsewhere. MoreThanFiveHops requests six
    // addresses and refuses the seventh; the loop fails when /b sends back to /a, already asked
    // for.
    return {
        {"MovedToAnotherHost",
         {{"http://game.example/", moved(302, "http://www.new-game.example/start/")},
          {"http://www.new-game.example/start/", page("<p>open today</p>")}},
         "http://game.example",
         {"http://game.example", "http://www.new-game.example/start/"},
         "http://www.new-game.example/start",
         true,
         ""},
        {"RelativeLocations",
         {{"http://game.example/a/b", moved(301, "../c?s=1")},
          {"http://game.example/c?s=1", moved(308, "/d/")},
          {"http://game.example/d/", page("<p>here</p>")}},
         "http://game.example/a/b",
         {"http://game.example/a/b", "http://game.example/c?s=1", "http://game.example/d/"},
         "http://game.example/d",
         true,
         ""},
        {"MetaRefreshUpperCaseAndQuoted",
         {{"http://game.example/",
           page("<HTML><HEAD><META HTTP-EQUIV=\"Refresh\" CONTENT=\"0; URL='http://b.example/x.html'\">"
                "</HEAD><BODY></BODY></HTML>")},
          {"http://b.example/x.html", page("<p>b</p>")}},
         "http://game.example",
         {"http://game.example", "http://b.example/x.html"},
         "http://b.example/x.html",
         true,
         ""},
        {"MetaRefreshRelativeAfterADelay",
         {{"http://game.example/dir/index.html",
           page("<html><head><meta http-equiv=\" refresh \" content=\"3;url=next.html\"></head></html>")},
          {"http://game.example/dir/next.html", page("<p>next</p>")}},
         "http://game.example/dir/index.html",
         {"http://game.example/dir/index.html", "http://game.example/dir/next.html"},
         "http://game.example/dir/next.html",
         true,
         ""},
        {"RefreshHeader",
         {{"http://game.example/", answer(200, "Refresh: 0; url=/later\r\n", "<p>soon</p>")},
          {"http://game.example/later", page("<p>later</p>")}},
         "http://game.example",
         {"http://game.example", "http://game.example/later"},
         "http://game.example/later",
         true,
         ""},
        {"ScriptSetsLocationHref",
         {{"http://game.example/", scripted("location.href = 'http://c.example/';")},
          {"http://c.example/", page("<p>c</p>")}},
         "http://game.example",
         {"http://game.example", "http://c.example/"},
         "http://c.example",
         true,
         ""},
        {"ScriptSetsWindowLocation",
         {{"http://game.example/", scripted("var since = 1;\nwindow.location = \"/go\";")},
          {"http://game.example/go", page("<p>go</p>")}},
         "http://game.example",
         {"http://game.example", "http://game.example/go"},
         "http://game.example/go",
         true,
         ""},
        {"ScriptSetsWindowLocationHref",
         {{"http://game.example/", scripted("window.location.href=\"//d.example/play\"")},
          {"http://d.example/play", page("<p>d</p>")}},
         "http://game.example",
         {"http://game.example", "http://d.example/play"},
         "http://d.example/play",
         true,
         ""},
        {"ScriptReplacesLocation",
         {{"http://game.example/", scripted("location.replace('http:\\/\\/e.example\\/');")},
          {"http://e.example/", page("<p>e</p>")}},
         "http://game.example",
         {"http://game.example", "http://e.example/"},
         "http://e.example",
         true,
         ""},
        {"EveryKindInOneChain",
         {{"http://game.example/", moved(302, "http://f.example/")},
          {"http://f.example/", page("<meta http-equiv=refresh content=0;url=/s>")},
          {"http://f.example/s", scripted("location.href='http://g.example/end'")},
          {"http://g.example/end", page("<p>end</p>")}},
         "http://game.example",
         {"http://game.example", "http://f.example/", "http://f.example/s", "http://g.example/end"},
         "http://g.example/end",
         true,
         ""},
        {"NoForward",
         {{"http://game.example/", page("<html><body><a href=\"http://h.example/\">in</a></body></html>")}},
         "http://game.example",
         {"http://game.example"},
         "http://game.example",
         false,
         ""},
        {"SlashAddedIsTheSameAddress",
         {{"http://game.example/dir", moved(301, "/dir/")}, {"http://game.example/dir/", page("<p>dir</p>")}},
         "http://game.example/dir",
         {"http://game.example/dir", "http://game.example/dir/"},
         "http://game.example/dir",
         false,
         ""},
        {"PageRefreshingItselfStays",
         {{"http://game.example/live", page("<meta http-equiv=refresh content=\"30; url=/live#top\">")}},
         "http://game.example/live",
         {"http://game.example/live"},
         "http://game.example/live",
         false,
         ""},
        {"LoopOfRedirects",
         {{"http://game.example/a", moved(302, "/b")}, {"http://game.example/b", moved(302, "/a")}},
         "http://game.example/a",
         {"http://game.example/a", "http://game.example/b"},
         "",
         false,
         "http://game.example/a was asked for already"},
        {"MoreThanFiveHops",
         {{"http://game.example/1", moved(302, "/2")},
          {"http://game.example/2", page("<meta http-equiv=refresh content=0;url=/3>")},
          {"http://game.example/3", moved(307, "/4")},
          {"http://game.example/4", scripted("location.href='/5'")},
          {"http://game.example/5", moved(302, "/6")},
          {"http://game.example/6", moved(302, "/7")},
          {"http://game.example/7", page("<p>too far</p>")}},
         "http://game.example/1",
         {"http://game.example/1", "http://game.example/2", "http://game.example/3", "http://game.example/4",
          "http://game.example/5", "http://game.example/6"},
         "",
         false,
         "more than 5 redirects"},
        // Not http(s) is refused like any other target: the follow fails
        // rather than taking the page before it for where the game is.
        {"LocationNotHttp",
         {{"http://game.example/", moved(302, "ftp://files.example/game.zip")}},
         "http://game.example",
         {"http://game.example"},
         "",
         false,
         "ftp://files.example/game.zip: not an http(s) address"},
        {"ScriptToNotHttp",
         {{"http://game.example/", scripted("location.href = 'javascript:void(0)';")}},
         "http://game.example",
         {"http://game.example"},
         "",
         false,
         "not an http(s) address"},
        {"ErrorAfterARedirect",
         {{"http://game.example/", moved(302, "http://gone.example/")}},
         "http://game.example",
         {"http://game.example", "http://gone.example/"},
         "",
         false,
         "http://gone.example/: HTTP 404"},
        {"RedirectWithoutLocation",
         {{"http://game.example/", answer(302, {}, "")}},
         "http://game.example",
         {"http://game.example"},
         "",
         false,
         "HTTP 302 without a Location"},
    };
}

class RedirectChains : public testing::TestWithParam<ChainCase> {};

TEST_P(RedirectChains, EndWhereTheyLead)
{
    const ChainCase &c = GetParam();
    // A fresh server per case, so targets() holds only this chain's requests.
    CannedHttpServer server(serving(c.pages));
    HostPace pace = unhurriedPace();
    // false keeps private and local targets refused; the tests below show true letting them
    // through.
    RedirectFollower follower(pace, false, proxyAt(server));
    const RedirectOutcome outcome = followed(follower, QString::fromLatin1(c.start));

    EXPECT_EQ(outcome.from, QString::fromLatin1(c.start));
    EXPECT_EQ(outcome.hops, c.hops);
    // The server's count equals the hops, so an address refused before asking, such as an ftp or
    // javascript target, is never requested.
    EXPECT_EQ(server.targets().size(), c.hops.size()) << "one request per hop, none for a refused target";
    EXPECT_EQ(outcome.ledElsewhere(), c.elsewhere);
    // A non-empty failure string marks a case that must fail; then to must stay empty rather than
    // naming the last page reached.
    if (*c.failure) {
        EXPECT_THAT(outcome.failure.toStdString(), HasSubstr(c.failure));
        EXPECT_TRUE(outcome.to.isEmpty()) << outcome.to.toStdString();
    } else {
        EXPECT_TRUE(outcome.ok()) << outcome.failure.toStdString();
        EXPECT_EQ(outcome.to, QString::fromLatin1(c.to));
    }
}

INSTANTIATE_TEST_SUITE_P(Chains, RedirectChains, testing::ValuesIn(chainCases()), CaseName());

TEST(RedirectFollowerTest, PrivateTargetsAreRefusedBeforeAnythingIsAsked)
{
    CannedHttpServer server(serving({{"http://game.example/", moved(302, "http://10.0.0.5/admin")}}));
    HostPace pace = unhurriedPace();
    RedirectFollower follower(pace, false, proxyAt(server));

    const RedirectOutcome redirected = followed(follower, QStringLiteral("http://game.example"));
    EXPECT_EQ(redirected.failure, QStringLiteral("http://10.0.0.5/admin: 10.0.0.5 is not a public address"));
    EXPECT_FALSE(redirected.ledElsewhere());

    const RedirectOutcome asked = followed(follower, QStringLiteral("http://192.168.1.1"));
    EXPECT_THAT(asked.failure.toStdString(), HasSubstr("192.168.1.1 is not a public address"));
    EXPECT_TRUE(asked.hops.isEmpty());

    EXPECT_EQ(server.targets(), QList<QByteArray>{"http://game.example/"});
}

TEST(RedirectFollowerTest, LocalhostThroughAProxyOnlyWhenPrivateTargetsAreAllowed)
{
    CannedHttpServer server([](const QByteArray &) { return answer(404, {}, ""); });
    // The inside address needs the server's port, so the server starts with a 404 handler and gets
    // the real one afterwards.
    const QByteArray inside = QStringLiteral("http://localhost:%1/inside").arg(server.port()).toLatin1();
    server.setHandler([inside](const QByteArray &target) {
        if (target == "http://game.example/")
            return moved(302, inside);
        return target.endsWith("/inside") ? page("<p>inside</p>") : answer(404, {}, "");
    });
    HostPace pace = unhurriedPace();

    RedirectFollower guarded(pace, false, proxyAt(server));
    const RedirectOutcome refused = followed(guarded, QStringLiteral("http://game.example"));
    EXPECT_EQ(refused.failure, QString::fromLatin1(inside) + QStringLiteral(": localhost is this machine"));
    // The refused follow asked only for the first page.
    EXPECT_EQ(server.targets().size(), 1);

    RedirectFollower open(pace, true, proxyAt(server));
    const RedirectOutcome allowed = followed(open, QStringLiteral("http://game.example"));
    EXPECT_TRUE(allowed.ok()) << allowed.failure.toStdString();
    EXPECT_EQ(allowed.to, QString::fromLatin1(inside));
    EXPECT_TRUE(allowed.ledElsewhere());
    // Three targets: one from the refused follow, then the first page and the localhost page from
    // the allowed one.
    ASSERT_EQ(server.targets().size(), 3);
    EXPECT_TRUE(server.targets().last().endsWith("/inside"));
}

TEST(RedirectFollowerTest, WithoutAProxyNamesAreResolvedAndJudged)
{
    CannedHttpServer server([](const QByteArray &) { return answer(404, {}, ""); });
    // Without a proxy the server sees origin-form paths. It answers 403 unless the request carries
    // PageFetcher::kUserAgent, so the allowed follow only succeeds if the follower sends that
    // exact header.
    server.setHeadHandler([](const QByteArray &target, const QByteArray &head) {
        if (!head.contains("\r\nUser-Agent: " + PageFetcher::kUserAgent + "\r\n"))
            return answer(403, {}, "who is asking?");
        return target == "/start" ? moved(302, "/end") : page("<p>end</p>");
    });
    HostPace pace = unhurriedPace();

    RedirectFollower guarded(pace, false);
    const RedirectOutcome unknown = followed(guarded, QStringLiteral("http://game.invalid/x"));
    // .invalid is a reserved domain that never resolves, so the failure is a resolve failure
    // rather than a refusal.
    EXPECT_EQ(unknown.failure, QStringLiteral("http://game.invalid/x: game.invalid does not resolve"));
    const RedirectOutcome loopback = followed(guarded, server.address() + QStringLiteral("/start"));
    EXPECT_THAT(loopback.failure.toStdString(), HasSubstr("127.0.0.1 is not a public address"));
    // Both guarded follows end before connecting, so the server saw nothing.
    EXPECT_TRUE(server.targets().isEmpty());

    RedirectFollower open(pace, true);
    const QString start = QStringLiteral("http://localhost:%1/start").arg(server.port());
    const RedirectOutcome allowed = followed(open, start);
    EXPECT_TRUE(allowed.ok()) << allowed.failure.toStdString();
    EXPECT_EQ(allowed.to, QStringLiteral("http://localhost:%1/end").arg(server.port()));
    EXPECT_EQ(server.targets(), (QList<QByteArray>{"/start", "/end"}));
}

TEST(RedirectFollowerTest, APageOverTheCapIsNotLookedInto)
{
    const QByteArray head =
        "<html><head><meta http-equiv=refresh content=\"0;url=http://b.example/\"></head><body>";
    // over carries kMaxPageBytes of filler on top of the head, so the page exceeds the cap; under
    // has 1024 bytes less filler, leaving room for the head and closing tags.
    const QByteArray over = head + QByteArray(RedirectFollower::kMaxPageBytes, 'x') + "</body></html>";
    const QByteArray under =
        head + QByteArray(RedirectFollower::kMaxPageBytes - 1024, 'x') + "</body></html>";
    // No Content-Length, so the size is only found by reading until the connection closes; the cap
    // must hold for this case too.
    const Reply unsized{"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n" + over,
                        false, false};
    CannedHttpServer server(serving({{"http://sized.example/", page(over)},
                                     {"http://unsized.example/", unsized},
                                     {"http://under.example/", page(under)},
                                     {"http://b.example/", page("<p>b</p>")}}));
    HostPace pace = unhurriedPace();
    RedirectFollower follower(pace, false, proxyAt(server));

    // Over the cap, both pages end the follow where they are: the meta refresh in their head is
    // not acted on, so the follow succeeds without leading elsewhere.
    for (const char *address : {"http://sized.example", "http://unsized.example"}) {
        const RedirectOutcome outcome = followed(follower, QString::fromLatin1(address));
        EXPECT_TRUE(outcome.ok()) << address << ": " << outcome.failure.toStdString();
        EXPECT_EQ(outcome.to, QString::fromLatin1(address));
        EXPECT_FALSE(outcome.ledElsewhere()) << address;
    }
    const RedirectOutcome small = followed(follower, QStringLiteral("http://under.example"));
    EXPECT_EQ(small.to, QStringLiteral("http://b.example")) << "the same page, within the cap, forwards";
    // Four requests: the two oversized pages, the under-cap page and b.example it forwards to.
    EXPECT_EQ(server.targets().size(), 4);
}

TEST(RedirectFollowerTest, AnAnswerThatDoesNotCompleteInTimeIsAFailure)
{
    // trickle() never completes an answer, so only the 300 ms page limit ends the follow; its
    // failure shows the limit as 0.3 s.
    CannedHttpServer server([](const QByteArray &) { return CannedHttpServer::trickle(); });
    HostPace pace = unhurriedPace();
    FetchLimits limits;
    limits.pageMs = 300;
    RedirectFollower follower(pace, false, proxyAt(server), limits);
    const RedirectOutcome outcome = followed(follower, QStringLiteral("http://slow.example"));
    EXPECT_EQ(outcome.failure, QStringLiteral("http://slow.example: no complete answer within 0.3 s"));
}

TEST(RedirectFollowerTest, RequestsToOneHostKeepItsPace)
{
    CannedHttpServer server(serving({{"http://pace.example/", moved(302, "/next")},
                                     {"http://pace.example/next", moved(302, "http://other.example/")},
                                     {"http://other.example/", page("<p>other</p>")}}));
    qint64 now = 0;                             // stands still unless the test moves it
    HostPace pace(600, [&now] { return now; }); // one request in 100 ms per host
    RedirectFollower follower(pace, false, proxyAt(server));
    QList<std::pair<QString, qint64>> held;
    // heldBack reports each request made to wait, with its address and the wait in ms.
    QObject::connect(&follower, &RedirectFollower::heldBack, [&held](const QUrl &url, qint64 ms) {
        held.append({url.toString(), ms});
    });

    // 600 a minute gives a 100 ms slot per host, and the clock stays at 0. First follow:
    // pace.example takes slot 0, /next waits for slot 100, other.example takes its own slot 0 with
    // no wait.
    EXPECT_TRUE(followed(follower, QStringLiteral("http://pace.example")).ok());
    EXPECT_EQ(held, (QList<std::pair<QString, qint64>>{{"http://pace.example/next", 100}}))
        << "the second request to the host waits, the first to another does not";

    // Second follow at the same time: pace.example's slots 0 and 100 are taken, so it waits 200
    // and /next 300; other.example's slot 0 is taken, so it waits 100.
    EXPECT_TRUE(followed(follower, QStringLiteral("http://pace.example")).ok());
    EXPECT_EQ(held.mid(1), (QList<std::pair<QString, qint64>>{{"http://pace.example", 200},
                                                              {"http://pace.example/next", 300},
                                                              {"http://other.example/", 100}}))
        << "each host's next slot is after the ones taken";

    // At 60000 ms the earlier slots are in the past: pace.example goes at once and only /next
    // waits 100.
    now = 60 * 1000;
    EXPECT_TRUE(followed(follower, QStringLiteral("http://pace.example")).ok());
    EXPECT_EQ(held.mid(4), (QList<std::pair<QString, qint64>>{{"http://pace.example/next", 100}}))
        << "a minute on, the slots taken have passed";
    // Nine requests, three per follow; waiting delays requests but drops none.
    EXPECT_EQ(server.targets().size(), 9);
}

TEST(RedirectFollowerTest, AFollowerGoneWhileWaitingAnswersNothing)
{
    CannedHttpServer server(serving({{"http://pace.example/", moved(302, "/next")}}));
    // One request a minute with a frozen clock: the first page goes at once and /next is held a
    // full minute, long past the test.
    HostPace pace(1, [] { return qint64(0); }); // the next request a minute away
    auto follower = std::make_unique<RedirectFollower>(pace, false, proxyAt(server));
    bool waiting = false;
    QObject::connect(follower.get(), &RedirectFollower::heldBack, [&waiting] { waiting = true; });
    // answered is shared so the callback owns its own reference, whichever is destroyed first.
    auto answered = std::make_shared<bool>(false);
    follower->follow(QStringLiteral("http://pace.example"),
                     [answered](RedirectOutcome) { *answered = true; });
    ASSERT_TRUE(WaitUntil([&] { return waiting; }));

    // Destroying the follower while /next waits must drop both the request and the callback.
    follower.reset();
    // Deliver anything already queued, so a late answer or request would show before the checks.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(*answered);
    // Only the first page was requested; the held /next never went out.
    EXPECT_EQ(server.targets(), QList<QByteArray>{"http://pace.example/"});
}

TEST(RedirectFollowerTest, BrokenPagesEndTheFollowWithoutHarm)
{
    // Truncated tags, stray NULs and high bytes, a meta refresh with empty content, an unclosed
    // script and CDATA: none may forward or fail the follow.
    const QByteArray pages[] = {
        "",
        "<",
        bytes("\0\xff\xfe<scr\0ipt>"),
        "<html><head><meta http-equiv=refresh content=\"0;url=",
        "<script>location.href='http://never.example/",
        "<html><body><div><table><tr><td><meta content=\"\" http-equiv=refresh></b></i></html></html>",
        "<!DOCTYPE html><svg><script>location.href=</script></svg><![CDATA[",
    };
    for (const QByteArray &body : pages) {
        // A fresh server, pace and follower per body, so no body's run shares them with another.
        CannedHttpServer server(serving({{"http://broken.example/", page(body)}}));
        HostPace pace = unhurriedPace();
        RedirectFollower follower(pace, false, proxyAt(server));
        const RedirectOutcome outcome = followed(follower, QStringLiteral("http://broken.example"));
        EXPECT_TRUE(outcome.ok()) << body.toStdString() << ": " << outcome.failure.toStdString();
        EXPECT_EQ(outcome.to, QStringLiteral("http://broken.example")) << body.toStdString();
    }
}

TEST(RedirectFollowerTest, AnOutcomeBecomesAForwardRecord)
{
    const RedirectOutcome outcome{QStringLiteral("http://game.example:8080/kf"),
                                  QStringLiteral("https://www.new-game.example/s1"),
                                  {},
                                  {}};
    // Worked: the domains are the hosts without port or path, so game.example:8080/kf gives
    // game.example; the time prints as yyyy-MM-dd HH:mm:ss with zero padding, 9:05:03 becoming
    // 09:05:03.
    const ForwardRecord record = forwardRecordOf(outcome, QDateTime(QDate(2026, 3, 7), QTime(9, 5, 3)));
    EXPECT_EQ(record.mainUrl, QStringLiteral("http://game.example:8080/kf"));
    EXPECT_EQ(record.mainDomain, QStringLiteral("game.example"));
    EXPECT_EQ(record.forwardUrl, QStringLiteral("https://www.new-game.example/s1"));
    EXPECT_EQ(record.forwardDomain, QStringLiteral("www.new-game.example"));
    EXPECT_EQ(record.updateTime, QStringLiteral("2026-03-07 09:05:03"));
    EXPECT_EQ(forwardRecordOf(outcome, QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59))).updateTime,
              QStringLiteral("2026-12-31 23:59:59"));
}

struct PageCase {
    const char *name;
    QByteArray body;
    QByteArray contentType;
    const char *link; // empty: the page forwards nowhere
    // Checked only when link is non-empty; cases with no link carry a kind that is not compared.
    RedirectPage::Link::Kind kind;
};

using Kind = RedirectPage::Link::Kind;

std::vector<PageCase> pageCases()
{
    const QByteArray html = "text/html; charset=utf-8";
    // Worked points: a delay alone, or a url with no delay, gives no link; an http-equiv other
    // than refresh is ignored; entities are decoded, so &amp; becomes &; with no content type the
    // meta charset decides and the link comes back as UTF-8 text; a text/plain page is not looked
    // into. For scripts, only a literal assigned to location itself counts: other objects,
    // comparisons, variables, scripts with src and scripts past kMaxScriptChars give nothing, and
    // a script before a meta wins over it.
    return {
        {"MetaWithoutUrlKeyword", "<meta http-equiv=refresh content=\"0; http://a.example/\">", html,
         "http://a.example/", Kind::MetaRefresh},
        {"MetaCommaAndUpperCaseUrl", "<meta http-equiv=REFRESH content=\"1,URL=/x\">", html, "/x",
         Kind::MetaRefresh},
        {"MetaDoubleQuotedUrl", "<meta http-equiv='refresh' content='0;url=\"/y\"'>", html, "/y",
         Kind::MetaRefresh},
        {"MetaEntitiesDecoded", "<meta http-equiv=refresh content=\"0;url=/a?x=1&amp;y=2\">", html,
         "/a?x=1&y=2", Kind::MetaRefresh},
        {"MetaDelayAloneReloads", "<meta http-equiv=refresh content=\"60\">", html, "", Kind::MetaRefresh},
        {"MetaWithoutDelayIsNoRefresh", "<meta http-equiv=refresh content=\"url=/x\">", html, "",
         Kind::MetaRefresh},
        {"MetaOfAnotherKind", "<meta http-equiv=content-type content=\"0;url=/x\">", html, "",
         Kind::MetaRefresh},
        {"MetaInBrokenBody", "<html><body><div><p><b><meta http-equiv=Refresh content=\"0;url=/z\"></div>",
         html, "/z", Kind::MetaRefresh},
        {"GbkPage",
         "<html><head><meta charset=gbk><meta http-equiv=refresh content=\"0;url=/\xb9\xfa\"></head></html>",
         "", "/\xe5\x9b\xbd", Kind::MetaRefresh},
        {"ScriptWithSpaces", "<script>window . location . href = '/a'</script>", html, "/a", Kind::Script},
        {"ScriptInHtmlComment", "<script><!--\nlocation.replace(\"/b\");\n//--></script>", html, "/b",
         Kind::Script},
        {"ScriptEscapes", "<script>top.location=\"\\x2Fc\\u002Fd\"</script>", html, "/c/d", Kind::Script},
        {"ScriptBeforeMetaCounts",
         "<script>location.href='/first'</script><meta http-equiv=refresh content=\"0;url=/second\">", html,
         "/first", Kind::Script},
        {"ScriptOfAnotherObject", "<script>player.location = '/a'; myLocation.href = '/b'</script>", html, "",
         Kind::Script},
        {"ScriptComparison", "<script>if (location.href == '/a') { go(); }</script>", html, "", Kind::Script},
        {"ScriptVariable", "<script>var next = '/a'; location.href = next;</script>", html, "", Kind::Script},
        {"ScriptWithSource", "<script src=\"/app.js\">location.href='/a'</script>", html, "", Kind::Script},
        {"ScriptTooLong",
         "<script>" + QByteArray(RedirectPage::kMaxScriptChars, ' ') + "location.href='/a'</script>", html,
         "", Kind::Script},
        {"NotHtml", "<meta http-equiv=refresh content=\"0;url=/x\">", "text/plain", "", Kind::MetaRefresh},
        {"Empty", "", html, "", Kind::MetaRefresh},
        {"Unterminated", "<script>location.href='/a", html, "", Kind::Script},
        {"NulAndHighBytes", bytes("<met\0a \xff\xfe http-equiv=refresh content=0;url=/q>"), "", "",
         Kind::MetaRefresh},
    };
}

class RedirectPageCases : public testing::TestWithParam<PageCase> {};

TEST_P(RedirectPageCases, FindWhereThePageForwards)
{
    const PageCase &c = GetParam();
    // linkOf reads one page body with its content type and returns the link text as written, still
    // relative where the page has it so, with its kind.
    const RedirectPage::Link link = RedirectPage::linkOf(c.body, c.contentType);
    EXPECT_EQ(link.text, QString::fromUtf8(c.link));
    if (*c.link) {
        EXPECT_EQ(link.kind, c.kind);
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, RedirectPageCases, testing::ValuesIn(pageCases()), CaseName());

// Due means unknown, or last followed more than kDaySecs ago: exactly a day later is not yet due,
// one second more is.
TEST(RedirectMemoryTest, AnAddressIsDueWhenNewOrLastFollowedOverADayAgo)
{
    const QDateTime start(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
    const QString a = QStringLiteral("http://a.example");
    const QString b = QStringLiteral("http://b.example");
    RedirectMemory memory;
    EXPECT_TRUE(memory.isDue(a, start));
    memory.followed(a, start);
    EXPECT_FALSE(memory.isDue(a, start));
    EXPECT_FALSE(memory.isDue(a, start.addSecs(RedirectMemory::kDaySecs)));
    EXPECT_TRUE(memory.isDue(a, start.addSecs(RedirectMemory::kDaySecs + 1)));
    EXPECT_TRUE(memory.isDue(b, start));

    // due() keeps input order, drops repeats and drops what is not due: an hour in, a is not due
    // and b is listed once, giving b then c.
    EXPECT_EQ(memory.due({b, a, b, QStringLiteral("http://c.example")}, start.addSecs(3600)),
              (QStringList{b, QStringLiteral("http://c.example")}));
    EXPECT_EQ(memory.due({a, b}, start.addDays(2)), (QStringList{a, b}));
}

TEST(RedirectMemoryTest, GrowingPastItsBoundItForgetsWhatADayMadeDueAnyway)
{
    const QDateTime start(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
    RedirectMemory memory(3);
    memory.followed(QStringLiteral("http://old1.example"), start);
    memory.followed(QStringLiteral("http://old2.example"), start);
    const QDateTime later = start.addDays(2);
    memory.followed(QStringLiteral("http://new1.example"), later);
    EXPECT_EQ(memory.size(), 3) << "nothing is forgotten within the bound";
    // The fourth entry passes the bound, so the entries more than a day old, old1 and old2, are
    // dropped, leaving two; forgetting them changes nothing, as old1 is due either way.
    memory.followed(QStringLiteral("http://new2.example"), later);
    EXPECT_EQ(memory.size(), 2);
    EXPECT_TRUE(memory.isDue(QStringLiteral("http://old1.example"), later));
    EXPECT_FALSE(memory.isDue(QStringLiteral("http://new1.example"), later));
    EXPECT_FALSE(memory.isDue(QStringLiteral("http://new2.example"), later));
}

} // namespace
