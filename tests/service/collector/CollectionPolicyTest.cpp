/*
 * Tests the collector's policies without network traffic. TargetPolicy decides which URLs may be
 * fetched, HostPace spaces requests to each host using an injected clock, CollectionSchedule picks
 * back-off delays and parses Retry-After, and EmptyListGuard decides when an empty row list is
 * believed. The TargetPolicy tests run over a table of literal URLs under three flag pairs, then
 * over lists of resolved addresses.
 */
#include "service/collector/CollectionSchedule.h"
#include "service/collector/HostPace.h"
#include "service/collector/TargetPolicy.h"
#include "tests/support/CaseName.h"

#include <QDateTime>
#include <QHostAddress>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

struct TargetCase {
    const char *name;
    const char *url;
    bool refusedByDefault;
};

const TargetCase kTargets[] = {
    {"PublicName", "http://www.game.example/", false},
    {"PublicAddress", "https://8.8.8.8/x", false},
    {"PublicBeside172Private", "http://172.32.0.1/", false},
    {"Loopback", "http://127.0.0.1:8080/", true},
    {"LoopbackShorthand", "http://127.1/", true},
    {"LoopbackInDecimal", "http://2130706433/", true},
    {"LoopbackInHex", "http://0x7f.0.0.1/", true},
    {"Localhost", "http://localhost/", true},
    {"LocalhostUpperCase", "http://LOCALHOST:40000/", true},
    {"LocalhostSubdomain", "http://a.localhost/", true},
    {"LocalhostFullyQualified", "http://localhost./", true},
    {"Unspecified", "http://0.0.0.0/", true},
    {"Ten", "http://10.1.2.3/", true},
    {"OneSevenTwo", "http://172.16.5.4/", true},
    {"OneNineTwo", "http://192.168.1.1/", true},
    {"LinkLocal", "http://169.254.169.254/latest/meta-data", true},
    {"Shared", "http://100.64.0.1/", true},
    {"V6Loopback", "http://[::1]/", true},
    {"V6LinkLocal", "http://[fe80::1]/", true},
    {"V6UniqueLocal", "http://[fd12:3456::1]/", true},
    {"V6MappedLoopback", "http://[::ffff:127.0.0.1]/", true},
    {"V6Public", "http://[2001:4860:4860::8888]/", false},
    {"NotHttp", "ftp://www.game.example/", true},
    {"Script", "javascript:alert(1)", true},
    {"NoHost", "http:///path", true},
};

class TargetPolicyCases : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetPolicyCases, LiteralTargetsAreJudgedAsTheyStand)
{
    const TargetCase &c = GetParam();
    const QUrl url(QString::fromLatin1(c.url));
    // An empty refusal string means allowed. The default and proxied policies must agree on every
    // literal target.
    EXPECT_EQ(!TargetPolicy(false, false).refusalOf(url).isEmpty(), c.refusedByDefault) << c.url;
    EXPECT_EQ(!TargetPolicy(false, true).refusalOf(url).isEmpty(), c.refusedByDefault) << "proxied " << c.url;
    // Lifting the guard still keeps requests to http(s) with a host.
    const bool malformed =
        !url.isValid() || url.host().isEmpty() || !url.scheme().startsWith(QLatin1String("http"));
    EXPECT_EQ(!TargetPolicy(true, false).refusalOf(url).isEmpty(), malformed) << "allowed " << c.url;
}

INSTANTIATE_TEST_SUITE_P(Targets, TargetPolicyCases, ::testing::ValuesIn(kTargets), CaseName());

// A direct policy must resolve a name and refuses it if any address is internal, naming that
// address, or if none came back. With a proxy, or with the guard lifted, no resolving is needed.
TEST(TargetPolicyTest, ANameIsJudgedByWhatItResolvesToUnlessAProxyResolvesIt)
{
    const QUrl name(QStringLiteral("http://www.game.example/"));
    const QList<QHostAddress> publicOnly = {QHostAddress(QStringLiteral("93.184.216.34"))};
    const QList<QHostAddress> oneInternal = {QHostAddress(QStringLiteral("93.184.216.34")),
                                             QHostAddress(QStringLiteral("10.0.0.7"))};
    const TargetPolicy direct(false, false);
    EXPECT_TRUE(direct.needsResolving(name));
    EXPECT_FALSE(direct.needsResolving(QUrl(QStringLiteral("http://8.8.8.8/"))));
    EXPECT_TRUE(direct.refusalOfResolved(name.host(), publicOnly).isEmpty());
    EXPECT_TRUE(direct.refusalOfResolved(name.host(), oneInternal).contains(QLatin1String("10.0.0.7")));
    EXPECT_FALSE(direct.refusalOfResolved(name.host(), {}).isEmpty());

    const TargetPolicy proxied(false, true);
    EXPECT_FALSE(proxied.needsResolving(name));
    EXPECT_TRUE(proxied.refusalOfResolved(name.host(), oneInternal).isEmpty());
    EXPECT_FALSE(TargetPolicy(true, false).needsResolving(name));
}

