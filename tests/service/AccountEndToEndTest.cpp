/*
 * Drives the client's account core end to end against a LocalService started in its own folder,
 * with the client's calls and the service run on the one thread. Each fixture starts the service,
 * seeds one account and points the client's ServiceBase at the service's web port. Tests log in
 * through Login, which fills AccountState, before adding, refreshing or deleting domain records or
 * watching a DataClient on the data port for the change notice. The TLS fixture starts a service
 * with only TLS ports and gives the client a ClientTls loaded from the test authority. A
 * parameterised suite feeds it certificates the client must refuse.
 */
#include "account/AccountState.h"
#include "account/DomainService.h"
#include "account/ServiceBase.h"
#include "net/tls/TlsStreamSecurity.h"
#include "service/data/DataServer.h"
#include "service/search/AdReader.h"
#include "service/store/AccountStore.h"
#include "service/store/AdWriter.h"
#include "tests/support/ServiceTestSupport.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

using namespace ServiceTest;

namespace {

// The client's own account core against the service, both on this thread:
// the client's blocking GET runs a local event loop that serves the service too.
class AccountEndToEnd : public ::testing::Test {
protected:
    // ASSERT_ in SetUp stops the test before its body when the service does not start or seeding
    // returns 0. The endpoint reads webPort() only after start().
    void SetUp() override
    {
        ASSERT_TRUE(service.start()) << service->errorString().toStdString();
        ASSERT_NE(seedAccount(service, sampleAccount(QStringLiteral("alice"), QStringLiteral("密码1"))), 0);
        web.setEndpoint(QStringLiteral("127.0.0.1"), service->webPort());
    }
    // Copies the seeded credentials into the state as well as passing them to Login, so the state
    // holds what the service knows. Returns only whether Login reports a login.
    bool logIn()
    {
        state.userName = QStringLiteral("alice");
        state.password = QStringLiteral("密码1");
        return Login(state, web, {state.userName, state.password}, QStringLiteral("1")).loggedIn();
    }

