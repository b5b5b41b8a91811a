/*
 * Drives a running LocalService over real TCP and checks what its data server sends back. The
 * DataServerTest fixture seeds one account, alice, watching kWatched, plus two sites, 52 ads, 31
 * forward rows and 23 history rows. Tests talk to the data port through DataClient, which takes
 * messages by type, or through RawPeer, which writes raw frames and counts what arrives.
 * Subclasses override configure, which SetUp calls before start, to shrink ServiceLimits so that
 * deadlines, output caps and connection caps are reached within a test. Requests to the web server
 * and direct calls to adsChanged stand in for changes of the data.
 */
#include "service/data/DataServer.h"

#include "net/FrameCutter.h"
#include "service/data/DataMessages.h"
#include "service/search/AdReader.h"
#include "service/store/AccountStore.h"
#include "service/store/AdWriter.h"
#include "service/store/Database.h"
#include "tests/support/NonReadingPeer.h"
#include "tests/support/ServiceTestSupport.h"
#include "tests/support/StoreResults.h"
#include "tests/support/WaitUntil.h"
#include "webproto/WebText.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <map>

using namespace ServiceTest;

namespace {

using namespace std::chrono_literals;

// The address alice watches; it has two ads, 30 forward rows and all 23 history rows.
const QString kWatched = QStringLiteral("http://www.watched.example");
// An address alice does not watch at first; it carries the 45 ads with 合击 in their names and 5
// others.
const QString kOther = QStringLiteral("http://www.other.example");
const QString kSiteA = QStringLiteral("飞鹰发布站");
const QString kSiteB = QStringLiteral("龙门发布网");

// Protobuf string fields are std::string holding UTF-8, and fromStdString reads them as UTF-8.
QString str(const std::string &s)
{
    return QString::fromStdString(s);
}

class DataServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // configure must run before start so that a subclass's limits are in place for every
        // connection of the test.
        configure(service.options.limits);
        ASSERT_TRUE(service.start()) << service->errorString().toStdString();
        accountId = seedAccount(service, sampleAccount(QStringLiteral("alice"), QStringLiteral("secret1")));
        ASSERT_NE(accountId, 0);
        // alice watches kWatched on every site. The fourth member is the choice of sites, and "1"
        // gives all of them, as bob's 50 kOther ads in
        // ChangeOfASharedAddressTellsEachWatcherOnTheirOwnSites show.
        ASSERT_TRUE(service->accounts().putAddress(
            accountId, {kWatched, QStringLiteral("1"), QStringLiteral("r"), QStringLiteral("1"), 0}));
        SiteRecord siteA;
        siteA.name = kSiteA;
        siteA.urls =
            QStringList{QStringLiteral("http://www.a.example/"), QStringLiteral("http://fb.a.example/")};
        SiteRecord siteB;
        siteB.name = kSiteB;
        siteB.urls = QStringList{QStringLiteral("http://www.b.example/")};
        ASSERT_TRUE(service->adWriter().replaceSites({siteA, siteB}));
        QList<AdRecord> ads;
        // makeAd takes the game address, site, ad name, days from today and time slot. The second
        // ad opens in five days at the 通宵 slot.
        ads << makeAd(kWatched, kSiteA, QStringLiteral("雷霆1.76复古一区"), 0, QStringLiteral("19:30"))
            << makeAd(kWatched, kSiteB, QStringLiteral("雷霆1.76复古二区"), 5, QStringLiteral("通宵"));
        // 45 ads with 合击, on two sites, and a few without.
        for (int i = 0; i < 45; ++i)
            ads << makeAd(kOther, i % 3 ? kSiteA : kSiteB, QStringLiteral("龙腾合击%1区").arg(i), i % 10,
                          i < 20 ? QStringLiteral("10:30") : QStringLiteral("全天固顶"));
        // The loop above puts each ad i with i % 3 == 0 (15 of them) on site B and the other 30 on
        // site A. Each opens i % 10 days from today, at 10:30 for i below 20 and at 全天固顶 from 20
        // on (25 ads). These five more share one name, site, day and slot, and none holds 合击. Site
        // A thus has 1 + 30 + 5 = 36 ads and site B 1 + 15 = 16.
        for (int i = 0; i < 5; ++i)
            ads << makeAd(kOther, kSiteA, QStringLiteral("神龙复古"), 1, QStringLiteral("08:00"));
        ASSERT_TRUE(service->adWriter().addAds(ads));
        ASSERT_TRUE(service->adWriter().addForwards(forwards()));
        QList<HistoryRecord> history;
        // 23 rows make two history pages, of 20 and 3.
        for (int i = 0; i < 23; ++i)
            history << HistoryRecord{kWatched, QStringLiteral("www.watched.example"), kSiteA,
                                     QStringLiteral("12月01日/19:30"), 2};
        ASSERT_TRUE(service->adWriter().addHistory(history));
    }

    // 30 rows for kWatched whose update day is 10 + i % 10, so 19 is the latest day. One more row
    // belongs to kOther, which a search on watched.example must not match.
    static QList<ForwardRecord> forwards()
    {
        QList<ForwardRecord> rows;
        for (int i = 0; i < 30; ++i)
            rows << ForwardRecord{
                kWatched + QStringLiteral("/%1").arg(i), QStringLiteral("www.watched.example"),
                QStringLiteral("http://jump%1.example/").arg(i), QStringLiteral("jump%1.example").arg(i),
                QStringLiteral("2024-12-%1 10:00:00").arg(10 + i % 10)};
        rows << ForwardRecord{kOther, QStringLiteral("www.other.example"),
                              QStringLiteral("http://x.example/"), QStringLiteral("x.example"),
                              QStringLiteral("2024-12-01 10:00:00")};
        return rows;
    }

    // Sends one ad search and waits for its answer. index counts pages from 1. adWeb picks the
    // sites: "1" for all, site names joined by "~", and an empty text also gives all, as
    // AdSearchFiltersByDateTimeAndSites shows.
    std::unique_ptr<MsgUserSearchAdsAck> searchAds(DataClient &client, const QString &key, int index,
                                                   const QString &adWeb = QStringLiteral("1"))
    {
        MsgUserSearchAdsReq req;
        req.body.set_key(key.toStdString());
        req.body.set_index(index);
        req.body.set_adweb(adWeb.toStdString());
        client.send(req);
        // take yields null when no answer of that type arrives, so callers assert on it before
        // using it.
        return client.take<MsgUserSearchAdsAck>();
    }

    // Hook for subclasses to change the limits before the service starts; the base keeps the
    // defaults.
    virtual void configure(ServiceLimits &) {}

    LocalService service;
    // Id of the seeded alice account, asserted to be non-zero in SetUp.
    qint64 accountId = 0;
};