// Trace: at now=1000, "a.example" gets 0, then 10000 and 20000; the host is matched
// case-insensitively. After 25000 more (now=26000), the next slot at 31000 gives a wait of 5000.
// After another 60000, the slot has passed and the wait is 0.
TEST(HostPaceTest, RequestsToOneHostAreSpacedAndOtherHostsWaitForNothing)
{
    qint64 now = 1000;
    HostPace pace(6, [&] { return now; }); // one every 10 s
    EXPECT_EQ(pace.reserve(QStringLiteral("a.example")), 0);
    EXPECT_EQ(pace.reserve(QStringLiteral("A.example")), 10000);
    EXPECT_EQ(pace.reserve(QStringLiteral("a.example")), 20000);
    EXPECT_EQ(pace.reserve(QStringLiteral("b.example")), 0);
    now += 25000;
    EXPECT_EQ(pace.reserve(QStringLiteral("a.example")), 5000);
    now += 60000;
    EXPECT_EQ(pace.reserve(QStringLiteral("a.example")), 0);
}

// With interval 60 the delays double from 10 (10, 20, 40) and then stay at 60. Only the first
// failure and the first success after failures write a log line.
TEST(CollectionScheduleTest, FailuresBackOffUpToTheIntervalAndAreLoggedOnceEachWay)
{
    CollectionSchedule schedule(60);
    std::vector<qint64> delays;
    std::vector<QString> lines;
    for (int i = 0; i < 5; ++i) {
        const CollectionSchedule::Next next = schedule.failed(QStringLiteral("HTTP 500"));
        delays.push_back(next.delaySecs);
        lines.push_back(next.logLine);
    }
    EXPECT_EQ(delays, (std::vector<qint64>{10, 20, 40, 60, 60}));
    EXPECT_TRUE(lines[0].contains(QLatin1String("HTTP 500")));
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].isEmpty()) << i;
    EXPECT_EQ(schedule.failuresInRow(), 5);

    const CollectionSchedule::Next back = schedule.succeeded();
    EXPECT_EQ(back.delaySecs, 60);
    EXPECT_TRUE(back.logLine.contains(QLatin1String("5 failed tries"))) << back.logLine.toStdString();
    EXPECT_TRUE(schedule.succeeded().logLine.isEmpty());
}

TEST(CollectionScheduleTest, RetryAfterIsHonouredWithinADay)
{
    CollectionSchedule schedule(300);
    // A Retry-After longer than the back-off is used as it is, 120. When the back-off (20 for the
    // second failure) is longer than Retry-After 5, the back-off wins. Ten days is capped at
    // kLongestRetryAfterSecs.
    EXPECT_EQ(schedule.failed(QStringLiteral("HTTP 503"), 120).delaySecs, 120);
    EXPECT_EQ(schedule.failed(QStringLiteral("HTTP 503"), 5).delaySecs, 20); // the back-off is longer
    EXPECT_EQ(schedule.failed(QStringLiteral("HTTP 429"), 10LL * 24 * 3600).delaySecs,
              CollectionSchedule::kLongestRetryAfterSecs);

    const QDateTime now(QDate(2026, 12, 11), QTime(7, 28), Qt::UTC);
    // Seconds may carry surrounding spaces. An HTTP date two minutes after now gives 120, and a
    // date in the past gives 0. Each bad input yields an empty result.
    EXPECT_EQ(CollectionSchedule::parseRetryAfter(" 120 ", now), 120);
    EXPECT_EQ(CollectionSchedule::parseRetryAfter("Fri, 11 Dec 2026 07:30:00 GMT", now), 120);
    EXPECT_EQ(CollectionSchedule::parseRetryAfter("Fri, 11 Dec 2026 07:00:00 GMT", now), 0);
    for (const char *bad : {"", "-5", "soon", "12x"})
        EXPECT_FALSE(CollectionSchedule::parseRetryAfter(bad, now)) << bad;
}

// The guard counts empty lists only after a list that had rows. A third empty list in a row is
// believed, and after that empty lists keep being accepted.
TEST(EmptyListGuardTest, AnEmptyListAfterRowsIsBelievedOnlyTheThirdTimeInARow)
{
    struct Step {
        int rows;
        bool accepted;
    };
    const std::vector<Step> steps = {
        {0, true},                                     // a site that never had rows is empty
        {12, true}, {0, false}, {0, false}, {5, true}, // rows back: the count starts again
        {0, false}, {0, false}, {0, true},             // the third time it is an empty site
        {0, true},
    };
    EmptyListGuard guard;
    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(guard.accept(steps[i].rows), steps[i].accepted) << "step " << i;
}

} // namespace
