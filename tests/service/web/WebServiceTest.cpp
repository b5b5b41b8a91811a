/*
 * Drives the web service end to end over real local TCP connections. Each fixture starts a
 * LocalService and seeds an account. Signed GET requests then go to the login, domain-list, add
 * and delete endpoints, and the '|'-separated replies and ';'-separated records are checked field
 * by field. Other tests write raw bytes on sockets to check HTTP framing, pipelining, header
 * limits, Host handling and malformed input. Limit fixtures shrink output and deadline limits so
 * that backed-up output, stalls and idle timeouts show within seconds. A gate that occupies every
 * search thread shows that password checks wait off the event loop while replies keep request
 * order.
 */
#include "service/web/WebService.h"

#include "service/search/SearchPool.h"
#include "service/store/AccountStore.h"
#include "service/store/Database.h"
#include "service/web/HttpServer.h"
#include "tests/support/CaseName.h"
#include "tests/support/NonReadingPeer.h"
#include "tests/support/ServiceTestSupport.h"
#include "tests/support/WaitUntil.h"
#include "webproto/WebProtocol.h"
#include "webproto/WebText.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace ServiceTest;

namespace {

// Each endpoint path ends in '?', so a query built by signedQuery can be appended as it stands. A
// path the service does not route is answered with 404, as UnknownPathIsNotFound shows.
const QString kLogin = QStringLiteral("/tongji/common_login_for_monitor/login.asp?");
const QString kDomains = QStringLiteral("/tongji/common_login_for_monitor/get_user_domain_info.asp?");
const QString kAdd = QStringLiteral("/tongji/common_login_for_monitor/add_domain.asp?");
const QString kDel = QStringLiteral("/tongji/common_login_for_monitor/del_domain.asp?");

// Seconds since the epoch, the time value signed into each query. Tests add offsets to it to probe
// the accepted clock window.
qint64 now()
{
    return QDateTime::currentSecsSinceEpoch();
}

// Splits a reply on '|' with WebText::SplitText. In a login reply field 0 is the result code, and
// "0" means success, as the tests below check.
QStringList fields(const QString &reply)
{
    return WebText::SplitText(reply, QLatin1Char('|'));
}

// Starts a fresh service for each test and seeds one account, alice with secret1, whose mailbox,
// notice and link are set so that a login reply carries known values at fixed places.
class WebServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed start stops the test here and prints the service's error string; nothing else
        // in the fixture is usable without a running service.
        ASSERT_TRUE(service.start()) << service->errorString().toStdString();
        AccountRecord a = sampleAccount(QStringLiteral("alice"), QStringLiteral("secret1"));
        a.qq = QStringLiteral("123456");
        a.mailbox = QStringLiteral("123456@qq.com");
        a.notice = QStringLiteral("今晚维护");
        a.linkUrl = QStringLiteral("http://link.example/"); // an outside address is passed on as it stands
        // A zero id is treated as a failed seed; after this, alice exists for every test of the
        // fixture.
        ASSERT_NE(seedAccount(service, a), 0);
    }

    // The query bytes are appended as Latin-1 without re-encoding, so callers must pass a query
    // that is already percent-encoded.
    HttpResult get(const QString &endpoint, const QByteArray &query)
    {
        return httpGet(service.webUrl(endpoint + QString::fromLatin1(query)));
    }
    // Signs as alice with type "2" at the current time, then appends extra parameters after the
    // signed part. The domain endpoints in these tests are always called with type "2".
    HttpResult signedGet(const QString &endpoint, const QByteArray &extra = {})
    {
        return get(endpoint, signedQuery(QStringLiteral("alice"), QStringLiteral("secret1"),
                                         QStringLiteral("2"), now()) +
                                 extra);
    }
    // Splits the list twice: records on '|' and each record's fields on ';'. An empty list yields
    // no records. In each record seen here, field 1 is the address, 2 the type, 3 the remark, 4
    // the publishing value and 5 the jinminhou value.
    QList<QStringList> domainRecords()
    {
        const HttpResult r = signedGet(kDomains);
        // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions
        // that return void.
        EXPECT_EQ(r.status, 200);
        QList<QStringList> records;
        for (const QString &record : WebText::SplitText(r.text(), QLatin1Char('|')))
            records.append(WebText::SplitText(record, QLatin1Char(';')));
        return records;
    }

    LocalService service;
};

// A good login returns code 0 with the account's mailbox, notice and link at fixed indexes, and a
// banner address that points back at the running service.
TEST_F(WebServiceTest, GoodLoginCarriesAccountFieldsAtTheirPlaces)
{
    const HttpResult r = get(
        kLogin, signedQuery(QStringLiteral("alice"), QStringLiteral("secret1"), QStringLiteral("1"), now()));
    ASSERT_EQ(r.status, 200);
    const QStringList f = fields(r.text());
    // At least nine fields, so indexes up to 8 below are in range; more fields may follow without
    // failing the test.
    ASSERT_GE(f.size(), 9) << r.text().toStdString();
    EXPECT_EQ(f[0], QStringLiteral("0"));
    EXPECT_EQ(f[4], QStringLiteral("123456@qq.com"));
    EXPECT_EQ(f[5], QStringLiteral("今晚维护"));
    EXPECT_EQ(f[6], QStringLiteral("http://link.example/"));
    // The banner page is the service's own, on the address the client used.
    EXPECT_EQ(f[8], QStringLiteral("http://127.0.0.1:%1/banner.html").arg(service->webPort()));
    // Fetching the banner address exactly as returned proves it reaches this service's own page.
    const HttpResult banner = httpGet(QUrl(f[8]));
    EXPECT_EQ(banner.status, 200);
    EXPECT_TRUE(banner.text().contains(QStringLiteral("Vorlant")));
}

// One refused login: the credentials to sign with, seconds added to the current time, and whether
// to alter the query after signing. name identifies the case.
struct LoginCase {
    const char *name;
    QString user;
    QString password;
    qint64 timeOffset;
    bool tamper;
};

class LoginRefusal : public WebServiceTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginRefusal, GivesNonZeroCodeAndOneMessage)
{
    const LoginCase &c = GetParam();
    // The offset is added before signing, so the signature itself is well formed and only the time
    // lies outside the window. For StaleTime, -301 puts it one second past five minutes ago.
    QByteArray query = signedQuery(c.user, c.password, QStringLiteral("1"), now() + c.timeOffset);
    if (c.tamper)
        query.replace("&rand=", "&rand=1"); // another number than the digest was made with
    const HttpResult r = get(kLogin, query);
    ASSERT_EQ(r.status, 200);
    const QStringList f = fields(r.text());
    // Exactly two fields: a refusal carries only a code and a message, never the account fields of
    // a good login.
    ASSERT_EQ(f.size(), 2) << r.text().toStdString();
    EXPECT_NE(f[0].toInt(), 0);
    EXPECT_FALSE(f[1].trimmed().isEmpty());
}