TEST_F(DataServerTest, GreetsEveryConnectionFirst)
{
    DataClient client(service->dataPort());
    // The greeting is the only frame a fresh connection gets before it sends anything.
    ASSERT_NE(client.take<MsgConnected>(), nullptr);
    EXPECT_TRUE(client.pendingTypes().empty());
}

// A login is answered by the ack, then an ads list with an empty ext that holds the ads of every
// watched address. Later change notices instead name the changed address in ext.
TEST_F(DataServerTest, LoginIsFollowedByTheAdsOfTheMonitoredAddresses)
{
    DataClient client(service->dataPort());
    ASSERT_NE(client.take<MsgConnected>(), nullptr);
    client.sendLogIn(QStringLiteral("alice"), QStringLiteral("secret1"));
    const auto ack = client.take<MsgUserLoginAck>();
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->body.code(), 0);
    const auto ntf = client.take<MsgUserAdsChangeNtf>();
    ASSERT_NE(ntf, nullptr);
    EXPECT_EQ(ntf->body.ext(), "");
    ASSERT_EQ(ntf->body.adslist_size(), 2);
    for (const auto &ad : ntf->body.adslist())
        EXPECT_EQ(str(ad.strgameweb()), kWatched);
    // The first ad in the list is the site A one, which opens today.
    EXPECT_EQ(str(ntf->body.adslist(0).stradname()), QStringLiteral("雷霆1.76复古一区"));
}

// A wrong password, an unknown user and an empty name must each get a non-zero code. Afterwards,
// nothing that connection asks for is answered.
TEST_F(DataServerTest, BadLoginsAreRefusedWithoutNotification)
{
    for (const auto &[user, password] :
         {std::pair("alice", "wrong"), std::pair("nobody", "secret1"), std::pair("", "")}) {
        DataClient client(service->dataPort());
        ASSERT_NE(client.take<MsgConnected>(), nullptr);
        MsgUserLoginReq req;
        req.body.set_username(user);
        req.body.set_password(password);
        client.send(req);
        const auto ack = client.take<MsgUserLoginAck>();
        ASSERT_NE(ack, nullptr);
        EXPECT_NE(ack->body.code(), 0) << user;
        // Nothing is answered for a connection that is not logged in.
        client.send(*std::make_unique<MsgGetAdvertisingWebInfoReq>());
        MsgAllHeartBeatNtf beat;
        client.send(beat);
        // Waiting 300 ms for a catalogue that never comes also gives any ads list time to arrive,
        // so that list is then checked without further waiting.
        EXPECT_EQ(client.take<MsgGetAdvertisingWebInfoNtf>(300ms), nullptr);
        EXPECT_EQ(client.take(kMsgUserAdsChangeNtf, 0ms), nullptr);
    }
}

TEST_F(DataServerTest, CatalogueComesBeforeItsAcknowledgement)
{
    DataClient client(service->dataPort());
    ASSERT_TRUE(client.logIn(QStringLiteral("alice"), QStringLiteral("secret1")));
    MsgGetAdvertisingWebInfoReq req;
    client.send(req);
    // Both frames are waited for before looking, so their order can be compared as they were
    // queued.
    ASSERT_TRUE(WaitUntil([&] { return client.pendingTypes().size() >= 2; }));
    EXPECT_EQ(client.pendingTypes(),
              (std::vector<int>{kMsgGetAdvertisingWebInfoNtf, kMsgGetAdvertisingWebInfoAck}));
    const auto ntf = client.take<MsgGetAdvertisingWebInfoNtf>();
    ASSERT_EQ(ntf->body.weblist_size(), 2);
    const auto &a = ntf->body.weblist(0);
    EXPECT_EQ(str(a.strwebmain()), kSiteA);
    EXPECT_EQ(a.hweburldetai_size(), 2);
    // Site A holds 1 + 30 + 5 ads and site B 1 + 15, following SetUp.
    EXPECT_EQ(a.iadcount(), 1 + 30 + 5);
    EXPECT_EQ(ntf->body.weblist(1).iadcount(), 1 + 15);
}

// What the database cannot give is not sent as none: no catalogue without
// its sites, no list of ads without the addresses they belong to. A history
// search, whose answer follows whatever was sent before it, shows that
// nothing came.
TEST_F(DataServerTest, WhatCannotBeReadIsNotSentAsNone)
{
    DataClient watcher(service->dataPort());
    ASSERT_TRUE(watcher.logIn(QStringLiteral("alice"), QStringLiteral("secret1")));
    Database &db = service->database();
    // A history search is always answered, and answers keep the order of requests. Once its ack is
    // taken, anything sent before it would still be pending, so an empty queue shows that nothing
    // else came.
    const auto nothingElseCame = [](DataClient &client, const char *what) {
        MsgUserSearchHisReq probe;
        probe.body.set_key("watched");
        client.send(probe);
        ASSERT_NE(client.take<MsgUserSearchHisAck>(), nullptr) << what;
        EXPECT_EQ(client.pendingTypes(), std::vector<int>()) << what;
    };

    // Renaming the table makes every read of sites fail while keeping the data, which is restored
    // afterwards.
    ASSERT_TRUE(db.exec(QStringLiteral("ALTER TABLE sites RENAME TO sites_away")));
    watcher.send(*std::make_unique<MsgGetAdvertisingWebInfoReq>());
    // The request is still acknowledged; only the catalogue notice is left out.
    ASSERT_NE(watcher.take<MsgGetAdvertisingWebInfoAck>(), nullptr);
    nothingElseCame(watcher, "catalogue");
    ASSERT_TRUE(db.exec(QStringLiteral("ALTER TABLE sites_away RENAME TO sites")));

    // With domains gone, the login still succeeds, but neither the list of watched ads nor the
    // watchers of an address can be read.
    ASSERT_TRUE(db.exec(QStringLiteral("ALTER TABLE domains RENAME TO domains_away")));
    // Logged in, without a list that would say the addresses have no ads.
    DataClient late(service->dataPort());
    ASSERT_NE(late.take<MsgConnected>(), nullptr);
    late.sendLogIn(QStringLiteral("alice"), QStringLiteral("secret1"));
    const auto ack = late.take<MsgUserLoginAck>();
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->body.code(), 0);
    nothingElseCame(late, "login");
    // A change whose watchers cannot be found is told to nobody.
    service->adsChanged({kWatched});
    nothingElseCame(watcher, "change");

    // Back again: the catalogue and the lists are whole.
    ASSERT_TRUE(db.exec(QStringLiteral("ALTER TABLE domains_away RENAME TO domains")));
    // With the table back, the same change reaches the watcher with both ads, and the catalogue
    // has both sites again.
    service->adsChanged({kWatched});
    const auto ntf = watcher.take<MsgUserAdsChangeNtf>();
    ASSERT_NE(ntf, nullptr);
    EXPECT_EQ(ntf->body.adslist_size(), 2);
    watcher.send(*std::make_unique<MsgGetAdvertisingWebInfoReq>());
    const auto catalogue = watcher.take<MsgGetAdvertisingWebInfoNtf>();
    ASSERT_NE(catalogue, nullptr);
    EXPECT_EQ(catalogue->body.weblist_size(), 2);
}