    // Declared before state, whose initialiser reads service.dir; members are built in declaration
    // order.
    LocalService service;
    // The client's account, in the service's folder, and its web service.
    AccountState state{service.dir.path() + QLatin1Char('/')};
    ServiceBase web;
};

// After a good login the state must hold the seeded mailbox and notice. It must also hold link and
// page URLs that point back at this service's own web port.
TEST_F(AccountEndToEnd, LoginFillsTheAccountFields)
{
    ASSERT_TRUE(logIn());
    EXPECT_EQ(state.mailbox, QStringLiteral("7654321@qq.com"));
    EXPECT_EQ(state.noticeText, QStringLiteral("公告：今晚维护"));
    // Built from the port chosen at start, since the expected URLs carry it.
    const QString self = QStringLiteral("http://127.0.0.1:%1/").arg(service->webPort());
    EXPECT_EQ(state.linkUrl, self);
    EXPECT_EQ(state.pageUrl, self + QStringLiteral("banner.html"));
}

// The service answers but refuses. Code and message must match between the state and the result,
// and the message must be real text rather than the code printed as a number.
TEST_F(AccountEndToEnd, WrongPasswordGivesCodeAndMessage)
{
    const LoginResult result =
        Login(state, web, {QStringLiteral("alice"), QStringLiteral("nope")}, QStringLiteral("1"));
    EXPECT_TRUE(result.answered());
    EXPECT_EQ(result.outcome, LoginResult::Refused);
    EXPECT_NE(state.loginCode, 0);
    EXPECT_FALSE(state.loginMessage.isEmpty());
    EXPECT_NE(state.loginMessage, QString::number(state.loginCode));
    EXPECT_EQ(result.code, state.loginCode);
    EXPECT_EQ(result.message, state.loginMessage);
}

// Adds two records, refreshes, then changes one and deletes the other, checking each field
// survives the round trip.
TEST_F(AccountEndToEnd, AddRefreshModifyAndDeleteAddresses)
{
    ASSERT_TRUE(logIn());
    DomainRecord record;
    record.url = QStringLiteral("http://www.game.example");
    record.remindType = QStringLiteral("3");
    record.remark = QStringLiteral("传奇 & 合击");
    record.publishing = QStringLiteral("飞鹰发布站~龙门发布网");
    record.jinminhou = 1;
    AddDomain(web, state.activityLog, record);
    // The second record has another url, an empty remark and publishing "1", so a blank field sits
    // between filled ones.
    DomainRecord second = record;
    second.url = QStringLiteral("http://www.two.example");
    second.remark.clear();
    second.publishing = QStringLiteral("1");
    second.jinminhou = 0;
    AddDomain(web, state.activityLog, second);
    ASSERT_TRUE(RefreshDomains(state, web));
    ASSERT_EQ(state.domains.size(), 2u);
    const DomainRecord &got = state.domains.at(record.url);
    EXPECT_EQ(got.remindType, QStringLiteral("3"));
    EXPECT_EQ(got.remark, record.remark);
    EXPECT_EQ(got.publishing, record.publishing);
    EXPECT_EQ(got.jinminhou, 1);
    // An empty remark comes back as a blank, keeping the later fields in place.
    EXPECT_EQ(state.domains.at(second.url).publishing, QStringLiteral("1"));
    EXPECT_EQ(state.domains.at(second.url).remark.trimmed(), QString());

    // Re-adding under the same url replaces the record; after deleting the second, the refresh
    // holds one record with the new remind type.
    record.remindType = QStringLiteral("4");
    AddDomain(web, state.activityLog, record);
    DelDomain(web, state.activityLog, second.url);
    ASSERT_TRUE(RefreshDomains(state, web));
    ASSERT_EQ(state.domains.size(), 1u);
    EXPECT_EQ(state.domains.at(record.url).remindType, QStringLiteral("4"));
    EXPECT_FALSE(WantsLocalReminder(state, record.url)); // code 4: no pop-up
}

// The ad is written to the store before the data client logs in. The web-side AddDomain must then
// push a MsgUserAdsChangeNtf to that client, carrying the url in ext and the stored ad in its
// list.
TEST_F(AccountEndToEnd, AddDomainReachesTheDataConnection)
{
    ASSERT_TRUE(logIn());
    const QString url = QStringLiteral("http://www.game.example");
    ASSERT_TRUE(service->adWriter().addAds(
        {makeAd(url, QStringLiteral("飞鹰发布站"), QStringLiteral("雷霆一区"), 0, QStringLiteral("20:00"))}));
    DataClient client(service->dataPort());
    ASSERT_TRUE(client.logIn(QStringLiteral("alice"), QStringLiteral("密码1")));
    DomainRecord record;
    record.url = url;
    record.remindType = QStringLiteral("1");
    record.publishing = QStringLiteral("1");
    AddDomain(web, state.activityLog, record);
    const auto ntf = client.take<MsgUserAdsChangeNtf>();
    ASSERT_NE(ntf, nullptr);
    EXPECT_EQ(QString::fromStdString(ntf->body.ext()), url);
    ASSERT_EQ(ntf->body.adslist_size(), 1);
    EXPECT_EQ(QString::fromStdString(ntf->body.adslist(0).stradname()), QStringLiteral("雷霆一区"));
}

// The account core and the data client over TLS, to a service that speaks
// nothing else on its ports.
class AccountOverTls : public ::testing::Test {
protected:
    // Starts the service with the certificate; false when it could not.
    bool startWith(const TestCertificates::Issued &identity)
    {
        // Returns false at the first step that fails: TLS-only start, seeding, or loading the
        // client's trust.
        if (!service.startTlsOnly(identity) ||
            seedAccount(service, sampleAccount(QStringLiteral("alice"), QStringLiteral("密码1"))) == 0)
            return false;
        QString error;
        // The client trusts the test authority's file. The load error text lands in error but is
        // not returned; failure shows only as an empty optional.
        tls = ClientTls::load(authority.authorityFile(), &error);
        web.setEndpoint(QStringLiteral("127.0.0.1"), service->webPort());
        // setTls gets the optional even when empty; the return value reports that case.
        web.setTls(tls);
        return tls.has_value();
    }
    LoginResult logIn()
    {
        return Login(state, web, {QStringLiteral("alice"), QStringLiteral("密码1")}, QStringLiteral("1"));
    }