// StaleTime (-301 s) and FutureTime (+400 s) fall outside five minutes either way, while
// TimeWithinFiveMinutesIsAccepted shows ±290 s inside. UnknownUser and WrongPassword sign
// correctly with credentials the store does not accept.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginRefusal,
    ::testing::Values(LoginCase{"BadDigest", QStringLiteral("alice"), QStringLiteral("secret1"), 0, true},
                      LoginCase{"StaleTime", QStringLiteral("alice"), QStringLiteral("secret1"), -301, false},
                      LoginCase{"FutureTime", QStringLiteral("alice"), QStringLiteral("secret1"), 400, false},
                      LoginCase{"UnknownUser", QStringLiteral("bob"), QStringLiteral("secret1"), 0, false},
                      LoginCase{"WrongPassword", QStringLiteral("alice"), QStringLiteral("secret2"), 0,
                                false}),
    CaseName());

TEST_F(WebServiceTest, TimeWithinFiveMinutesIsAccepted)
{
    // 290 seconds either side of now stays ten seconds inside five minutes, leaving margin for the
    // time that passes between signing and checking.
    for (const qint64 offset : {-290, 290}) {
        const HttpResult r = get(kLogin, signedQuery(QStringLiteral("alice"), QStringLiteral("secret1"),
                                                     QStringLiteral("2"), now() + offset));
        // QStringList::value returns an empty string when the reply has no fields, so a bad reply
        // fails the comparison instead of reading out of range.
        EXPECT_EQ(fields(r.text()).value(0), QStringLiteral("0")) << offset;
    }
}

// Saves an account with a Chinese name and password straight into the store, then logs in twice.
// The first query is percent-encoded; the second, made with the extra true argument, carries the
// name and password as raw GBK bytes on the request line. Both must find the account and return
// its mailbox at field 4.
TEST_F(WebServiceTest, GbkValuesWorkPercentEncodedAndRaw)
{
    AccountRecord a;
    a.user = QStringLiteral("张三");
    a.password = QStringLiteral("密码a1");
    a.qq = QStringLiteral("55555");
    a.mailbox = QStringLiteral("张三@qq.com");
    ASSERT_TRUE(service->accounts().save(a));

    const HttpResult encoded = get(kLogin, signedQuery(a.user, a.password, QStringLiteral("1"), now()));
    EXPECT_EQ(fields(encoded.text()).value(4), a.mailbox) << encoded.text().toStdString();

    const QByteArray target = "/tongji/common_login_for_monitor/login.asp?" +
                              signedQuery(a.user, a.password, QStringLiteral("1"), now(), true);
    ASSERT_TRUE(target.contains(WebText::toAnsi(a.user))); // really unencoded GBK on the wire
    // httpGet takes a QUrl, which would percent-encode these bytes, so rawHttpGet is used to send
    // the target as it stands.
    const HttpResult raw = rawHttpGet(service->webPort(), target);
    EXPECT_EQ(raw.status, 200);
    EXPECT_EQ(fields(raw.text()).value(4), a.mailbox) << raw.text().toStdString();
}

TEST_F(WebServiceTest, RemarkWithAmpersandAndChineseIsKeptIntact)
{
    // The remark holds '&', '=', '+' and a literal "%20". Each must be escaped by encodeValue and
    // decoded once by the service, so it is not split into another parameter, turned into a space
    // or decoded twice.
    const QString remark = QStringLiteral("备注&说明 a=b+c%20");
    const HttpResult add =
        signedGet(kAdd, "&monitor_url=" + encodeValue(QStringLiteral("http://www.game.example")) +
                            "&monitor_type=1&monitor_remark=" + encodeValue(remark) +
                            "&monitor_publishing=" + encodeValue(QStringLiteral("站A~站B")) + "&jinminhou=1");
    // A non-zero first field means the add was refused; the reply text is printed to show why.
    ASSERT_EQ(fields(add.text()).value(0), QStringLiteral("0")) << add.text().toStdString();
    const QList<QStringList> records = domainRecords();
    ASSERT_EQ(records.size(), 1);
    ASSERT_EQ(records[0].size(), 6);
    EXPECT_EQ(records[0][1], QStringLiteral("http://www.game.example"));
    EXPECT_EQ(records[0][2], QStringLiteral("1"));
    EXPECT_EQ(records[0][3], remark);
    // The '~' between the two site names is kept as sent.
    EXPECT_EQ(records[0][4], QStringLiteral("站A~站B"));
    EXPECT_EQ(records[0][5], QStringLiteral("1"));
}

TEST_F(WebServiceTest, EmptyAndSeparatorValuesNeverShiftFields)
{
    // Return values are ignored here; the record count and field checks below catch a failed add.
    signedGet(
        kAdd,
        "&monitor_url=http%3A%2F%2Fa.example&monitor_type=2&monitor_remark=&monitor_publishing=&jinminhou=0");
    // The second remark contains '|' and ';', encoded as %7C and %3B, the very separators of the
    // list reply. The test only requires that the remark still starts with 'x' and that every
    // record keeps six fields.
    signedGet(kAdd, "&monitor_url=http%3A%2F%2Fb.example&monitor_type=3&monitor_remark=x%7Cy%3Bz"
                    "&monitor_publishing=1&jinminhou=1");
    const QList<QStringList> records = domainRecords();
    ASSERT_EQ(records.size(), 2);
    for (const QStringList &r : records)
        EXPECT_EQ(r.size(), 6) << r.join(QLatin1Char(';')).toStdString();
    EXPECT_EQ(records[0][2], QStringLiteral("2"));
    EXPECT_EQ(records[0][4], QStringLiteral("1")); // no selection means every site
    EXPECT_EQ(records[1][2], QStringLiteral("3"));
    EXPECT_EQ(records[1][5], QStringLiteral("1"));
    EXPECT_TRUE(records[1][3].startsWith(QLatin1Char('x')));
}

// Adding the same address twice keeps one record with the later settings. Deleting it empties the
// list, and deleting it again gives a non-zero code because nothing matches.
TEST_F(WebServiceTest, AddReplacesByAddressAndDeleteRemoves)
{
    const QByteArray url = "&monitor_url=" + encodeValue(QStringLiteral("http://www.game.example"));
    signedGet(kAdd, url + "&monitor_type=1&monitor_remark=one&monitor_publishing=1&jinminhou=0");
    signedGet(kAdd, url + "&monitor_type=4&monitor_remark=two&monitor_publishing=1&jinminhou=1");
    QList<QStringList> records = domainRecords();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0][2], QStringLiteral("4"));
    EXPECT_EQ(records[0][3], QStringLiteral("two"));

    EXPECT_EQ(fields(signedGet(kDel, url).text()).value(0), QStringLiteral("0"));
    EXPECT_TRUE(domainRecords().isEmpty());
    EXPECT_NE(fields(signedGet(kDel, url).text()).value(0), QStringLiteral("0"));
}