TEST_F(DataServerTest, AdSearchPagesFromOneAndStopsOnTheLastPage)
{
    DataClient client(service->dataPort());
    ASSERT_TRUE(client.logIn(QStringLiteral("alice"), QStringLiteral("secret1")));
    QSet<QString> seen;
    for (int index = 1; index <= 3; ++index) {
        // 45 matches paged by 20 give 20, 20 and 5, and count is always the total of 45.
        const auto ack = searchAds(client, QStringLiteral("合击"), index);
        ASSERT_NE(ack, nullptr);
        EXPECT_EQ(ack->body.count(), 45);
        EXPECT_EQ(ack->body.adslist_size(), index < 3 ? 20 : 5);
        // seachtype is 0 while more pages follow and 1 on the last page.
        EXPECT_EQ(ack->body.seachtype(), index < 3 ? 0 : 1) << index;
        for (const auto &ad : ack->body.adslist())
            seen.insert(str(ad.stradname()));
        if (index == 1) {
            int sum = 0;
            // The per-site and per-time counts on the first page cover all 45 hits, not only the
            // 20 shown.
            for (const auto &c : ack->body.adslistcount())
                sum += c.icount();
            EXPECT_EQ(sum, 45);
        }
    }
    // 45 distinct names over three pages, so the pages neither overlap nor skip.
    EXPECT_EQ(seen.size(), 45);

    // Five ads on one site, day and slot fall into one count of 5 and fit on a single page, which
    // is therefore the last.
    const auto single = searchAds(client, QStringLiteral("神龙复古"), 1);
    EXPECT_EQ(single->body.count(), 5);
    EXPECT_EQ(single->body.seachtype(), 1);
    ASSERT_EQ(single->body.adslistcount_size(), 1);
    EXPECT_EQ(single->body.adslistcount(0).icount(), 5);
    EXPECT_EQ(str(single->body.adslistcount(0).stradvertisingweb()), kSiteA);
}

// Every client asking for a page gets the same answer, made once, until the
// ads change: then the answer is made again from the new ads.
TEST_F(DataServerTest, AnAnswerSharedByClientsFollowsAChangeOfTheAds)
{
    DataClient first(service->dataPort());
    DataClient second(service->dataPort());
    ASSERT_TRUE(first.logIn(QStringLiteral("alice"), QStringLiteral("secret1")));
    ASSERT_TRUE(second.logIn(QStringLiteral("alice"), QStringLiteral("secret1")));
    const auto sum = [](const auto &ack) {
        int n = 0;
        for (const auto &c : ack->body.adslistcount())
            n += c.icount();
        return n;
    };
    // Both clients ask for the same page, so both get the one shared answer.
    for (DataClient *client : {&first, &second}) {
        const auto ack = searchAds(*client, QStringLiteral("合击"), 1);
        ASSERT_NE(ack, nullptr);
        EXPECT_EQ(ack->body.count(), 45);
        EXPECT_EQ(sum(ack), 45);
    }
    // A new ad on an address nobody watches still changes the search results.
    ASSERT_TRUE(service->adWriter().addAds({makeAd(QStringLiteral("http://www.late.example"), kSiteA,
                                                   QStringLiteral("合击后来"), 0, QStringLiteral("10:00"))}));
    // Both clients, in the reverse order, must now get the answer made from the new ads.
    for (DataClient *client : {&second, &first}) {
        const auto ack = searchAds(*client, QStringLiteral("合击"), 1);
        ASSERT_NE(ack, nullptr);
        EXPECT_EQ(ack->body.count(), 46);
        EXPECT_EQ(sum(ack), 46);
    }
}

TEST_F(DataServerTest, AdSearchFiltersByDateTimeAndSites)
{
    DataClient client(service->dataPort());
    ASSERT_TRUE(client.logIn(QStringLiteral("alice"), QStringLiteral("secret1")));
    // The day part of a key is month/day of the open date.
    const QString day3 = QDate::currentDate().addDays(3).toString(QStringLiteral("MM/dd"));
    // Ads i = 3, 13, 23, 33, 43 open on day 3; those below 20 at 10:30.
    EXPECT_EQ(searchAds(client, QStringLiteral("合击\\") + day3, 1)->body.count(), 5);
    // Key parts are split by a backslash, and a further backslash adds a time. Of ads 3, 13, 23,
    // 33 and 43, only 3 and 13 are at 10:30.
    EXPECT_EQ(searchAds(client, QStringLiteral("合击\\") + day3 + QStringLiteral("\\10:30"), 1)->body.count(),
              2);
    // A space between date and time works like a backslash.
    EXPECT_EQ(searchAds(client, QStringLiteral("合击\\") + day3 + QStringLiteral(" 10:30"), 1)->body.count(),
              2);
    // Ads 20 to 44 give the 25 at that slot.
    EXPECT_EQ(searchAds(client, QStringLiteral("合击\\全天固顶"), 1)->body.count(), 25);
    // Site B holds the 15 ads with i % 3 == 0.
    EXPECT_EQ(searchAds(client, QStringLiteral("合击"), 1, kSiteB)->body.count(), 15);
    EXPECT_EQ(
        searchAds(client, QStringLiteral("合击"), 1, kSiteA + QStringLiteral("~") + kSiteB)->body.count(),
        45);
    EXPECT_EQ(searchAds(client, QStringLiteral("合击"), 1, QString())->body.count(), 45);
    // All parts must match, and no ad name holds both terms.
    EXPECT_EQ(searchAds(client, QStringLiteral("合击\\雷霆"), 1)->body.count(), 0);
    // Both watched ads match. The second is the site B ad five days ahead at 通宵, shown as month 月
    // day 日, a slash and the slot.
    const auto both = searchAds(client, QStringLiteral("1.76\\复古"), 1);
    ASSERT_EQ(both->body.count(), 2);
    EXPECT_EQ(str(both->body.adslist(1).stropentime()),
              QDate::currentDate().addDays(5).toString(QStringLiteral("MM月dd日/")) + QStringLiteral("通宵"));
}