    TestCertificates authority;
    LocalService service;
    std::optional<ClientTls> tls;
    AccountState state{service.dir.path() + QLatin1Char('/')};
    ServiceBase web;
};

// Covers each channel over TLS. These are the web login, the data login through TlsStreamSecurity
// with the same ClientTls, the change notice after web.addDomain, the refreshed list and a search
// on the data connection.
TEST_F(AccountOverTls, LoginListAddSearchAndTheChangeNoticeGoOverTls)
{
    ASSERT_TRUE(authority.ok()) << authority.error().toStdString();
    ASSERT_TRUE(startWith(authority.issue(QStringLiteral("kestrel"))));
    ASSERT_TRUE(web.address().startsWith(QStringLiteral("https://")));
    ASSERT_TRUE(logIn().loggedIn());
    EXPECT_EQ(state.mailbox, QStringLiteral("7654321@qq.com"));

    const QString url = QStringLiteral("http://www.game.example");
    ASSERT_TRUE(service->adWriter().addAds(
        {makeAd(url, QStringLiteral("飞鹰发布站"), QStringLiteral("雷霆一区"), 0, QStringLiteral("20:00"))}));
    // Dereferences tls, which holds a value once startWith returned true.
    DataClient client(service->dataPort(), std::make_shared<TlsStreamSecurity>(*tls));
    ASSERT_TRUE(client.logIn(QStringLiteral("alice"), QStringLiteral("密码1")));

    DomainRecord record;
    record.url = url;
    record.remindType = QStringLiteral("1");
    record.publishing = QStringLiteral("1");
    ASSERT_TRUE(web.addDomain(record).ok());
    const auto ntf = client.take<MsgUserAdsChangeNtf>();
    ASSERT_NE(ntf, nullptr);
    EXPECT_EQ(QString::fromStdString(ntf->body.ext()), url);
    ASSERT_TRUE(RefreshDomains(state, web));
    EXPECT_EQ(state.domains.count(url), 1u);

    // Searches for part of the stored ad's name and expects at least one hit.
    MsgUserSearchAdsReq search;
    search.body.set_key("雷霆");
    search.body.set_index(1);
    search.body.set_adweb("1");
    client.send(search);
    const auto found = client.take<MsgUserSearchAdsAck>();
    ASSERT_NE(found, nullptr);
    EXPECT_GE(found->body.count(), 1);
}

// Clearing TLS after start makes the client speak plain HTTP to the TLS-only web port. The failure
// must be an HTTP status flagged httpsOnly, not a certificate or connection failure.
TEST_F(AccountOverTls, AClientInClearIsToldTheWebServiceSpeaksHttpsOnly)
{
    ASSERT_TRUE(authority.ok()) << authority.error().toStdString();
    ASSERT_TRUE(startWith(authority.issue(QStringLiteral("kestrel"))));
    web.setTls(std::nullopt);
    const LoginResult result = logIn();
    EXPECT_FALSE(result.loggedIn());
    EXPECT_EQ(result.http.failure, HttpFetchResult::Failure::HttpStatus);
    EXPECT_TRUE(result.http.httpsOnly) << result.http.reason.toStdString();
}

class AccountRefusesCertificate : public AccountOverTls,
                                  public ::testing::WithParamInterface<TestCertificates::Refused> {};

// Each case issues the service's certificate from authority and a second, unrelated authority. The
// web login must fail as a certificate failure whose reason starts with kCertificateInvalid and
// names the case's reason.
TEST_P(AccountRefusesCertificate, TheWebAndDataConnectionsAreRefusedWithTheReason)
{
    TestCertificates stranger;
    ASSERT_TRUE(authority.ok() && stranger.ok());
    ASSERT_TRUE(startWith(GetParam().issue(authority, stranger)));

    const LoginResult result = logIn();
    EXPECT_FALSE(result.loggedIn());
    EXPECT_EQ(result.http.failure, HttpFetchResult::Failure::Certificate);
    EXPECT_TRUE(result.http.reason.startsWith(kCertificateInvalid + QStringLiteral(": ")))
        << result.http.reason.toStdString();
    EXPECT_TRUE(result.http.reason.contains(GetParam().reason, Qt::CaseInsensitive))
        << result.http.reason.toStdString();

    DataClient client(service->dataPort(), std::make_shared<TlsStreamSecurity>(*tls));
    // The data connection's certificate failure arrives later, so the test polls the session until
    // it records one. It then expects the same reason and a connection count of 0.
    ASSERT_TRUE(WaitUntil([&] { return client.session().securityFailure().certificate; }));
    const QString why = QString::fromStdString(client.session().securityFailure().failure);
    EXPECT_TRUE(why.contains(GetParam().reason, Qt::CaseInsensitive)) << why.toStdString();
    EXPECT_EQ(client.connections(), 0);
}

INSTANTIATE_TEST_SUITE_P(Certificates, AccountRefusesCertificate,
                         ::testing::ValuesIn(TestCertificates::refusedCases()),
                         [](const ::testing::TestParamInfo<TestCertificates::Refused> &info) {
                             // Each instantiated test is named after its case's name.
                             return std::string(info.param.name);
                         });

} // namespace