// A list the database cannot give is refused as a failure: never answered as
// an empty list (which a client would show, and count as no addresses).
TEST_F(WebServiceTest, AddressesThatCannotBeReadAreRefusedNotListedAsNone)
{
    // One stored address first, so there is data whose survival can be checked after the table
    // comes back.
    const QByteArray url = "&monitor_url=" + encodeValue(QStringLiteral("http://www.game.example"));
    const QByteArray settings = "&monitor_type=1&monitor_remark=one&monitor_publishing=1&jinminhou=0";
    ASSERT_EQ(fields(signedGet(kAdd, url + settings).text()).value(0), QStringLiteral("0"));
    // Renaming the domains table makes every read and write of addresses fail inside the database
    // while the stored rows stay intact for the later rename back.
    ASSERT_TRUE(service->database().exec(QStringLiteral("ALTER TABLE domains RENAME TO domains_away")));

    // WebService::Failed, as text, is the first field each of the three replies below must carry.
    const QString failed = QString::number(WebService::Failed);
    // Each reply is gathered while the table is missing: the list, a login and an add of a new
    // address. The login is expected to fail the same way, not to succeed without its address
    // data.
    const struct {
        const char *name;
        HttpResult reply;
    } cases[] = {
        {"list", signedGet(kDomains)},
        {"login", get(kLogin, signedQuery(QStringLiteral("alice"), QStringLiteral("secret1"),
                                          QStringLiteral("1"), now()))},
        {"add",
         signedGet(kAdd, "&monitor_url=" + encodeValue(QStringLiteral("http://www.new.example")) + settings)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.reply.status, 200) << c.name;
        EXPECT_EQ(fields(c.reply.text()).value(0), failed) << c.name << ": " << c.reply.text().toStdString();
    }

    // Nothing was lost: once the table is back, the list is as it was.
    ASSERT_TRUE(service->database().exec(QStringLiteral("ALTER TABLE domains_away RENAME TO domains")));
    // One record, the address added before the rename; the add attempted during the outage left
    // nothing behind.
    const QList<QStringList> records = domainRecords();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].value(1), QStringLiteral("http://www.game.example"));
}

// Adds one address with a good signature, then sends list and delete requests signed with a wrong
// password and with a time one hour old. Neither may reveal the address or remove it: each list
// reply starts with a non-zero code, and afterwards exactly one record remains.
TEST_F(WebServiceTest, DomainRequestsNeedAValidSignature)
{
    signedGet(kAdd, "&monitor_url=http%3A%2F%2Fa.example&monitor_type=1&monitor_remark=r&monitor_publishing="
                    "1&jinminhou=0");
    const QByteArray wrong =
        signedQuery(QStringLiteral("alice"), QStringLiteral("nope"), QStringLiteral("2"), now());
    const QByteArray stale =
        signedQuery(QStringLiteral("alice"), QStringLiteral("secret1"), QStringLiteral("2"), now() - 3600);
    for (const QByteArray &query : {wrong, stale}) {
        const HttpResult list = get(kDomains, query);
        EXPECT_FALSE(list.text().contains(QStringLiteral("a.example"))) << list.text().toStdString();
        EXPECT_NE(fields(list.text()).value(0).toInt(), 0);
        get(kDel, query + "&monitor_url=http%3A%2F%2Fa.example");
    }
    EXPECT_EQ(domainRecords().size(), 1);
}

// One attempt at the account-creation endpoint: the values to send, a time offset, whether the key
// is computed correctly, and whether the account should be created.
struct AccountCase {
    const char *name;
    QString user;
    QString password;
    QString qq;
    qint64 timeOffset;
    bool goodKey;
    bool created;
};

class AccountCreation : public WebServiceTest, public ::testing::WithParamInterface<AccountCase> {};

TEST_P(AccountCreation, FollowsTheRules)
{
    const AccountCase &c = GetParam();
    // The time string is both signed into the key and sent, so the two always agree unless the
    // offset puts it out of range.
    const QString t = QString::number(now() + c.timeOffset);
    // The key is an MD5 hex digest of a fixed prefix, then user, password and time string,
    // concatenated in that order.
    QString key = WebText::Md5Hex(QStringLiteral("20160524") + c.user + c.password + t);
    // A bad key is the digest of a changed string, so it keeps the 32-character hex form but has
    // the wrong value.
    if (!c.goodKey)
        key = WebText::Md5Hex(QStringLiteral("x") + key);
    // The query starts with the time value itself, because the endpoint path ends in "time=".
    const QByteArray query = t.toLatin1() + "&user=" + encodeValue(c.user) +
                             "&pass=" + encodeValue(c.password) + "&key=" + key.toLatin1() +
                             "&qq=" + encodeValue(c.qq);
    const HttpResult r = get(QStringLiteral("/tongji/account_add_1_1.asp?time="), query);
    ASSERT_EQ(r.status, 200);
    // Success is a reply of exactly "0"; any other text counts as a refusal.
    EXPECT_EQ(r.text() == QStringLiteral("0"), c.created) << r.text().toStdString();
    AccountStore &accounts = service->accounts();
    // alice is seeded by the fixture, so for her cases the old password must still verify; a new
    // account is checked against the password just sent.
    if (c.user == QStringLiteral("alice")) // the existing account is untouched
        EXPECT_TRUE(accounts.verify(c.user, QStringLiteral("secret1")).isFound());
    else
        EXPECT_EQ(accounts.verify(c.user, c.password).isFound(), c.created);
    // A created account can log in at once, and its mailbox is the qq value with a fixed mail
    // domain appended.
    if (c.created) {
        const QStringList login =
            fields(get(kLogin, signedQuery(c.user, c.password, QStringLiteral("1"), now())).text());
        EXPECT_EQ(login.value(0), QStringLiteral("0"));
        EXPECT_EQ(login.value(4), c.qq + QStringLiteral("@qq.com"));
    }
}

// Accepted: letters and digits up to ten characters, passwords up to ten, and a password equal to
// the name only in a different case (Carol with carol). Refused: a name clashing with alice in any
// case, an underscore or Chinese characters, eleven characters, an empty password or one equal to
// the name, a qq value of four digits or with a letter, a bad key and a time 900 s old.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccountCreation,
    ::testing::Values(AccountCase{"Valid", QStringLiteral("Bob2024"), QStringLiteral("pw_1!"),
                                  QStringLiteral("12345"), 0, true, true},
                      AccountCase{"TenCharacters", QStringLiteral("abcdefghij"), QStringLiteral("0123456789"),
                                  QStringLiteral("987654321"), 0, true, true},
                      AccountCase{"CaseOnlyDifference", QStringLiteral("Carol"), QStringLiteral("carol"),
                                  QStringLiteral("55555"), 0, true, true},
                      AccountCase{"ExistsInOtherCase", QStringLiteral("Alice"), QStringLiteral("other1"),
                                  QStringLiteral("55555"), 0, true, false},
                      AccountCase{"Exists", QStringLiteral("alice"), QStringLiteral("other1"),
                                  QStringLiteral("12345"), 0, true, false},
                      AccountCase{"Underscore", QStringLiteral("bob_1"), QStringLiteral("pw1"),
                                  QStringLiteral("12345"), 0, true, false},
                      AccountCase{"Chinese", QStringLiteral("张三"), QStringLiteral("pw1"),
                                  QStringLiteral("12345"), 0, true, false},
                      AccountCase{"NameTooLong", QStringLiteral("abcdefghijk"), QStringLiteral("pw1"),
                                  QStringLiteral("12345"), 0, true, false},
                      AccountCase{"PasswordTooLong", QStringLiteral("dave"), QStringLiteral("01234567890"),
                                  QStringLiteral("12345"), 0, true, false},
                      AccountCase{"PasswordIsName", QStringLiteral("erin"), QStringLiteral("erin"),
                                  QStringLiteral("12345"), 0, true, false},
                      AccountCase{"EmptyPassword", QStringLiteral("frank"), QString(),
                                  QStringLiteral("12345"), 0, true, false},
                      AccountCase{"QqFourDigits", QStringLiteral("gina"), QStringLiteral("pw1"),
                                  QStringLiteral("1234"), 0, true, false},
                      AccountCase{"QqNotDigits", QStringLiteral("hank"), QStringLiteral("pw1"),
                                  QStringLiteral("12a45"), 0, true, false},
                      AccountCase{"BadKey", QStringLiteral("ivan"), QStringLiteral("pw1"),
                                  QStringLiteral("12345"), 0, false, false},
                      AccountCase{"StaleTime", QStringLiteral("judy"), QStringLiteral("pw1"),
                                  QStringLiteral("12345"), -900, true, false}),
    CaseName());