TEST_F(DataServerTest, RedirectAndHistorySearchesPageFromZero)
{
    DataClient client(service->dataPort());
    ASSERT_TRUE(client.logIn(QStringLiteral("alice"), QStringLiteral("secret1")));
    int forwardRows = 0;
    // Forward pages count from 0, unlike ad pages: with 30 rows, index 0 and 1 together hold all
    // of them.
    for (int index = 0; index < 2; ++index) {
        MsgUserSearchForwardReq req;
        req.body.set_key("watched.example");
        req.body.set_index(index);
        client.send(req);
        const auto ack = client.take<MsgUserSearchForwardAck>();
        ASSERT_NE(ack, nullptr);
        EXPECT_EQ(ack->body.count(), 30);
        forwardRows += ack->body.forwardlist_size();
        if (index == 0) {
            // The newest update comes first: day 19, the largest of 10 + i % 10.
            EXPECT_EQ(str(ack->body.forwardlist(0).updatetime()).left(10), QStringLiteral("2024-12-19"));
        }
    }
    EXPECT_EQ(forwardRows, 30);

    MsgUserSearchHisReq his;
    // The history key matches whatever its case.
    his.body.set_key("WWW.WATCHED.EXAMPLE");
    // Index 1 is the second page: 23 rows less 20 leave 3.
    his.body.set_index(1);
    client.send(his);
    const auto ack = client.take<MsgUserSearchHisAck>();
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->body.count(), 23);
    ASSERT_EQ(ack->body.adslist_size(), 3);
    EXPECT_EQ(ack->body.adslist(0).iadcount(), 2);
    EXPECT_EQ(str(ack->body.adslist(0).strgameweb()), kWatched);
}

// Searches run on the event loop (0) or on search threads: the same answers,
// sent in the order they were asked for.
class SearchThreadsTest : public DataServerTest, public ::testing::WithParamInterface<int> {
protected:
    void configure(ServiceLimits &limits) override { limits.searchThreads = GetParam(); }
};

TEST_P(SearchThreadsTest, AnswersLeaveInTheOrderAskedWithTheSameContent)
{
    DataClient client(service->dataPort());
    ASSERT_TRUE(client.logIn(QStringLiteral("alice"), QStringLiteral("secret1")));
    MsgUserSearchHisReq his;
    his.body.set_key("watched.example");
    his.body.set_index(0);
    MsgUserSearchAdsReq firstPage;
    firstPage.body.set_key("合击");
    firstPage.body.set_index(1);
    firstPage.body.set_adweb("1");
    MsgUserSearchForwardReq forwards;
    forwards.body.set_key("watched.example");
    forwards.body.set_index(1);
    MsgUserSearchAdsReq lastPage = firstPage;
    lastPage.body.set_index(3);
    // All four go out before any answer is read, so answers finished out of order on search
    // threads would show in pendingTypes.
    for (MsgHeader *req : std::initializer_list<MsgHeader *>{&his, &firstPage, &forwards, &lastPage})
        client.send(*req);
    ASSERT_TRUE(WaitUntil([&] { return client.pendingTypes().size() >= 4; }, 10000));
    EXPECT_EQ(client.pendingTypes(), (std::vector<int>{kMsgUserSearchHisAck, kMsgUserSearchAdsAck,
                                                       kMsgUserSearchForwardAck, kMsgUserSearchAdsAck}));

    const auto hisAck = client.take<MsgUserSearchHisAck>();
    EXPECT_EQ(hisAck->body.count(), 23);
    // History index 0 is its first page: 20 of 23.
    EXPECT_EQ(hisAck->body.adslist_size(), 20);
    const auto first = client.take<MsgUserSearchAdsAck>();
    EXPECT_EQ(first->body.count(), 45);
    EXPECT_EQ(first->body.adslist_size(), 20);
    EXPECT_GT(first->body.adslistcount_size(), 0);
    EXPECT_EQ(first->body.seachtype(), 0);
    const auto forwardAck = client.take<MsgUserSearchForwardAck>();
    EXPECT_EQ(forwardAck->body.count(), 30);
    // Forward index 1 is the second page: 30 rows less 20 leave 10.
    EXPECT_EQ(forwardAck->body.forwardlist_size(), 10);
    const auto last = client.take<MsgUserSearchAdsAck>();
    EXPECT_EQ(last->body.adslist_size(), 5);
    // The per-site counts come with the first ad page and not with the third.
    EXPECT_EQ(last->body.adslistcount_size(), 0);
    EXPECT_EQ(last->body.seachtype(), 1);
}

INSTANTIATE_TEST_SUITE_P(OnTheLoopAndOnThreads, SearchThreadsTest, ::testing::Values(0, 2));

// A watch added over the web reaches each connection of that user with the whole list, and ext
// names the new address. Another user's connection hears nothing.
TEST_F(DataServerTest, AddDomainNotifiesEveryConnectionOfThatUser)
{
    DataClient first(service->dataPort());
    DataClient second(service->dataPort());
    DataClient stranger(service->dataPort());
    AccountRecord bob;
    bob.user = QStringLiteral("bob");
    bob.password = QStringLiteral("pw");
    ASSERT_TRUE(service->accounts().save(bob));
    ASSERT_TRUE(first.logIn(QStringLiteral("alice"), QStringLiteral("secret1")));
    ASSERT_TRUE(second.logIn(QStringLiteral("alice"), QStringLiteral("secret1")));
    ASSERT_TRUE(stranger.logIn(QStringLiteral("bob"), QStringLiteral("pw")));

    // signedQuery builds the signed login part of the request, and monitor_publishing limits the
    // new watch to site B.
    const QByteArray query = signedQuery(QStringLiteral("alice"), QStringLiteral("secret1"),
                                         QStringLiteral("2"), QDateTime::currentSecsSinceEpoch()) +
                             "&monitor_url=" + encodeValue(kOther) +
                             "&monitor_type=3&monitor_remark=x&monitor_publishing=" + encodeValue(kSiteB) +
                             "&jinminhou=0";
    const HttpResult add = httpGet(service.webUrl(
        QStringLiteral("/tongji/common_login_for_monitor/add_domain.asp?") + QString::fromLatin1(query)));
    ASSERT_EQ(add.status, 200);
    for (DataClient *client : {&first, &second}) {
        const auto ntf = client->take<MsgUserAdsChangeNtf>();
        ASSERT_NE(ntf, nullptr);
        EXPECT_EQ(str(ntf->body.ext()), kOther);
        int other = 0;
        for (const auto &ad : ntf->body.adslist()) {
            if (str(ad.strgameweb()) == kOther) {
                ++other;
                EXPECT_EQ(str(ad.stradvertisingweb()), kSiteB);
            }
        }
        EXPECT_EQ(other, 15); // only the chosen site
        // alice's two kWatched ads plus the 15 site B ads of kOther.
        EXPECT_EQ(ntf->body.adslist_size(), 2 + 15);
    }
    EXPECT_EQ(stranger.take(kMsgUserAdsChangeNtf, 300ms), nullptr);

    // Deleting kWatched leaves only the 15 kOther ads, and ext names the removed address.
    const HttpResult del = httpGet(service.webUrl(
        QStringLiteral("/tongji/common_login_for_monitor/del_domain.asp?") +
        QString::fromLatin1(signedQuery(QStringLiteral("alice"), QStringLiteral("secret1"),
                                        QStringLiteral("2"), QDateTime::currentSecsSinceEpoch()) +
                            "&monitor_url=" + encodeValue(kWatched))));
    ASSERT_EQ(del.status, 200);
    const auto gone = first.take<MsgUserAdsChangeNtf>();
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(str(gone->body.ext()), kWatched);
    EXPECT_EQ(gone->body.adslist_size(), 15);
}

