/*
 * Tests ServiceBase's signed login query and its login flow. BuildSignedQuery percent-encodes the
 * user's GBK bytes and the password into the query, then appends rand, time and an MD5 check over
 * the raw texts; the clock and random source can be replaced for each object. Login sends that
 * query, parses the reply's fields into a LoginResult and writes what it took into the account
 * state, giving the credentials to the account and the service only on a full success. The
 * fixture's service, account, state() and useServer tie one service to one account and one canned
 * server.
 */
#include "account/ServiceBase.h"
#include "tests/support/CannedWebFixture.h"
#include "tests/support/CaseName.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <thread>

namespace {

const QString kZhangSan = QStringLiteral("\u5f20\u4e09"); // GBK D5C5 C8FD

} // namespace

// The same fixture under its own name, grouping the query-building tests.
class SignedQuery : public CannedWebFixture {};

TEST_F(SignedQuery, CheckDigestOverTheRawTexts)
{
    // Fixing the clock and the random source makes the whole query predictable, check included.
    service.setClock([] { return qint64(1'500'000'000); });
    service.setRandom([] { return 12345; });

    // The digest is taken over the GBK bytes of the unencoded texts.
    const QByteArray digested =
        QByteArray("\xD5\xC5\xC8\xFD") + "p&w 1" + "1" + "2016-11-27" + "25000000" + "12345" + "1500000000";
    // The digest input is the user, password, type, two fixed texts, rand and time run together
    // without separators; the hex of its MD5 ends the query.
    const QByteArray check = QCryptographicHash::hash(digested, QCryptographicHash::Md5).toHex();

    // In the query itself the GBK bytes become %XX escapes, & becomes %26 and the space %20, while
    // rand and time follow type.
    EXPECT_EQ(service.BuildSignedQuery("1", kZhangSan, "p&w 1"),
              "user=%D5%C5%C8%FD&pass=p%26w%201&type=1&rand=12345&time=1500000000&check=" +
                  QString::fromLatin1(check));
}

TEST_F(SignedQuery, FreshTimeAndRandomForEveryQuery)
{
    qint64 now = 1'000'000'019;
    int rand = 7;
    service.setClock([&] { return now; });
    service.setRandom([&] { return rand; });

    const QString first = service.BuildSignedQuery("2", "user", "pass");
    ++now; // the next second, even the same minute
    const QString nextSecond = service.BuildSignedQuery("2", "user", "pass");
    rand = 8;
    const QString otherRand = service.BuildSignedQuery("2", "user", "pass");

    // The clock and the random source are asked again for each query, so a one-second step or a
    // new random value changes the check.
    EXPECT_NE(first, nextSecond);
    EXPECT_NE(QueryParameter(first.toLatin1(), "check"), QueryParameter(nextSecond.toLatin1(), "check"));
    EXPECT_EQ(QueryParameter(nextSecond.toLatin1(), "time"), QStringLiteral("1000000020"));
    EXPECT_EQ(QueryParameter(otherRand.toLatin1(), "rand"), QStringLiteral("8"));
    EXPECT_NE(QueryParameter(nextSecond.toLatin1(), "check"), QueryParameter(otherRand.toLatin1(), "check"));
}

TEST_F(SignedQuery, SystemRandomStaysInRange)
{
    // Without setRandom the service draws its own value, which must stay within 0 to 32767.
    for (int i = 0; i < 200; ++i) {
        const int rand = QueryParameter(service.BuildSignedQuery("2", "u", "p").toLatin1(), "rand").toInt();
        ASSERT_GE(rand, 0);
        ASSERT_LE(rand, 32767);
    }
}

// Two services in one process (kestrel-cli's and a test's, or two tests'):
// each signs as its own account, at its own clock, to its own server, and a
// copy goes its own way.
TEST(ServiceBaseObjects, EachSignsWithItsOwnCredentialsAndClock)
{
    // One reply serves every request: five fields with code 0, enough for a logged-in result.
    const auto answer = [](const QByteArray &) { return CannedHttpServer::ok("0|1|2|3|m"); };
    CannedHttpServer firstServer(answer);
    CannedHttpServer secondServer(answer);
    ServiceBase first(QStringLiteral("127.0.0.1"), firstServer.port());
    ServiceBase second(QStringLiteral("127.0.0.1"), secondServer.port());
    first.setCredentials({"alice", "pa"});
    first.setClock([] { return qint64(1'000'000'000); });
    second.setCredentials({kZhangSan, "pb"});
    second.setClock([] { return qint64(2'000'000'000); });
    // The copy is taken after first is set up and then given other credentials; it makes no
    // request of its own.
    ServiceBase copy(first);
    copy.setCredentials({"carol", "pc"});

    EXPECT_TRUE(first.logIn("1").loggedIn());
    EXPECT_TRUE(second.addressList().http.text.has_value());
    EXPECT_TRUE(first.delDomain("http://a.example").answered);
    DomainRecord added;
    added.url = QStringLiteral("http://b.example");
    added.remindType = QStringLiteral("1");
    EXPECT_TRUE(second.addDomain(added).answered);

    struct Expected {
        const CannedHttpServer &server;
        QString user, pass, time;
    };
    for (const Expected &e : {Expected{firstServer, "alice", "pa", "1000000000"},
                              Expected{secondServer, kZhangSan, "pb", "2000000000"}}) {
        // Each service made two requests (first: logIn and delDomain; second: addressList and
        // addDomain), and every request is signed with that service's own user, password and
        // clock.
        ASSERT_EQ(e.server.targets().size(), 2);
        for (const QByteArray &target : e.server.targets()) {
            SCOPED_TRACE(target.toStdString());
            EXPECT_EQ(QueryParameter(target, "user"), e.user);
            EXPECT_EQ(QueryParameter(target, "pass"), e.pass);
            EXPECT_EQ(QueryParameter(target, "time"), e.time);
        }
    }
    EXPECT_EQ(first.credentials().userName, QStringLiteral("alice")) << "the copy's account is its own";
    EXPECT_EQ(copy.credentials().userName, QStringLiteral("carol"));
    // The copy keeps the original's endpoint.
    EXPECT_EQ(copy.address(), first.address());
}

TEST(ParseLeadingInt, ReadsLikeStrtol)
{
    // As with strtol, leading blanks and one sign are taken and digits are read up to the first
    // other character. Text without digits right after the sign gives 0, and values out of range
    // clamp to INT_MAX or INT_MIN.
    EXPECT_EQ(parseLeadingInt("0"), 0);
    EXPECT_EQ(parseLeadingInt("  -12abc"), -12);
    EXPECT_EQ(parseLeadingInt("+7"), 7);
    EXPECT_EQ(parseLeadingInt("abc"), 0);
    EXPECT_EQ(parseLeadingInt(""), 0);
    EXPECT_EQ(parseLeadingInt("- 5"), 0);
    EXPECT_EQ(parseLeadingInt("99999999999"), INT_MAX);
    EXPECT_EQ(parseLeadingInt("-99999999999"), INT_MIN);
}

// Expected effects of one reply: result is answered(), storesCredentials is loggedIn(), and a
// field still starting with "old" means the account kept its earlier value.
struct LoginCase {
    const char *name;
    CannedHttpServer::Reply reply;
    bool result;
    int loginCode;
    QString loginMessage;
    QString mailbox;
    QString noticeText;
    QString linkUrl;
    QString pageUrl;
    bool storesCredentials;
    LoginResult::Outcome outcome;
};

class LoginReply : public CannedWebFixture, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginReply, SetsTheAccountFields)
{
    const LoginCase &c = GetParam();
    CannedHttpServer server([&](const QByteArray &) { return c.reply; });
    useServer(server);
    // Stale values are set first, so a field that Login leaves alone can be told apart from one it
    // overwrote.
    state().loginMessage = "old message";
    state().mailbox = "old mail";
    state().noticeText = "old notice";
    state().linkUrl = "old link";
    state().pageUrl = "old page";

    const LoginResult result = Login(account, service, {"alice", "secret"}, "1");
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.answered(), c.result);
    EXPECT_EQ(result.loggedIn(), c.storesCredentials);
    // The result carries exactly what the account took; a field it lacks is one the account kept.
    EXPECT_EQ(result.code, c.loginCode);
    // The message belongs to the result only when the login is refused, and the mailbox only when
    // it succeeds; the optional texts are present only when taken.
    EXPECT_EQ(result.outcome == LoginResult::Refused ? result.message : QStringLiteral("old message"),
              c.loginMessage);
    EXPECT_EQ(result.loggedIn() ? result.mailbox : QStringLiteral("old mail"), c.mailbox);
    EXPECT_EQ(result.noticeText.value_or("old notice"), c.noticeText);
    EXPECT_EQ(result.linkUrl.value_or("old link"), c.linkUrl);
    EXPECT_EQ(result.pageUrl.value_or("old page"), c.pageUrl);
    EXPECT_EQ(state().loginCode, c.loginCode);
    EXPECT_EQ(state().loginMessage, c.loginMessage);
    EXPECT_EQ(state().mailbox, c.mailbox);
    EXPECT_EQ(state().noticeText, c.noticeText);
    EXPECT_EQ(state().linkUrl, c.linkUrl);
    EXPECT_EQ(state().pageUrl, c.pageUrl);
    // The credentials reach the account and the service only on a logged-in result.
    EXPECT_EQ(state().userName, c.storesCredentials ? QStringLiteral("alice") : QString());
    EXPECT_EQ(state().password, c.storesCredentials ? QStringLiteral("secret") : QString());
    // Later requests sign as the account that logged in, and only as one that did.
    EXPECT_EQ(service.credentials().userName, c.storesCredentials ? QStringLiteral("alice") : QString());
    EXPECT_EQ(service.credentials().password, c.storesCredentials ? QStringLiteral("secret") : QString());

    // Exactly one request, sent to the login path with the plain user, password and type ahead of
    // rand.
    ASSERT_EQ(server.targets().size(), 1);
    const QByteArray target = server.targets().front();
    EXPECT_TRUE(
        target.startsWith("/tongji/common_login_for_monitor/login.asp?user=alice&pass=secret&type=1&rand="));
}

using R = CannedHttpServer;
// A reply is split at | with empty fields skipped, and its first field is read like strtol as the
// code. A nonzero code is a refusal whose message is the second field when there are exactly two
// fields, else the first field as sent. Code 0 needs at least five fields to log in: the fifth is
// the mailbox, the sixth the notice, the seventh the link once there are eight fields, and the
// ninth the page in the twelve-field case; with fewer fields the code is stored but nothing else.
// A one-character, empty or separators-only reply, or any status other than 200, counts as no
// reply and leaves the code at -1.
INSTANTIATE_TEST_SUITE_P(
    Login, LoginReply,
    ::testing::Values(LoginCase{"CodeAndText", R::ok("3|\xC3\xDC\xC2\xEB\xB4\xED\xCE\xF3"), true, 3,
                                QStringLiteral("\u5bc6\u7801\u9519\u8bef"), "old mail", "old notice",
                                "old link", "old page", false, LoginResult::Refused},
                      LoginCase{"CodeAlone", R::ok("12"), true, 12, "12", "old mail", "old notice",
                                "old link", "old page", false, LoginResult::Refused},
                      LoginCase{"CodeAloneWithSeparator", R::ok("-4|"), true, -4, "-4", "old mail",
                                "old notice", "old link", "old page", false, LoginResult::Refused},
                      LoginCase{"CodeAndTwoTexts", R::ok("5|a|b"), true, 5, "5", "old mail", "old notice",
                                "old link", "old page", false, LoginResult::Refused},
                      LoginCase{"CodeWithBlanksAndTail", R::ok(" 7x|why"), true, 7, "why", "old mail",
                                "old notice", "old link", "old page", false, LoginResult::Refused},
                      LoginCase{"FiveFields", R::ok("0|1|2|3|a@qq.com"), true, 0, "old message", "a@qq.com",
                                "old notice", "old link", "old page", true, LoginResult::LoggedIn},
                      LoginCase{"SixFields", R::ok("0|1|2|3|a@qq.com|notice"), true, 0, "old message",
                                "a@qq.com", "notice", "old link", "old page", true, LoginResult::LoggedIn},
                      LoginCase{"EightFields", R::ok("0|1|2|3|m|n|link|7"), true, 0, "old message", "m", "n",
                                "link", "old page", true, LoginResult::LoggedIn},
                      LoginCase{"ElevenFieldsAndMore", R::ok("0|1|2|3|m|n|link|7|page|9|10|11"), true, 0,
                                "old message", "m", "n", "link", "page", true, LoginResult::LoggedIn},
                      LoginCase{"EmptyMailboxShiftsLeft", R::ok("0|1|2|3||n|link|7|page"), true, 0,
                                "old message", "n", "link", "7", "old page", true, LoginResult::LoggedIn},
                      LoginCase{"SuccessWithFourFields", R::ok("0|1|2|3"), false, 0, "old message",
                                "old mail", "old notice", "old link", "old page", false,
                                LoginResult::Incomplete},
                      LoginCase{"SuccessWithTwoFields", R::ok("0|1"), false, 0, "old message", "old mail",
                                "old notice", "old link", "old page", false, LoginResult::Incomplete},
                      LoginCase{"OneCharacter", R::ok("0"), false, -1, "old message", "old mail",
                                "old notice", "old link", "old page", false, LoginResult::NoReply},
                      LoginCase{"OnlySeparators", R::ok("|||"), false, -1, "old message", "old mail",
                                "old notice", "old link", "old page", false, LoginResult::NoReply},
                      LoginCase{"Empty", R::ok(""), false, -1, "old message", "old mail", "old notice",
                                "old link", "old page", false, LoginResult::NoReply},
                      LoginCase{"NotFound", R::withStatus(404, "0|1|2|3|m|n"), false, -1, "old message",
                                "old mail", "old notice", "old link", "old page", false,
                                LoginResult::NoReply}),
    CaseName());

TEST_F(CannedWebFixture, LoginWithoutCredentialsMakesNoRequest)
{
    CannedHttpServer server([](const QByteArray &) { return CannedHttpServer::ok("0|1|2|3|m"); });
    useServer(server);
    // An empty password or user name stops Login before any request is sent, and the code stays at
    // the fixture's -1.
    EXPECT_EQ(Login(account, service, {"alice", ""}, "1").outcome, LoginResult::NotSent);
    EXPECT_EQ(Login(account, service, {"", "secret"}, "1").outcome, LoginResult::NotSent);
    EXPECT_TRUE(server.targets().isEmpty());
    EXPECT_EQ(state().loginCode, -1);
}

TEST_F(CannedWebFixture, LoginWithUnreachableServiceChangesNothing)
{
    quint16 closedPort;
    {
        // The server is destroyed at the end of the block, which leaves its port closed.
        CannedHttpServer gone([](const QByteArray &) { return CannedHttpServer::ok(""); });
        closedPort = gone.port();
    }
    service.setEndpoint("127.0.0.1", closedPort);
    state().loginMessage = "kept";
    // With no reply, every account field stays as it was, the message included.
    const LoginResult result = Login(account, service, {"alice", "secret"}, "2");
    EXPECT_EQ(result.outcome, LoginResult::NoReply);
    EXPECT_EQ(result.code, -1);
    EXPECT_EQ(state().loginCode, -1);
    EXPECT_EQ(state().loginMessage, QStringLiteral("kept"));
}

// The periodic login asks from a thread of its own and hands the result to
// the account's thread, which stores it.
TEST_F(CannedWebFixture, PeriodicLoginRunsOnItsOwnThread)
{
    CannedHttpServer server([](const QByteArray &) { return CannedHttpServer::ok("0|1|2|3|m@qq.com|news"); });
    useServer(server);
    service.setCredentials({kZhangSan, "pw"});
    LoginResult result;
    // logIn only asks and returns the result; storeLogin, on this thread, then writes that result
    // into the account along with the user and password.
    std::thread refresh([&] { result = service.logIn("2"); });
    refresh.join();
    EXPECT_EQ(state().noticeText, QString()) << "the request stores nothing";
    storeLogin(account, result, kZhangSan, "pw");
    EXPECT_TRUE(result.loggedIn());
    EXPECT_EQ(state().userName, kZhangSan);
    EXPECT_EQ(state().noticeText, QStringLiteral("news"));
    const QByteArray target = server.targets().value(0);
    // QueryParameter decodes the user back to kZhangSan, and the type is the one passed to logIn.
    EXPECT_EQ(QueryParameter(target, "user"), kZhangSan);
    EXPECT_EQ(QueryParameter(target, "type"), QStringLiteral("2"));
}