TEST_F(WebServiceTest, UnknownPathIsNotFound)
{
    // Any path the service does not route is answered with 404.
    EXPECT_EQ(httpGet(service.webUrl(QStringLiteral("/nothing.asp"))).status, 404);
}

// Two requests on one socket, the second split across two writes in the middle of its Host header.
// The server must answer the first with 404, keep the partial bytes, answer the banner with 200
// after the rest arrives, and then close because of Connection: close.
TEST_F(WebServiceTest, OneConnectionServesRequestsInTurn)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, service->webPort());
    ASSERT_TRUE(WaitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    // Two requests in one write, the second split from its end; then a close.
    socket.write("GET /nothing HTTP/1.1\r\nHost: x\r\n\r\nGET /banner.html HTTP/1.1\r\nHo");
    socket.write("st: x\r\nConnection: close\r\n\r\n");
    QByteArray all;
    // Reads until the server closes; the final readAll after the wait collects bytes that arrived
    // together with the close.
    ASSERT_TRUE(WaitUntil([&] {
        all += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    }));
    all += socket.readAll();
    EXPECT_TRUE(all.startsWith("HTTP/1.1 404 ")) << all.left(40).toStdString();
    // Exactly one 200 reply, the banner once, after the leading 404.
    EXPECT_EQ(all.count("HTTP/1.1 200 OK"), 1);
}

TEST_F(WebServiceTest, OversizedHeaderIsRefusedWithoutHarm)
{
    // A target of over 40000 bytes exceeds the header limit and is answered with 431. The next
    // ordinary request still gets 200, so the refusal left the server serving.
    const HttpResult r = rawHttpGet(service->webPort(), "/banner.html?" + QByteArray(40000, 'a'));
    EXPECT_EQ(r.status, 431);
    EXPECT_EQ(httpGet(service.webUrl(QStringLiteral("/banner.html"))).status, 200);
}

// Reads the whole reply of one request written as it stands.
QByteArray rawExchange(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // If the connection never opens, an empty reply is returned, which fails every startsWith
    // check in the callers.
    if (!WaitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }))
        return {};
    socket.write(request);
    QByteArray all;
    // The wait's result is ignored: if the server never closes, whatever arrived so far is
    // returned.
    WaitUntil([&] {
        all += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    });
    return all + socket.readAll();
}