TEST_F(DataServerTest, NewAdDataNotifiesWatchersWithTheChangedAddress)
{
    DataClient client(service->dataPort());
    ASSERT_TRUE(client.logIn(QStringLiteral("alice"), QStringLiteral("secret1")));
    // replaceAdsOf swaps kWatched's two ads for one, so the notice must list just that one.
    ASSERT_TRUE(service->adWriter().replaceAdsOf(
        kWatched, {makeAd(kWatched, kSiteA, QStringLiteral("新区"), 1, QStringLiteral("20:00"))}));
    service->adsChanged({kWatched, kOther});
    const auto ntf = client.take<MsgUserAdsChangeNtf>();
    ASSERT_NE(ntf, nullptr);
    EXPECT_EQ(str(ntf->body.ext()), kWatched); // kOther is not watched by alice
    ASSERT_EQ(ntf->body.adslist_size(), 1);
    EXPECT_EQ(str(ntf->body.adslist(0).stradname()), QStringLiteral("新区"));
}

// Another process writes the service's database (the collector, say):
// its watchers are told of the address within two seconds, once, and with
// the ads it wrote. Two connections model two processes: a file's change
// counter ignores only the commits of its own connection.
TEST_F(DataServerTest, AdsWrittenByAnotherProcessReachTheWatchersInTwoSeconds)
{
    DataClient client(service->dataPort());
    ASSERT_TRUE(client.logIn(QStringLiteral("alice"), QStringLiteral("secret1")));
    // A second Database opened on the same file plays the other process, and its commits go
    // through its own AdWriter.
    Database collectorDb;
    ASSERT_TRUE(collectorDb.open(service.databasePath())) << collectorDb.errorString().toStdString();
    AdWriter collector(collectorDb);

    ASSERT_TRUE(collector.replaceAdsOf(
        kWatched, {makeAd(kWatched, kSiteA, QStringLiteral("采集新区"), 1, QStringLiteral("20:00"))}));
    // adsChanged is not called here: the service must notice the write by itself within 2000 ms.
    const auto ntf = client.take<MsgUserAdsChangeNtf>(2000ms);
    ASSERT_NE(ntf, nullptr);
    EXPECT_EQ(str(ntf->body.ext()), kWatched);
    ASSERT_EQ(ntf->body.adslist_size(), 1);
    EXPECT_EQ(str(ntf->body.adslist(0).stradname()), QStringLiteral("采集新区"));
    // A search made after the notice finds the new ad, so answers made before the write are not
    // reused.
    const auto page = searchAds(client, QStringLiteral("采集新区"), 1);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->body.adslist_size(), 1) << "searches see the new ads";

    // An address alice does not watch is no news to her: the next notice
    // she gets is of her own address again.
    ASSERT_TRUE(collector.replaceAdsOf(
        kOther, {makeAd(kOther, kSiteB, QStringLiteral("别处新区"), 1, QStringLiteral("21:00"))}));
    // The kOther write comes first, yet the next notice alice gets must be for kWatched, with the
    // newer ad.
    ASSERT_TRUE(collector.replaceAdsOf(
        kWatched, {makeAd(kWatched, kSiteA, QStringLiteral("再采新区"), 1, QStringLiteral("20:00"))}));
    const auto next = client.take<MsgUserAdsChangeNtf>(2000ms);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(str(next->body.ext()), kWatched);
    ASSERT_EQ(next->body.adslist_size(), 1);
    EXPECT_EQ(str(next->body.adslist(0).stradname()), QStringLiteral("再采新区"));
    EXPECT_EQ(client.take(kMsgUserAdsChangeNtf, 500ms), nullptr) << "told once";
}

// Watchers of one address are told together: each with the ads of all of
// their own addresses, on their own choice of sites, on every connection.
TEST_F(DataServerTest, ChangeOfASharedAddressTellsEachWatcherOnTheirOwnSites)
{
    // Creates a user with password pw who watches kWatched on the given sites, and returns the new
    // id.
    const auto makeUser = [this](const char *name, const QString &sites) {
        AccountRecord a;
        a.user = QString::fromLatin1(name);
        a.password = QStringLiteral("pw");
        const qint64 id = found(service->accounts().save(a));
        EXPECT_NE(id, 0);
        EXPECT_TRUE(service->accounts().putAddress(id, {kWatched, QStringLiteral("1"), {}, sites, 0}));
        return id;
    };
    // bob watches kWatched on site A only and kOther on all sites, while carol watches kWatched on
    // site B only.
    const qint64 bob = makeUser("bob", kSiteA);
    makeUser("carol", kSiteB);
    ASSERT_TRUE(
        service->accounts().putAddress(bob, {kOther, QStringLiteral("1"), {}, QStringLiteral("1"), 0}));
    DataClient bobFirst(service->dataPort());
    DataClient bobSecond(service->dataPort());
    DataClient carol(service->dataPort());
    DataClient alice(service->dataPort());
    ASSERT_TRUE(bobFirst.logIn(QStringLiteral("bob"), QStringLiteral("pw")));
    ASSERT_TRUE(bobSecond.logIn(QStringLiteral("bob"), QStringLiteral("pw")));
    ASSERT_TRUE(carol.logIn(QStringLiteral("carol"), QStringLiteral("pw")));
    ASSERT_TRUE(alice.logIn(QStringLiteral("alice"), QStringLiteral("secret1")));

    // One new ad on each site replaces kWatched's ads, so each watcher's share depends on its
    // choice of sites.
    ASSERT_TRUE(service->adWriter().replaceAdsOf(
        kWatched, {makeAd(kWatched, kSiteA, QStringLiteral("甲站新区"), 1, QStringLiteral("20:00")),
                   makeAd(kWatched, kSiteB, QStringLiteral("乙站新区"), 1, QStringLiteral("20:00"))}));
    service->adsChanged({kWatched});
    // Sorted names of the ads of one address within a notice.
    const auto names = [](const MsgUserAdsChangeNtf &ntf, const QString &web) {
        QStringList out;
        for (const auto &ad : ntf.body.adslist())
            if (str(ad.strgameweb()) == web)
                out << str(ad.stradname());
        out.sort();
        return out;
    };
    for (DataClient *client : {&bobFirst, &bobSecond}) {
        const auto ntf = client->take<MsgUserAdsChangeNtf>();
        ASSERT_NE(ntf, nullptr);
        EXPECT_EQ(str(ntf->body.ext()), kWatched);
        EXPECT_EQ(names(*ntf, kWatched), QStringList{QStringLiteral("甲站新区")});
        EXPECT_EQ(names(*ntf, kOther).size(), 50) << "all of bob's addresses";
    }
    const auto carols = carol.take<MsgUserAdsChangeNtf>();
    ASSERT_NE(carols, nullptr);
    EXPECT_EQ(names(*carols, kWatched), QStringList{QStringLiteral("乙站新区")});
    // carol watches only kWatched on site B, so her list is just that one ad.
    EXPECT_EQ(carols->body.adslist_size(), 1);
    const auto alices = alice.take<MsgUserAdsChangeNtf>();
    ASSERT_NE(alices, nullptr);
    // alice watches on every site, so she gets both new ads.
    EXPECT_EQ(names(*alices, kWatched).size(), 2);
    for (DataClient *client : {&bobFirst, &bobSecond, &carol, &alice})
        EXPECT_EQ(client->take(kMsgUserAdsChangeNtf, 200ms), nullptr) << "told once";
}

// A raw socket for sending what the client never would.
class RawPeer {
public:
    // from, when given, binds the local address first, so ConnectionCapsTest can connect as
    // different loopback hosts.
    explicit RawPeer(quint16 port, const QString &from = QString())
    {
        if (!from.isEmpty())
            socket.bind(QHostAddress(from));
        QObject::connect(&socket, &QTcpSocket::connected, &socket, [this] { connected = true; });
        socket.connectToHost(QHostAddress::LocalHost, port);
        // A refused peer can be connected and closed again within one turn of
        // the event loop, so that ConnectedState is never there to be seen.
        WaitUntil([&] { return connected || socket.state() == QAbstractSocket::UnconnectedState; });
    }
    // Reading drains what the server sent while waiting. Returns whether the socket became
    // unconnected within timeoutMs.
    bool closedByServer(int timeoutMs = 5000)
    {
        return WaitUntil(
            [&] {
                socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            timeoutMs);
    }
    // Writes a 12-byte header with any length and type, so lengths that disagree with the body can
    // be sent; the last four header bytes stay zero.
    void sendHeader(int32_t length, int32_t type, const QByteArray &body = {})
    {
        QByteArray frame(12, '\0');
        writeLe32(frame.data(), length);
        writeLe32(frame.data() + 4, type);
        socket.write(frame + body);
    }
    void sendMessage(MsgHeader &msg) { socket.write(encodeFrame(msg)); }
    void logIn()
    {
        MsgUserLoginReq req;
        req.body.set_username("alice");
        req.body.set_password("secret1");
        sendMessage(req);
    }
    // Reads what has arrived and counts the frames of each type.
    void readFrames()
    {
        const QByteArray bytes = socket.readAll();
        cutter.append(bytes.constData(), size_t(bytes.size()));
        // cut hands over each complete frame, and the frame's type is read at byte 4.
        cutter.cut([this](const char *frame, int) { ++framesOfType[readLe32(frame + 4)]; });
    }
    // count frames of the type arrived (true), or the wait ended first.
    bool receive(int type, int count, int timeoutMs = 10000)
    {
        return WaitUntil(
                   [&] {
                       readFrames();
                       // A closed socket ends the wait early; the final check then still reports
                       // whether enough frames came.
                       return framesOfType[type] >= count ||
                              socket.state() == QAbstractSocket::UnconnectedState;
                   },
                   timeoutMs) &&
               framesOfType[type] >= count;
    }
    // The greeting arrived (true) or the server closed the connection first.
    bool greeted()
    {
        WaitUntil([&] {
            readFrames();
            return framesOfType[kMsgConnected] > 0 || socket.state() == QAbstractSocket::UnconnectedState;
        });
        return framesOfType[kMsgConnected] > 0;
    }
    QTcpSocket socket;
    bool connected = false;
    FrameCutter cutter;
    // Frames received so far, by type. They are never cleared, so counts add up over the peer's
    // life.
    std::map<int, int> framesOfType;
};

// A complete search frame for page 1 on all sites, to be written raw.
QByteArray searchFrame(const char *key)
{
    MsgUserSearchAdsReq req;
    req.body.set_key(key);
    req.body.set_index(1);
    req.body.set_adweb("1");
    return encodeFrame(req);
}

TEST_F(DataServerTest, BadFramesCloseOnlyTheirOwnConnection)
{
    DataClient good(service->dataPort());
    ASSERT_TRUE(good.logIn(QStringLiteral("alice"), QStringLiteral("secret1")));

    struct Bad {
        const char *name;
        int32_t length;
        int32_t type;
        QByteArray body;
    };
    // Five bytes that do not parse as a search request body.
    const QByteArray garbage("\xff\xff\xff\xff\xff", 5);
    // short claims 5 bytes, less than a header. negative and huge lie outside any allowed length.
    // large before login uses the unknown type 17 but exceeds preLoginFrameBytes. unparsable has
    // the right length for its 5 body bytes (12 + 5) but cannot be read as a search.
    for (const Bad &bad : {Bad{"short", 5, kMsgUserLoginReq, {}}, Bad{"negative", -1, kMsgUserLoginReq, {}},
                           Bad{"huge", kMaxFrameLength + 1, kMsgUserSearchAdsReq, {}},
                           Bad{"large before login", ServiceLimits().preLoginFrameBytes + 1, 17, {}},
                           Bad{"unparsable", 12 + 5, kMsgUserSearchAdsReq, garbage}}) {
        // A new peer for each case, since each one is expected to be closed.
        RawPeer peer(service->dataPort());
        ASSERT_TRUE(peer.connected);
        peer.sendHeader(bad.length, bad.type, bad.body);
        EXPECT_TRUE(peer.closedByServer()) << bad.name;
    }

    // An unknown type is skipped and the connection goes on.
    RawPeer unknown(service->dataPort());
    // A header-only frame of the unknown type 17 is skipped, and the heartbeat after it is taken
    // too.
    unknown.sendHeader(12, 17);
    unknown.sendHeader(12, kMsgAllHeartBeatNtf);
    EXPECT_FALSE(unknown.closedByServer(300));

    // The logged-in client is still served after all of this.
    const auto ack = searchAds(good, QStringLiteral("神龙复古"), 1);
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->body.count(), 5);
}