TEST_F(WebServiceTest, BannerIsATablePageWithItsImageAndALink)
{
    const HttpResult page = httpGet(service.webUrl(QStringLiteral("/banner.html")));
    ASSERT_EQ(page.status, 200);
    const QString html = page.text();
    EXPECT_TRUE(html.contains(QStringLiteral("<table"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("<img src=\"banner.png\"")));
    // The link uses the service's own loopback address and web port.
    EXPECT_TRUE(html.contains(QStringLiteral("<a href=\"http://127.0.0.1:%1/\"").arg(service->webPort())));
    EXPECT_TRUE(html.contains(QStringLiteral("发布站广告监控")));

    const HttpResult image = httpGet(service.webUrl(QStringLiteral("/banner.png")));
    ASSERT_EQ(image.status, 200);
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(image.body, "PNG"));
    // The image must decode as PNG at 40 by 40; the two sampled pixels, a corner and a point low
    // in the middle, must differ.
    EXPECT_EQ(decoded.size(), QSize(40, 40));
    // Gold on blue: the picture is not one flat colour.
    EXPECT_NE(decoded.pixel(0, 0), decoded.pixel(20, 30));

    // A raw exchange returns the status line and headers along with the body, so the Content-Type
    // header can be checked on the bytes.
    const QByteArray headers =
        rawExchange(service->webPort(), "GET /banner.png HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(headers.contains("Content-Type: image/png")) << headers.left(200).toStdString();
}

// The Host header carries a quote, angle brackets and a script tag. The root page, the banner page
// and a login reply must contain none of it and must carry the service's loopback address and port
// instead.
TEST_F(WebServiceTest, HostHeaderNeverShapesPagesOrLinks)
{
    const QByteArray evilHost = "Host: x\"><script>y</script>\r\n";
    for (const QByteArray &target : {QByteArray("/"), QByteArray("/banner.html")}) {
        const QByteArray reply = rawExchange(service->webPort(), "GET " + target + " HTTP/1.1\r\n" +
                                                                     evilHost + "Connection: close\r\n\r\n");
        ASSERT_TRUE(reply.startsWith("HTTP/1.1 200 ")) << reply.left(60).toStdString();
        // Even an escaped copy of the header would contain the word "script", so the Host value
        // must be left out entirely, not merely escaped.
        EXPECT_FALSE(reply.contains("script")) << target.toStdString();
        EXPECT_TRUE(
            reply.contains(QStringLiteral("http://127.0.0.1:%1/").arg(service->webPort()).toLatin1()));
    }
    const QByteArray login =
        rawExchange(service->webPort(), "GET " + kLogin.toLatin1() +
                                            signedQuery(QStringLiteral("alice"), QStringLiteral("secret1"),
                                                        QStringLiteral("1"), now()) +
                                            " HTTP/1.1\r\n" + evilHost + "Connection: close\r\n\r\n");
    ASSERT_TRUE(login.startsWith("HTTP/1.1 200 ")) << login.left(60).toStdString();
    EXPECT_FALSE(login.contains("script"));
    EXPECT_TRUE(
        login.contains(QStringLiteral("http://127.0.0.1:%1/banner.html").arg(service->webPort()).toLatin1()));
}

TEST(WebServicePublicUrl, ConfiguredAddressIsUsedAndEscaped)
{
    LocalService service;
    service.options.publicUrl = QStringLiteral("http://ads.example:8080/k&v");
    ASSERT_TRUE(service.start());
    ASSERT_NE(seedAccount(service, sampleAccount(QStringLiteral("alice"), QStringLiteral("secret1"))), 0);
    const HttpResult page = httpGet(service.webUrl(QStringLiteral("/")));
    ASSERT_EQ(page.status, 200);
    EXPECT_TRUE(page.text().contains(QStringLiteral("href=\"http://ads.example:8080/k&amp;v/banner.html\"")))
        << page.text().toStdString();
    const HttpResult login = httpGet(service.webUrl(
        kLogin + QString::fromLatin1(signedQuery(QStringLiteral("alice"), QStringLiteral("secret1"),
                                                 QStringLiteral("1"), now()))));
    const QStringList f = fields(login.text());
    ASSERT_GE(f.size(), 9) << login.text().toStdString();
    EXPECT_EQ(f[6], QStringLiteral("http://ads.example:8080/k&v/"));
    EXPECT_EQ(f[8], QStringLiteral("http://ads.example:8080/k&v/banner.html"));
}

TEST_F(WebServiceTest, MalformedRequestsAreAnsweredAtOnce)
{
    struct Case {
        const char *name;
        QByteArray request;
        QByteArray status;
    };
    // Two Content-Length headers that disagree (3 and 30) leave the body length ambiguous and get
    // 400; an unknown HTTP version gets 505. Each reply must come at once, not after a timeout.
    const Case cases[] = {
        {"two lengths", "GET / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 30\r\n\r\nabc", "400"},
        {"unknown version", "GET / HTTP/9.9\r\nHost: x\r\n\r\n", "505"},
        // Would wait for a CR LF CR LF that never comes, until the idle timeout.
        {"bare line feeds", "GET / HTTP/1.1\nHost: x\n\n", "400"},
    };
    for (const Case &c : cases) {
        const QByteArray reply = rawExchange(service->webPort(), c.request);
        EXPECT_TRUE(reply.startsWith("HTTP/1.1 " + c.status + ' '))
            << c.name << ": " << reply.left(40).toStdString();
    }
}

// Small limits, so that output backs up and deadlines pass quickly.
class WebServiceLimitsTest : public ::testing::Test {
protected:
    // An 8 KiB pause, a 64 KiB cap, four frames per turn, 400 ms for a whole request and a 1 s
    // idle timeout, all set on the options before start.
    void SetUp() override
    {
        service.options.limits.outputPauseBytes = 8 * 1024;
        service.options.limits.webOutputCapBytes = 64 * 1024;
        service.options.limits.framesPerTurn = 4;
        service.options.limits.requestDeadlineMs = 400;
        service.options.limits.webIdleTimeoutMs = 1000;
        ASSERT_TRUE(service.start());
    }
    LocalService service;
};

// Writes a request of about 2030 bytes one byte at a time, at least 20 ms apart, so sending all of
// it would take over 40 seconds. The 400 ms request deadline must cut the connection well before
// that, with a 408, while bytes are still unsent.
TEST_F(WebServiceLimitsTest, RequestDrippingInPastItsDeadlineIsCutOff)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, service->webPort());
    ASSERT_TRUE(WaitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    const QByteArray request = "GET /banner.html?" + QByteArray(2000, 'a') + " HTTP/1.1\r\n\r\n";
    QByteArray reply;
    qsizetype sent = 0;
    QElapsedTimer sinceByte;
    sinceByte.start();
    const bool cut = WaitUntil(
        [&] {
            // elapsed() above 20 ms and a restart after each write pace the bytes; sent++ advances
            // one byte per write.
            if (sinceByte.elapsed() > 20 && sent < request.size()) {
                socket.write(request.mid(sent++, 1));
                sinceByte.restart();
            }
            reply += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        20000);
    EXPECT_TRUE(cut);
    EXPECT_LT(sent, request.size());
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 408 ")) << reply.left(40).toStdString();
}

// Each copy is over a kilobyte because of the 1000-byte X-Pad header, so thousands of pipelined
// copies outrun the socket buffers quickly.
const QByteArray kPaddedRequest =
    "GET /banner.png HTTP/1.1\r\nHost: x\r\nX-Pad: " + QByteArray(1000, 'p') + "\r\n\r\n";

// The size of the reply to kPaddedRequest.
qsizetype paddedReplySize(quint16 port)
{
    // Measures one reply by sending the request with Connection: close, so that rawExchange
    // returns when the server closes.
    return rawExchange(port, QByteArray(kPaddedRequest).replace("Host: x", "Host: x\r\nConnection: close"))
        .size();
}

// What the server made of requests from a client that never reads: the most
// reply bytes it held at once, and whether it let the connection go.
struct Backlog {
    // The largest pendingOutput seen at any poll.
    qint64 mostPending = 0;
    // True only if the server's connection count fell to zero within the wait.
    bool letGo = false;
};

// Each poll pushes more of requests through sendMore, samples the server's pending output and
// stops once the server holds no connection, or after 20 s.
Backlog sendWithoutReading(LocalService &service, NonReadingPeer &client, const QByteArray &requests)
{
    Backlog backlog;
    backlog.letGo = WaitUntil(
        [&] {
            client.sendMore(requests);
            backlog.mostPending = std::max(backlog.mostPending, service->http().pendingOutput());
            return service->http().connectionCount() == 0;
        },
        20000);
    return backlog;
}

TEST_F(WebServiceLimitsTest, ClientThatNeverReadsIsPausedAndLetGo)
{
    const ServiceLimits &limits = service->options().limits;
    // Measured on its own connection before the peer opens.
    const qsizetype replySize = paddedReplySize(service->webPort());
    ASSERT_GT(replySize, 0);
    NonReadingPeer client;
    ASSERT_TRUE(client.open(
        service->webPort(), [&] { return service->http().connectionCount(); }, true));

    // Far more requests than the buffers on the way can hold.
    const QByteArray requests = kPaddedRequest.repeated(4000);
    const Backlog backlog = sendWithoutReading(service, client, requests);

    // The replies backed up in the server, not in the kernel...
    EXPECT_GT(backlog.mostPending, limits.outputPauseBytes);
    // ...never past the cap and the reply that crossed it...
    EXPECT_LE(backlog.mostPending, limits.webOutputCapBytes + replySize);
    // ...and the server stopped reading requests meanwhile.
    EXPECT_LT(client.sent, requests.size());
    // A client that takes nothing does not hold its connection for ever.
    EXPECT_TRUE(backlog.letGo) << service->http().pendingOutput() << " bytes still waiting";
}

// Requests fit under the pause, so the server keeps reading all of them, but the replies exceed
// what the kernel takes. The last request asks to close, and the server must not wait for ever for
// the unread replies to drain before closing.
TEST(WebServiceOutput, CloseWaitingOnAClientThatNeverReadsIsCutShort)
{
    LocalService service;
    // Room under the pause for more replies than the kernel buffers hold.
    service.options.limits.outputPauseBytes = 64 * 1024;
    service.options.limits.webOutputCapBytes = 256 * 1024;
    service.options.limits.webIdleTimeoutMs = 1000;
    ASSERT_TRUE(service.start());
    const qsizetype replySize = paddedReplySize(service->webPort());
    ASSERT_GT(replySize, 0);
    NonReadingPeer client;
    ASSERT_TRUE(client.open(
        service->webPort(), [&] { return service->http().connectionCount(); }, false));

    // Replies that the kernel cannot take but that stay under the pause, the
    // last of them closing the connection.
    const qsizetype count = service->options().limits.outputPauseBytes / replySize;
    const QByteArray requests = kPaddedRequest.repeated(count - 1) +
                                QByteArray(kPaddedRequest).replace("Host: x", "Host: x\r\nConnection: close");
    const Backlog backlog = sendWithoutReading(service, client, requests);
    // Every byte was taken, so the server never paused reading.
    EXPECT_EQ(client.sent, requests.size());
    // The close did wait on replies that were not taken...
    EXPECT_GT(backlog.mostPending, 0);
    // ...but not for ever.
    EXPECT_TRUE(backlog.letGo) << service->http().pendingOutput() << " bytes still waiting";
}

// --- Large answers and the limits at the point of entry ------------------

QString remarkOf(int i)
{
    // The number followed by one fixed character repeated to exactly kMaxRemarkChars, so each
    // remark is at the limit and still unique; for i = 42 that is two digits plus kMaxRemarkChars
    // - 2 repeats.
    const QString number = QString::number(i);
    return number + QString(WebProtocol::kMaxRemarkChars - number.size(), QChar(0x957F));
}

// An account whose list of addresses is many times the web output cap, as an
// account of a hundred addresses with long remarks is under the default cap.
class WebServiceLargeAnswerTest : public ::testing::Test {
protected:
    // 300 addresses with remarks at the maximum length make a list reply more than four times the
    // 64 KiB cap set in start.
    static constexpr int kAddresses = 300;

    // The stall and idle timeouts are arguments because the two tests need different ones. The
    // ASSERTs inside only leave this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
    // the test.
    void start(int stallMs, int idleMs)
    {
        ServiceLimits &limits = service.options.limits;
        limits.outputPauseBytes = 8 * 1024;
        limits.webOutputCapBytes = 64 * 1024;
        limits.outputStallMs = stallMs;
        limits.webIdleTimeoutMs = idleMs;
        ASSERT_TRUE(service.start()) << service->errorString().toStdString();
        const qint64 id =
            seedAccount(service, sampleAccount(QStringLiteral("alice"), QStringLiteral("secret1")));
        ASSERT_NE(id, 0);
        QList<MonitoredAddress> list;
        for (int i = 0; i < kAddresses; ++i)
            list.append({QStringLiteral("http://www.game%1.example").arg(i), QStringLiteral("1"), remarkOf(i),
                         QStringLiteral("1"), 0});
        // The list is written through the store in one call, bypassing the add endpoint and its
        // per-account limits.
        ASSERT_TRUE(service->accounts().replaceAddresses(id, list));
    }
    // Signed afresh on each call with now(), so the time in it is always current.
    static QByteArray listTarget()
    {
        return kDomains.toLatin1() +
               signedQuery(QStringLiteral("alice"), QStringLiteral("secret1"), QStringLiteral("2"), now());
    }

    LocalService service;
};

TEST_F(WebServiceLargeAnswerTest, ReadingClientGetsAListFarLargerThanTheCap)
{
    // The default stall with a one-minute idle timeout: a client that keeps reading must get the
    // whole list although it is far larger than the cap.
    ASSERT_NO_FATAL_FAILURE(start(ServiceLimits().outputStallMs, 60 * 1000));
    LogCapture log;
    const HttpResult r = httpGet(service.webUrl(QString::fromLatin1(listTarget())));
    // On failure the captured log lines are printed.
    ASSERT_EQ(r.status, 200) << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_GT(r.body.size(), 4 * service->options().limits.webOutputCapBytes);
    const QStringList records = WebText::SplitText(r.text(), QLatin1Char('|'));
    ASSERT_EQ(records.size(), kAddresses);
    for (int i = 0; i < kAddresses; ++i) {
        const QStringList f = WebText::SplitText(records[i], QLatin1Char(';'));
        ASSERT_EQ(f.size(), 6) << i;
        EXPECT_EQ(f[1], QStringLiteral("http://www.game%1.example").arg(i));
        EXPECT_EQ(f[3], remarkOf(i));
    }
    // No log line mentions dropping, so the server never cut this reading client.
    EXPECT_TRUE(log.matching(QStringLiteral("dropped")).isEmpty());
}

TEST_F(WebServiceLargeAnswerTest, PeerThatStopsTakingALargeAnswerIsDropped)
{
    // The idle timeout is far away: only the stall can let the peer go.
    ASSERT_NO_FATAL_FAILURE(start(300, 10 * 60 * 1000));
    LogCapture log;
    NonReadingPeer peer;
    ASSERT_TRUE(peer.open(
        service->webPort(), [&] { return service->http().connectionCount(); }, false));
    const QByteArray request = "GET " + listTarget() + " HTTP/1.1\r\nHost: x\r\n\r\n";
    // One request, all of it sent, and then nothing is read; the answer backs up beyond what the
    // buffers hold.
    peer.sendMore(request);
    ASSERT_EQ(peer.sent, request.size());
    EXPECT_TRUE(WaitUntil([&] { return service->http().connectionCount() == 0; }, 20000))
        << service->http().pendingOutput() << " bytes still waiting";
    // The drop is logged once, naming the 300 ms stall limit.
    EXPECT_EQ(log.matching(QStringLiteral("none taken within 300 ms")).size(), 1)
        << log.lines().join(QLatin1Char('\n')).toStdString();
}

// Signs a fresh query as alice and adds url with type 1, publishing 1 and jinminhou 0.
HttpResult addAddress(LocalService &service, const QString &url, const QString &remark)
{
    return httpGet(service.webUrl(
        kAdd + QString::fromLatin1(signedQuery(QStringLiteral("alice"), QStringLiteral("secret1"),
                                               QStringLiteral("2"), now()) +
                                   "&monitor_url=" + encodeValue(url) + "&monitor_type=1&monitor_remark=" +
                                   encodeValue(remark) + "&monitor_publishing=1&jinminhou=0")));
}

// Signs a fresh query as alice and deletes url.
HttpResult deleteAddress(LocalService &service, const QString &url)
{
    return httpGet(service.webUrl(
        kDel + QString::fromLatin1(signedQuery(QStringLiteral("alice"), QStringLiteral("secret1"),
                                               QStringLiteral("2"), now()) +
                                   "&monitor_url=" + encodeValue(url))));
}

// url -> remark of each listed address.
QMap<QString, QString> listedAddresses(LocalService &service)
{
    // The list is fetched with a fresh signature each time.
    const HttpResult r = httpGet(service.webUrl(
        kDomains + QString::fromLatin1(signedQuery(QStringLiteral("alice"), QStringLiteral("secret1"),
                                                   QStringLiteral("2"), now()))));
    EXPECT_EQ(r.status, 200);
    QMap<QString, QString> listed;
    for (const QString &record : WebText::SplitText(r.text(), QLatin1Char('|'))) {
        const QStringList f = WebText::SplitText(record, QLatin1Char(';'));
        // Records without six fields are skipped, so an error reply such as "1|message", which has
        // no ';', yields an empty map.
        if (f.size() == 6)
            listed.insert(f[1], f[3]);
    }
    return listed;
}

TEST_F(WebServiceTest, OverlongAddressOrRemarkIsRefusedWithItsReason)
{
    const QString prefix = QStringLiteral("http://www.long.example/");
    // Padded with 'a' after the prefix so its length equals kMaxAddressChars exactly.
    const QString longestUrl =
        prefix + QString(WebProtocol::kMaxAddressChars - prefix.size(), QLatin1Char('a'));
    const QString longestRemark(WebProtocol::kMaxRemarkChars, QChar(0x5907));
    struct Case {
        const char *name;
        QString url;
        QString remark;
        QString reply;
    };
    // Each limit is tried at its value and one past it. A refusal is code 5 with a message naming
    // 1024 or 500 characters, which must match kMaxAddressChars and kMaxRemarkChars.
    const Case cases[] = {
        {"address at the limit", longestUrl, QStringLiteral("r"), QStringLiteral("0|保存成功")},
        {"remark at the limit", QStringLiteral("http://www.remark.example"), longestRemark,
         QStringLiteral("0|保存成功")},
        {"address one over", longestUrl + QLatin1Char('b'), QStringLiteral("r"),
         QStringLiteral("5|监控的网址不能超过1024个字符！")},
        {"remark one over", QStringLiteral("http://www.over.example"), longestRemark + QLatin1Char('x'),
         QStringLiteral("5|备注不能超过500个字符！")},
    };
    for (const Case &c : cases) {
        // SCOPED_TRACE adds the case name to every failure inside this iteration.
        SCOPED_TRACE(c.name);
        const HttpResult r = addAddress(service, c.url, c.remark);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.text(), c.reply);
    }
    // Only what was within the limits is stored, whole.
    const QMap<QString, QString> listed = listedAddresses(service);
    // Two accepted and two refused, so exactly two are listed.
    EXPECT_EQ(listed.size(), 2);
    EXPECT_EQ(listed.value(longestUrl), QStringLiteral("r"));
    EXPECT_EQ(listed.value(QStringLiteral("http://www.remark.example")), longestRemark);
}

// Stores four addresses directly, past a limit of three, one address of 1523 characters and one
// remark of 800. Listing shows all four. A new address is refused and an existing one can be
// changed; overlong ones can be deleted, and after two deletions one new address brings the count
// back to three and the next is refused.
TEST(WebServiceAddressLimits, NewAddressesStopAtTheLimitAndStoredOnesKeepWorking)
{
    LocalService service;
    service.options.limits.maxAddressesPerAccount = 3;
    ASSERT_TRUE(service.start()) << service->errorString().toStdString();
    const qint64 id = seedAccount(service, sampleAccount(QStringLiteral("alice"), QStringLiteral("secret1")));
    ASSERT_NE(id, 0);
    // Stored before the limits: more addresses than allowed, one address and
    // one remark longer than a new one may be.
    const QString overlongUrl = QStringLiteral("http://www.old.example/") + QString(1500, QLatin1Char('o'));
    const QString overlongRemark(800, QChar(0x65E7));
    const QList<MonitoredAddress> stored = {
        {overlongUrl, QStringLiteral("1"), QStringLiteral("r"), QStringLiteral("1"), 0},
        {QStringLiteral("http://www.a.example"), QStringLiteral("1"), overlongRemark, QStringLiteral("1"), 0},
        {QStringLiteral("http://www.b.example"), QStringLiteral("1"), QStringLiteral("b"),
         QStringLiteral("1"), 0},
        {QStringLiteral("http://www.c.example"), QStringLiteral("1"), QStringLiteral("c"),
         QStringLiteral("1"), 0},
    };
    ASSERT_TRUE(service->accounts().replaceAddresses(id, stored));

    // Listed as stored.
    QMap<QString, QString> listed = listedAddresses(service);
    EXPECT_EQ(listed.size(), 4);
    EXPECT_EQ(listed.value(overlongUrl), QStringLiteral("r"));
    EXPECT_EQ(listed.value(QStringLiteral("http://www.a.example")), overlongRemark);

    // Code 5 with a message naming the limit of three.
    const QString full = QStringLiteral("5|监控的网址已达上限（3个），请先删除不需要的网址。");
    EXPECT_EQ(addAddress(service, QStringLiteral("http://www.new.example"), QStringLiteral("n")).text(),
              full);
    // Changing an address already listed adds nothing.
    EXPECT_EQ(addAddress(service, QStringLiteral("http://www.b.example"), QStringLiteral("b2")).text(),
              QStringLiteral("0|保存成功"));
    // Deleting works for what is over the limits too.
    EXPECT_EQ(deleteAddress(service, overlongUrl).text(), QStringLiteral("0|删除成功"));
    EXPECT_EQ(deleteAddress(service, QStringLiteral("http://www.a.example")).text(),
              QStringLiteral("0|删除成功"));
    // Below the limit again: the third address is taken, the fourth is not.
    EXPECT_EQ(addAddress(service, QStringLiteral("http://www.new.example"), QStringLiteral("n")).text(),
              QStringLiteral("0|保存成功"));
    EXPECT_EQ(addAddress(service, QStringLiteral("http://www.newer.example"), QStringLiteral("n")).text(),
              full);
    listed = listedAddresses(service);
    // QMap keys come back sorted, so the expected list is in sorted order.
    EXPECT_EQ(listed.keys(),
              (QStringList{QStringLiteral("http://www.b.example"), QStringLiteral("http://www.c.example"),
                           QStringLiteral("http://www.new.example")}));
    EXPECT_EQ(listed.value(QStringLiteral("http://www.b.example")), QStringLiteral("b2"));
}