TEST_F(DataServerTest, HostileInputKeepsTheLogShortAndOneEventPerLine)
{
    LogCapture log;
    // 12 kB of frames of an unknown type: one connection's lines are capped.
    RawPeer junk(service->dataPort());
    ASSERT_TRUE(junk.connected);
    // 1000 frames of 12 bytes make the 12 kB.
    for (int i = 0; i < 1000; ++i)
        junk.sendHeader(12, 777);
    // At least three lines must appear before their count is checked against the cap.
    ASSERT_TRUE(WaitUntil([&] { return log.matching(QStringLiteral("type 777")).size() >= 3; }));
    // A frame after the junk shows that all of it has been read.
    DataClient client(service->dataPort());
    ASSERT_TRUE(client.logIn(QStringLiteral("alice"), QStringLiteral("secret1")));
    EXPECT_LE(log.matching(QStringLiteral("type 777")).size(), ServiceLimits().logLines);

    // A user name with a line break and a huge search key.
    MsgUserLoginReq forged;
    // A user name that holds a line break followed by text shaped like a log entry; the log must
    // escape the break.
    forged.body.set_username("x\n2024-01-01 00:00:00.000 data #1 127.0.0.1:1 login root accepted");
    forged.body.set_password("pw");
    DataClient forger(service->dataPort());
    ASSERT_NE(forger.take<MsgConnected>(), nullptr);
    forger.send(forged);
    ASSERT_NE(forger.take<MsgUserLoginAck>(), nullptr);
    const QString hugeKey(50000, QLatin1Char('k')); // as much as the client sends in one frame
    MsgUserSearchForwardReq search;
    search.body.set_key(hugeKey.toStdString());
    client.send(search);
    ASSERT_NE(client.take<MsgUserSearchForwardAck>(), nullptr);

    const QStringList lines = log.lines();
    qsizetype bytes = 0;
    for (const QString &line : lines) {
        EXPECT_FALSE(line.contains(QLatin1Char('\n'))) << line.toStdString();
        // The forged text may appear only where the break is written as \n, inside the one line.
        EXPECT_FALSE(line.contains(QStringLiteral("login root accepted")) &&
                     !line.contains(QStringLiteral("\\n")))
            << line.toStdString();
        // Long values such as the 50000-character key are cut to about logValueChars, and each
        // line stays below twice that plus 200.
        EXPECT_LT(line.size(), 2 * ServiceLimits().logValueChars + 200) << line.left(300).toStdString();
        bytes += line.toUtf8().size();
    }
    // The forged login is logged exactly once, with its break escaped.
    EXPECT_EQ(log.matching(QStringLiteral("login x\\n2024")).size(), 1);
    // Far less than the 12 kB that came in.
    EXPECT_LT(bytes, 12 * 1024);
}

TEST_F(DataServerTest, LargeFrameIsSkippedAfterLogin)
{
    RawPeer peer(service->dataPort());
    ASSERT_TRUE(peer.greeted());
    peer.logIn();
    ASSERT_TRUE(peer.receive(kMsgUserAdsChangeNtf, 1));
    // A 1 MiB body of the unknown type 17 after login is read and skipped rather than closing the
    // connection.
    peer.sendHeader(12 + (1 << 20), 17, QByteArray(1 << 20, 'x'));
    // A search sent right after it shows that reading went on past the skipped body.
    peer.socket.write(searchFrame("神龙复古"));
    EXPECT_TRUE(peer.receive(kMsgUserSearchAdsAck, 1));
    EXPECT_EQ(peer.socket.state(), QAbstractSocket::ConnectedState);
}

// Small limits, so that deadlines pass and output backs up quickly.
class DataServerLimitsTest : public DataServerTest {
protected:
    // 600 ms idle and login deadlines and small output limits. framesPerTurn 4 caps how many
    // frames of one connection are handled at a time.
    void configure(ServiceLimits &limits) override
    {
        limits.dataIdleTimeoutMs = 600;
        limits.loginDeadlineMs = 600;
        limits.framesPerTurn = 4;
        limits.outputPauseBytes = 16 * 1024;
        limits.dataOutputCapBytes = 128 * 1024;
    }
};

TEST_F(DataServerLimitsTest, SilentConnectionIsClosedAndHeartbeatsKeepOneOpen)
{
    RawPeer silent(service->dataPort());
    RawPeer beating(service->dataPort());
    ASSERT_TRUE(silent.connected && beating.connected);
    silent.logIn();
    beating.logIn();
    QElapsedTimer sinceBeat;
    sinceBeat.start();
    // beating sends a heartbeat about every 150 ms while silent sends nothing after its login. The
    // loop ends when silent is closed.
    const bool silentClosed = WaitUntil([&] {
        if (sinceBeat.elapsed() > 150) {
            beating.sendHeader(12, kMsgAllHeartBeatNtf);
            sinceBeat.restart();
        }
        silent.socket.readAll();
        beating.socket.readAll();
        return silent.socket.state() == QAbstractSocket::UnconnectedState;
    });
    EXPECT_TRUE(silentClosed);
    // Both were opened together, so the beating one has outlived the interval.
    EXPECT_EQ(beating.socket.state(), QAbstractSocket::ConnectedState);
}

TEST_F(DataServerLimitsTest, HeartbeatsAndRefusedLoginsDoNotPutOffTheLoginDeadline)
{
    RawPeer beating(service->dataPort());
    RawPeer guessing(service->dataPort());
    ASSERT_TRUE(beating.connected && guessing.connected);
    QElapsedTimer sinceBeat;
    sinceBeat.start();
    // Every 100 ms one peer beats and the other tries a wrong password. Neither ever logs in, so
    // both must be closed by the 600 ms login deadline.
    const bool bothClosed = WaitUntil([&] {
        if (sinceBeat.elapsed() > 100) {
            beating.sendHeader(12, kMsgAllHeartBeatNtf);
            MsgUserLoginReq wrong;
            wrong.body.set_username("alice");
            wrong.body.set_password("guess");
            guessing.sendMessage(wrong);
            sinceBeat.restart();
        }
        beating.socket.readAll();
        guessing.socket.readAll();
        return beating.socket.state() == QAbstractSocket::UnconnectedState &&
               guessing.socket.state() == QAbstractSocket::UnconnectedState;
    });
    EXPECT_TRUE(bothClosed);
}