// --- Password checks beside the event loop --------------------------------

// Holds every search thread until released, so that a test sees what waits
// for them.
class SearchThreadGate {
public:
    // Queues one task per search thread; each task counts itself in and blocks on the condition
    // variable until open is set, so no held thread can run other work.
    explicit SearchThreadGate(SearchPool &pool)
        : threads(pool.threadCount()), state(std::make_shared<State>())
    {
        for (int i = 0; i < threads; ++i) {
            // The lambda copies the shared_ptr, so the state lives as long as any task still waits
            // on it, even after the gate is gone.
            pool.run([state = state](AdReader &) {
                std::unique_lock lock(state->lock);
                ++state->held;
                state->changed.notify_all();
                // The predicate rechecks open, so spurious wakeups and the notifications sent as
                // other tasks arrive do not release a thread.
                state->changed.wait(lock, [&] { return state->open; });
            });
        }
    }
    // Releasing in the destructor frees the threads even when a test stops early at an ASSERT.
    ~SearchThreadGate() { release(); }
    SearchThreadGate(const SearchThreadGate &) = delete;
    SearchThreadGate &operator=(const SearchThreadGate &) = delete;

    // Waits up to 10 s for every queued task to be running; false means at least one thread did
    // not pick its task up in time.
    bool holdsAll()
    {
        std::unique_lock lock(state->lock);
        return state->changed.wait_for(lock, std::chrono::seconds(10),
                                       [&] { return state->held == threads; });
    }
    // open is set under the lock, so a task between checking the predicate and waiting cannot miss
    // the change; the notify then wakes every waiting task.
    void release()
    {
        {
            std::lock_guard lock(state->lock);
            state->open = true;
        }
        state->changed.notify_all();
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        int held = 0;
        bool open = false;
    };
    // The pool's thread count at construction, the number of tasks queued and the held count
    // holdsAll waits for.
    const int threads;
    std::shared_ptr<State> state;
};

QByteArray requestFor(const QByteArray &target)
{
    // No Connection: close, so several of these can share one connection.
    return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

QByteArray signedTarget(const QString &endpoint, const QString &password, const QString &type)
{
    return endpoint.toLatin1() + signedQuery(QStringLiteral("alice"), password, type, now());
}

struct RawReply {
    int status = 0;
    // A default RawReply has status 0, which is what value(0) gives on an empty list.
    QByteArray body;
};

// The complete replies at the start of bytes, in order.
QList<RawReply> completeReplies(const QByteArray &bytes)
{
    // Parses only as far as replies are complete, stopping at a missing blank line, a head that
    // does not start with "HTTP/1.1 " or lacks Content-Length, or a body not yet fully arrived.
    // The status is the three characters at offset 9. Example: head "HTTP/1.1 200
    // OK\r\nContent-Length: 5" ends at 34, so the body needs bytes up to 34 + 4 + 5 = 43.
    QList<RawReply> replies;
    qsizetype at = 0;
    for (;;) {
        const qsizetype headEnd = bytes.indexOf("\r\n\r\n", at);
        if (headEnd < 0)
            break;
        const QByteArray head = bytes.mid(at, headEnd - at);
        // The leading CR LF keeps the search out of the status line; the match is case-sensitive.
        const QByteArray lengthName = "\r\nContent-Length: ";
        const qsizetype lengthAt = head.indexOf(lengthName);
        if (!head.startsWith("HTTP/1.1 ") || lengthAt < 0)
            break;
        const qsizetype valueAt = lengthAt + lengthName.size();
        const qsizetype lineEnd = head.indexOf("\r\n", valueAt);
        const qsizetype length =
            head.mid(valueAt, (lineEnd < 0 ? head.size() : lineEnd) - valueAt).toLongLong();
        if (bytes.size() < headEnd + 4 + length)
            break;
        replies.append({head.mid(9, 3).toInt(), bytes.mid(headEnd + 4, length)});
        at = headEnd + 4 + length;
    }
    return replies;
}

// With every search thread held, 20 logins are sent. waiting() reaching 20 shows each password
// check was handed to the pool, and a banner request on another connection is still answered. No
// login gets a reply until the gate opens; then each gets one 200 reply starting "0|alice|".
TEST_F(WebServiceTest, CrowdOfLoginsWaitsForTheSearchThreadsNotTheEventLoop)
{
    SearchPool *pool = service->searchThreads();
    ASSERT_NE(pool, nullptr);
    SearchThreadGate gate(*pool);
    ASSERT_TRUE(gate.holdsAll());

    constexpr int kLogins = 20;
    std::vector<std::unique_ptr<QTcpSocket>> logins;
    for (int i = 0; i < kLogins; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, service->webPort());
        socket->write(requestFor(signedTarget(kLogin, QStringLiteral("secret1"), QStringLiteral("1"))));
        logins.push_back(std::move(socket));
    }
    // Every password waits for a thread...
    ASSERT_TRUE(WaitUntil([&] { return pool->waiting() == kLogins; }))
        << pool->waiting() << " of " << kLogins << " checks given to the threads";
    // ...while the event loop answers others.
    const HttpResult page = httpGet(service.webUrl(QStringLiteral("/banner.html")));
    EXPECT_EQ(page.status, 200);
    QList<QByteArray> received(kLogins);
    for (int i = 0; i < kLogins; ++i) {
        // A login answered early would have had time to arrive while the banner request was
        // served.
        received[i] += logins[i]->readAll();
        EXPECT_TRUE(received[i].isEmpty()) << "login " << i << " answered before its check";
    }

    gate.release();
    // Polls until every socket holds exactly one complete reply.
    const bool allAnswered = WaitUntil([&] {
        bool all = true;
        for (int i = 0; i < kLogins; ++i) {
            received[i] += logins[i]->readAll();
            all = all && completeReplies(received[i]).size() == 1;
        }
        return all;
    });
    ASSERT_TRUE(allAnswered);
    for (const QByteArray &bytes : received) {
        const RawReply reply = completeReplies(bytes).value(0);
        EXPECT_EQ(reply.status, 200);
        EXPECT_TRUE(WebText::fromAnsi(reply.body).startsWith(QStringLiteral("0|alice|")))
            << reply.body.left(40).toStdString();
    }
}

// One login, blocked on a held thread, leads five pipelined requests. The four after it need no
// thread but are not answered until it is, and all five replies then come in request order.
TEST_F(WebServiceTest, PipelinedRequestsAreAnsweredInTheirOrder)
{
    ASSERT_EQ(
        fields(addAddress(service, QStringLiteral("http://www.game.example"), QStringLiteral("r")).text())
            .value(0),
        QStringLiteral("0"));
    SearchPool *pool = service->searchThreads();
    ASSERT_NE(pool, nullptr);
    SearchThreadGate gate(*pool);
    ASSERT_TRUE(gate.holdsAll());

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, service->webPort());
    // A login, a page, the list, an unknown path and a wrong password, in one write.
    socket.write(requestFor(signedTarget(kLogin, QStringLiteral("secret1"), QStringLiteral("1"))) +
                 requestFor("/banner.html") +
                 requestFor(signedTarget(kDomains, QStringLiteral("secret1"), QStringLiteral("2"))) +
                 requestFor("/nothing") +
                 requestFor(signedTarget(kLogin, QStringLiteral("wrong"), QStringLiteral("1"))));
    // The login waits for a thread, and what follows it waits for the login.
    ASSERT_TRUE(WaitUntil([&] { return pool->waiting() == 1; }));
    EXPECT_EQ(httpGet(service.webUrl(QStringLiteral("/banner.html"))).status, 200);
    QByteArray received = socket.readAll();
    EXPECT_TRUE(received.isEmpty()) << received.left(40).toStdString();

    gate.release();
    ASSERT_TRUE(WaitUntil([&] {
        received += socket.readAll();
        return completeReplies(received).size() == 5;
    }));
    const QList<RawReply> replies = completeReplies(received);
    EXPECT_TRUE(WebText::fromAnsi(replies[0].body).startsWith(QStringLiteral("0|alice|")));
    EXPECT_TRUE(replies[1].body.contains("<table"));
    // The list reply starts with field 0 of the one record, "1", then the address.
    EXPECT_TRUE(WebText::fromAnsi(replies[2].body).startsWith(QStringLiteral("1;http://www.game.example;")))
        << replies[2].body.left(60).toStdString();
    EXPECT_EQ(replies[3].status, 404);
    // The wrong password gets code 1 with a message that the user name or password is wrong.
    EXPECT_EQ(WebText::fromAnsi(replies[4].body), QStringLiteral("1|用户名或密码错误！"));
}

} // namespace