// Far more answers than the output cap, asked for in one write: the server
// stops reading while they wait instead of dropping the peer, and serves
// others meanwhile.
TEST_F(DataServerLimitsTest, FloodOfSearchesIsHeldBackNotDroppedAndOthersAreServed)
{
    constexpr int kSearches = 600;
    RawPeer flooder(service->dataPort());
    ASSERT_TRUE(flooder.greeted());
    flooder.logIn();
    ASSERT_TRUE(flooder.receive(kMsgUserAdsChangeNtf, 1));
    QByteArray flood;
    // 600 frames written at once, whose answers together far exceed the 128 kB output cap.
    for (int i = 0; i < kSearches; ++i)
        flood += searchFrame("合击");
    flooder.socket.write(flood);

    // The flooder reads nothing while another client logs in and searches.
    DataClient other(service->dataPort());
    // While the flooder reads nothing, another connection must still be served.
    ASSERT_TRUE(other.logIn(QStringLiteral("alice"), QStringLiteral("secret1")));
    const auto ack = searchAds(other, QStringLiteral("神龙复古"), 1);
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->body.count(), 5);
    EXPECT_EQ(flooder.socket.state(), QAbstractSocket::ConnectedState);

    // Once the flooder reads, it gets every one of the 600 answers, with up to a minute allowed.
    EXPECT_TRUE(flooder.receive(kMsgUserSearchAdsAck, kSearches, 60000))
        << flooder.framesOfType[kMsgUserSearchAdsAck];
    EXPECT_EQ(flooder.socket.state(), QAbstractSocket::ConnectedState);
}

// Caps shared by both servers, overall and per address (127.0.0.x are all loopback).
class ConnectionCapsTest : public DataServerTest {
protected:
    void configure(ServiceLimits &limits) override
    {
        limits.maxConnectionsPerAddress = 2;
        limits.maxConnections = 4;
        // The admitted peers never log in; they must stay for the whole test.
        limits.loginDeadlineMs = 120000;
    }
};

TEST_F(ConnectionCapsTest, ClientsPastTheCapsAreRefusedAtOnce)
{
    const quint16 port = service->dataPort();
    RawPeer first(port, QStringLiteral("127.0.0.1"));
    RawPeer second(port, QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(first.greeted());
    ASSERT_TRUE(second.greeted());
    RawPeer thirdFromOne(port, QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(thirdFromOne.greeted());
    EXPECT_TRUE(thirdFromOne.closedByServer());

    // thirdFromOne was closed, so two more hosts bring the total to the overall cap of 4.
    RawPeer fromTwo(port, QStringLiteral("127.0.0.2"));
    RawPeer fromThree(port, QStringLiteral("127.0.0.3"));
    ASSERT_TRUE(fromTwo.greeted());
    ASSERT_TRUE(fromThree.greeted());
    // A fifth host is refused by the overall cap, though its own address has no connection.
    RawPeer overall(port, QStringLiteral("127.0.0.4"));
    EXPECT_FALSE(overall.greeted());
}

// Frames many times the output cap: the login's complete list and a search
// page of ads with long names.
class DataServerLargeFrameTest : public DataServerTest {
protected:
    // Number of long-named ads added on kWatched, so all of them are in alice's login list.
    static constexpr int kLongAds = 300;

    void configure(ServiceLimits &limits) override
    {
        // Output caps of 2 kB and 4 kB lie far below the frames sent. Ten-minute idle and login
        // deadlines leave the stall limit as the only one that can drop the peer.
        limits.outputPauseBytes = 2 * 1024;
        limits.dataOutputCapBytes = 4 * 1024;
        limits.outputStallMs = stallMs();
        limits.dataIdleTimeoutMs = 10 * 60 * 1000;
        limits.loginDeadlineMs = 10 * 60 * 1000;
    }
    // Subclasses override this to shorten the stall limit; the default keeps the service's own.
    virtual int stallMs() const { return ServiceLimits().outputStallMs; }

    void SetUp() override
    {
        DataServerTest::SetUp();
        QList<AdRecord> ads;
        // Each name carries 150 extra characters, so each ad is large.
        for (int i = 0; i < kLongAds; ++i)
            ads << makeAd(kWatched, kSiteA, QStringLiteral("长名广告%1").arg(i) + QString(150, QChar(0x9F99)),
                          i % 5, QStringLiteral("19:30"));
        ASSERT_TRUE(service->adWriter().addAds(ads));
    }
};

TEST_F(DataServerLargeFrameTest, ReadingClientGetsItsCompleteListAndSearchPagesWhole)
{
    const qint64 cap = service->options().limits.dataOutputCapBytes;
    DataClient client(service->dataPort());
    ASSERT_NE(client.take<MsgConnected>(), nullptr);
    client.sendLogIn(QStringLiteral("alice"), QStringLiteral("secret1"));
    const auto ack = client.take<MsgUserLoginAck>();
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->body.code(), 0);
    const auto list = client.take<MsgUserAdsChangeNtf>();
    ASSERT_NE(list, nullptr) << "the complete list did not arrive";
    // The 300 long ads plus alice's two from SetUp.
    EXPECT_EQ(list->body.adslist_size(), kLongAds + 2);
    // The list frame is more than ten times the cap, yet it reaches a reading client whole.
    EXPECT_GT(qint64(list->body.ByteSizeLong()), 10 * cap);

    const auto page = searchAds(client, QStringLiteral("长名广告"), 1);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->body.count(), kLongAds);
    EXPECT_EQ(page->body.adslist_size(), 20);
    EXPECT_GT(qint64(page->body.ByteSizeLong()), cap);
    // The connection was not dropped for its large output.
    EXPECT_EQ(service->data().connectionCount(), 1);
}

class DataServerStallTest : public DataServerLargeFrameTest {
protected:
    // A 300 ms stall limit, so a peer that stops reading is dropped quickly.
    int stallMs() const override { return 300; }
};

TEST_F(DataServerStallTest, PeerThatStopsTakingItsListIsDropped)
{
    LogCapture log;
    NonReadingPeer peer;
    // A peer that sends but never reads what comes back.
    ASSERT_TRUE(peer.open(
        service->dataPort(), [&] { return service->data().connectionCount(); }, false));
    MsgUserLoginReq login;
    login.body.set_username("alice");
    login.body.set_password("secret1");
    const QByteArray frame = encodeFrame(login);
    peer.sendMore(frame);
    // The whole login frame was written, so the server has the login and will try to send the
    // large list.
    ASSERT_EQ(peer.sent, frame.size());
    // Neither its login deadline nor its idle timeout is near.
    EXPECT_TRUE(WaitUntil([&] { return service->data().connectionCount() == 0; }, 20000));
    // The drop is logged exactly once, naming the 300 ms limit.
    EXPECT_EQ(log.matching(QStringLiteral("none taken within 300 ms")).size(), 1)
        << log.lines().join(QLatin1Char('\n')).toStdString();
}

} // namespace
