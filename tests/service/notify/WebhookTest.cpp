/*
 * Exercises webhook notification end to end and in parts. A running LocalService with one seeded
 * account is configured over the web protocol's Webhook path, a CannedHttpServer plays the
 * receiving endpoint, and collect() writes ads and passes the changed addresses to the service so
 * that it posts. A separate fixture drives WebhookSender directly with a manual clock and short
 * backoff, and reads its outcomes from the delivery counter's result labels. AdChangeTally and
 * WebhookStore are also checked on their own. Posting happens after the triggering call returns,
 * so the tests wait on the receiver with WaitUntil.
 */
#include "service/Metrics.h"
#include "service/notify/AdChangeTally.h"
#include "service/notify/WebhookChannel.h"
#include "service/notify/WebhookSender.h"
#include "service/store/AccountStore.h"
#include "service/store/AdWriter.h"
#include "service/store/Database.h"
#include "service/store/WebhookStore.h"
#include "tests/support/CannedHttpServer.h"
#include "tests/support/CaseName.h"
#include "tests/support/PrometheusText.h"
#include "tests/support/ServiceTestSupport.h"
#include "tests/support/WaitUntil.h"
#include "webproto/WebProtocol.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>

using namespace ServiceTest;
using namespace std::chrono_literals;

namespace {

// The account name is matched as written in the sender's log line in
// AStoredPrivateWebhookIsNeverPostedTo and in the user field of the JSON message, so renaming it
// means changing those checks too.
const QString kUser = QStringLiteral("hooked");
const QString kPassword = QStringLiteral("secret9");

// Parses a posted body and records a non-fatal failure, with the raw body, when it is not valid
// JSON; the test then continues with whatever QJsonDocument::object() gives, which is an empty
// object on a parse failure or a non-object document.
QJsonObject jsonOf(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << body.toStdString();
    return document.object();
}

// Builds a query signed for the test account at the current time, with the action always present;
// url and format are appended only when given, so a default QString() leaves that parameter out of
// the request entirely.
QString webhookQuery(const QString &action, const QString &url = QString(), const QString &format = QString())
{
    QString query = QString::fromLatin1(signedQuery(kUser, kPassword, QStringLiteral("2"),
                                                    QDateTime::currentSecsSinceEpoch())) +
                    QStringLiteral("&webhook_action=") + action;
    // isNull, not isEmpty: the refusal case Empty passes an empty but non-null string, so
    // webhook_url= goes out with no value. The URL is passed through encodeValue, while the format
    // is appended as written.
    if (!url.isNull())
        query += QStringLiteral("&webhook_url=") + QString::fromLatin1(encodeValue(url));
    if (!format.isNull())
        query += QStringLiteral("&webhook_format=") + format;
    return query;
}

// An account watching one address of each reminder type on a service whose
// webhooks may be on loopback (unless a test says otherwise), and a receiver.
class WebhookTest : public ::testing::Test {
protected:
    // Starts the service, seeds the account and gives it one monitored address per reminder type 1
    // to 4, each with remark 类型N and publishing 1; later checks rely on these four addresses and
    // their remarks, for example expecting 类型2 and 类型3 in the messages.
    void SetUp() override
    {
        // Must be assigned before start(): WebhookRefusalTest sets allowPrivate to false before
        // calling this SetUp, and the receiver listens on a local address that only the default
        // true lets the service post to.
        service.options.allowPrivateWebhooks = allowPrivate;
        ASSERT_TRUE(service.start()) << service->errorString().toStdString();
        const qint64 id = seedAccount(service, sampleAccount(kUser, kPassword));
        ASSERT_NE(id, 0);
        QList<MonitoredAddress> addresses;
        for (int type = 1; type <= 4; ++type) {
            MonitoredAddress a;
            a.url = urlOfType(type);
            a.remindType = QString::number(type);
            a.remark = QStringLiteral("类型%1").arg(type);
            a.publishing = QStringLiteral("1");
            addresses.append(a);
        }
        // The seeded id must be found; a failure here stops the test before any webhook call is
        // made.
        ASSERT_TRUE(service->accounts().replaceAddresses(id, addresses).isFound());
    }

    static QString urlOfType(int type) { return QStringLiteral("http://type%1.example").arg(type); }

    // Sends one GET to the Webhook path and returns the reply body, which has the form
    // code|message, for example 0|保存成功 after a successful set.
    QString request(const QString &action, const QString &url = QString(), const QString &format = QString())
    {
        return httpGet(service.webUrl(QLatin1String(WebProtocol::Path::Webhook) + QLatin1Char('?') +
                                      webhookQuery(action, url, format)))
            .text();
    }

    // The receiver's address plus a path and query; the first test checks that the receiver sees
    // exactly this path and query, so both must survive being stored and posted.
    QString hook() const { return receiver.address() + QStringLiteral("/hook?key=s3cret"); }

    // New ads on the first site for these addresses, announced as the
    // collector announces a collection.
    void collect(const QList<AdRecord> &ads)
    {
        SiteRecord site;
        site.name = QStringLiteral("星河开服网");
        // replaceSiteAds answers with the change it made, and the addresses it reports as changed
        // are passed to adsChanged. The first test's second collect touches only type 1 and type 4
        // addresses and leads to no post.
        const StoreResult<SiteAdsChange> written = service->adWriter().replaceSiteAds(site, ads);
        ASSERT_TRUE(written.isFound());
        service->adsChanged(written->changedGameWebs);
    }

    // Read by SetUp, so a subclass must change it before calling the base SetUp.
    bool allowPrivate = true;
    LocalService service;
    // Answers every request with ok until a test swaps the handler, and records each request's
    // target and body for the checks.
    CannedHttpServer receiver{[](const QByteArray &) { return CannedHttpServer::ok("ok"); }};
};

// Two ads for each of the four addresses, yet the one message lists only the type 2 and type 3
// addresses, each with two added, none removed and the one site; type 1 and type 4 are left out.
TEST_F(WebhookTest, OneJsonMessagePerChangeNamesTheQqAndBothAddressesWithTheirCounts)
{
    ASSERT_EQ(request(QStringLiteral("set"), hook(), QStringLiteral("json")), QStringLiteral("0|保存成功"));
    QList<AdRecord> ads;
    for (int type = 1; type <= 4; ++type) {
        ads.append(makeAd(urlOfType(type), QStringLiteral("星河开服网"), QStringLiteral("甲"), 0,
                          QStringLiteral("19:30")));
        ads.append(makeAd(urlOfType(type), QStringLiteral("星河开服网"), QStringLiteral("乙"), 1,
                          QStringLiteral("20:00")));
    }
    collect(ads);
    ASSERT_TRUE(WaitUntil([&] { return receiver.bodies().size() == 1; }));
    EXPECT_EQ(receiver.targets().value(0), QByteArray("/hook?key=s3cret"));
    const QJsonObject body = jsonOf(receiver.bodies().value(0));
    EXPECT_EQ(body[QStringLiteral("event")].toString(), QStringLiteral("ads_changed"));
    EXPECT_EQ(body[QStringLiteral("user")].toString(), kUser);
    EXPECT_FALSE(body[QStringLiteral("time")].toString().isEmpty());
    const QJsonArray addresses = body[QStringLiteral("addresses")].toArray();
    ASSERT_EQ(addresses.size(), 2) << receiver.bodies().value(0).toStdString();
    for (int i = 0; i < 2; ++i) {
        const QJsonObject a = addresses[i].toObject();
        EXPECT_EQ(a[QStringLiteral("address")].toString(), urlOfType(i + 2));
        EXPECT_EQ(a[QStringLiteral("remark")].toString(), QStringLiteral("类型%1").arg(i + 2));
        EXPECT_EQ(a[QStringLiteral("added")].toInt(-1), 2);
        EXPECT_EQ(a[QStringLiteral("removed")].toInt(-1), 0);
        EXPECT_EQ(a[QStringLiteral("sites")].toArray(), QJsonArray{QStringLiteral("星河开服网")});
    }

    // Only the local and the silent addresses change (the site lists the
    // others' ads as before): nothing is posted. The next change of a "QQ"
    // address is the second message, so nothing came between.
    ads[0].otherInfo = ads[6].otherInfo = QStringLiteral("改期");
    // With two ads per type in type order, ads[0] is the first ad of type 1 and ads[6] the first
    // of type 4, so changing their otherInfo changes only those two addresses.
    collect(ads);
    ads.append(
        makeAd(urlOfType(2), QStringLiteral("星河开服网"), QStringLiteral("丁"), 0, QStringLiteral("22:00")));
    // After 丁 is appended for type 2, removing index 3 drops type 2's ad 乙 (indices 2 and 3 belong
    // to type 2), so type 2 gets one ad added and one removed.
    ads.removeAt(3);
    collect(ads);
    ASSERT_TRUE(WaitUntil([&] { return receiver.bodies().size() == 2; }));
    const QJsonArray second = jsonOf(receiver.bodies().value(1))[QStringLiteral("addresses")].toArray();
    ASSERT_EQ(second.size(), 1) << receiver.bodies().value(1).toStdString();
    const QJsonObject only = second[0].toObject();
    EXPECT_EQ(only[QStringLiteral("address")].toString(), urlOfType(2));
    // One of its ads went, one came.
    EXPECT_EQ(only[QStringLiteral("added")].toInt(-1), 1);
    EXPECT_EQ(only[QStringLiteral("removed")].toInt(-1), 1);
    // A short quiet wait checks that no third message follows.
    QTest::qWait(100);
    EXPECT_EQ(receiver.bodies().size(), 2);
}

TEST_F(WebhookTest, TextFormatIsAChatRobotsTextMessage)
{
    // With format text the body holds only the msgtype and text keys, and the content names the
    // address, its remark and the counts with the site.
    ASSERT_EQ(request(QStringLiteral("set"), hook(), QStringLiteral("text")), QStringLiteral("0|保存成功"));
    collect({makeAd(urlOfType(3), QStringLiteral("星河开服网"), QStringLiteral("甲"), 0,
                    QStringLiteral("19:30"))});
    ASSERT_TRUE(WaitUntil([&] { return receiver.bodies().size() == 1; }));
    const QJsonObject body = jsonOf(receiver.bodies().value(0));
    EXPECT_EQ(body.keys(), (QStringList{QStringLiteral("msgtype"), QStringLiteral("text")}));
    EXPECT_EQ(body[QStringLiteral("msgtype")].toString(), QStringLiteral("text"));
    const QString content = body[QStringLiteral("text")][QStringLiteral("content")].toString();
    EXPECT_TRUE(content.contains(urlOfType(3))) << content.toStdString();
    EXPECT_TRUE(content.contains(QStringLiteral("备注：类型3"))) << content.toStdString();
    EXPECT_TRUE(content.contains(QStringLiteral("新增1条，减少0条（星河开服网）"))) << content.toStdString();
}

TEST_F(WebhookTest, TestMessageTellsWhetherTheWebhookTookIt)
{
    // Before any set, test is refused with code 5 and nothing is posted.
    EXPECT_EQ(request(QStringLiteral("test")), QStringLiteral("5|尚未设置Webhook地址！"));
    // With no format given the set is still accepted, and the test message goes out as JSON with
    // event test.
    ASSERT_EQ(request(QStringLiteral("set"), hook(), QString()), QStringLiteral("0|保存成功"));
    // The reply already says the message was delivered, so the body count is asserted at once,
    // without WaitUntil.
    EXPECT_EQ(request(QStringLiteral("test")), QStringLiteral("0|测试消息已送达"));
    ASSERT_EQ(receiver.bodies().size(), 1);
    EXPECT_EQ(jsonOf(receiver.bodies().value(0))[QStringLiteral("event")].toString(), QStringLiteral("test"));

    // A 500 from the receiver turns the reply into code 6 with the HTTP status; the request still
    // reached the receiver, which adds a second body.
    receiver.setHandler([](const QByteArray &) { return CannedHttpServer::withStatus(500, "broken"); });
    EXPECT_EQ(request(QStringLiteral("test")), QStringLiteral("6|测试消息未送达：HTTP 500"));

    // After off, test again reports that no address is set, and a change to a type 2 address,
    // which the first test shows is posted, produces nothing within the wait.
    EXPECT_EQ(request(QStringLiteral("off")), QStringLiteral("0|已关闭Webhook提醒"));
    EXPECT_EQ(request(QStringLiteral("test")), QStringLiteral("5|尚未设置Webhook地址！"));
    collect({makeAd(urlOfType(2), QStringLiteral("星河开服网"), QStringLiteral("甲"), 0,
                    QStringLiteral("19:30"))});
    QTest::qWait(200);
    EXPECT_EQ(receiver.bodies().size(), 2); // the two tests
}

// Same setup, but the service starts with private webhook targets refused, so the local receiver
// becomes an address it will not post to.
class WebhookRefusalTest : public WebhookTest {
protected:
    void SetUp() override
    {
        allowPrivate = false;
        WebhookTest::SetUp();
    }
};

TEST_F(WebhookRefusalTest, BadAddressesAndFormatsAreRefusedWithTheReason)
{
    // Each case sets a webhook with the given url and format and expects the exact reply. Code 4
    // covers an empty value or an unknown format; code 5 covers an address that is not a full http
    // or https URL, is over 1024 characters, or names the local machine, a private network or a
    // link-local address; only the public address is saved.
    const struct {
        const char *name;
        QString url;
        QString format;
        QString reply;
    } cases[] = {
        {"Empty", QStringLiteral(""), QString(), QStringLiteral("4|Webhook地址为空！")},
        {"NotHttp", QStringLiteral("ftp://files.example/hook"), QString(),
         QStringLiteral("5|Webhook地址必须是以http://或https://开头的完整网址！")},
        {"NoHost", QStringLiteral("http:///hook"), QString(),
         QStringLiteral("5|Webhook地址必须是以http://或https://开头的完整网址！")},
        {"TooLong", QStringLiteral("https://hooks.example/") + QString(1100, u'a'), QString(),
         QStringLiteral("5|Webhook地址不能超过1024个字符！")},
        {"UnknownFormat", QStringLiteral("https://hooks.example/x"), QStringLiteral("xml"),
         QStringLiteral("4|消息格式只能是json或text！")},
        {"Loopback", QStringLiteral("http://127.0.0.1:9/x"), QString(),
         QStringLiteral("5|Webhook地址不能指向本机、内网或链路本地地址！")},
        {"Localhost", QStringLiteral("http://localhost/x"), QString(),
         QStringLiteral("5|Webhook地址不能指向本机、内网或链路本地地址！")},
        {"Private", QStringLiteral("http://192.168.1.10/x"), QString(),
         QStringLiteral("5|Webhook地址不能指向本机、内网或链路本地地址！")},
        {"LinkLocal", QStringLiteral("http://[fe80::1]/x"), QString(),
         QStringLiteral("5|Webhook地址不能指向本机、内网或链路本地地址！")},
        {"Public", QStringLiteral("https://203.0.113.7/robot/send?access_token=abc"), QStringLiteral("text"),
         QStringLiteral("0|保存成功")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(request(QStringLiteral("set"), c.url, c.format), c.reply) << c.name;
    // An action the service does not know is refused with code 4.
    EXPECT_EQ(request(QStringLiteral("shout")), QStringLiteral("4|未知的Webhook操作！"));
}

// Here refusal must happen when sending: the change produces a log line naming the account, a
// refused delivery count of one and no request at all, and test answers with code 6.
TEST_F(WebhookRefusalTest, AStoredPrivateWebhookIsNeverPostedTo)
{
    // Stored while the operator allowed it, say; the option is off now.
    const StoreResult<AccountRecord> account = service->accounts().account(kUser);
    ASSERT_TRUE(account.isFound());
    // The setting goes straight into WebhookStore, so the checks that the set action applies are
    // never run on it.
    ASSERT_TRUE(
        service->webhooks().settings().setWebhook(account->id, {hook(), QStringLiteral("json")}).isFound());
    LogCapture log;
    collect({makeAd(urlOfType(2), QStringLiteral("星河开服网"), QStringLiteral("甲"), 0,
                    QStringLiteral("19:30"))});
    ASSERT_TRUE(WaitUntil(
        [&] { return !log.matching(QStringLiteral("webhook: message of hooked not sent")).isEmpty(); }));
    EXPECT_TRUE(receiver.targets().isEmpty());
    // As Prometheus reads it.
    const ParsedMetrics metrics = parsePrometheusText(service->metrics().render());
    ASSERT_TRUE(metrics.ok()) << metrics.error.toStdString();
    EXPECT_EQ(metrics.value(QStringLiteral("kestrel_webhook_deliveries_total"),
                            {{QStringLiteral("result"), QStringLiteral("refused")}}),
              1.0);
    // Only the code is compared; the reason after the bar is not fixed here.
    EXPECT_EQ(request(QStringLiteral("test")).left(2), QStringLiteral("6|"));
    EXPECT_TRUE(receiver.targets().isEmpty());
}

// The sender alone, with its timing shortened.
class WebhookSenderTest : public ::testing::Test {
protected:
    // Timing for fast tests: every backoff is 20 ms whatever the attempt, and the sender's clock
    // reads clockMs, which stays at zero unless a test moves it, so the give-up time never passes
    // on its own.
    WebhookTiming quick()
    {
        WebhookTiming timing;
        timing.backoff = [](int) { return 20ms; };
        timing.clock = [this] { return clockMs.load(); };
        return timing;
    }
    // Reads the delivery counter for one result label from the registry handed to the sender; the
    // service renders the same counter name in AStoredPrivateWebhookIsNeverPostedTo.
    quint64 count(const char *result)
    {
        return registry
            .counter(QStringLiteral("kestrel_webhook_deliveries_total"), QString(),
                     {{QStringLiteral("result"), QLatin1String(result)}})
            .value();
    }

    // Atomic because the clock callback reads it and a backoff callback moves it while the test
    // thread waits.
    std::atomic<qint64> clockMs{0};
    MetricsRegistry registry;
    CannedHttpServer receiver{[](const QByteArray &) { return CannedHttpServer::ok("ok"); }};
};

// Two 500s, then ok: the same body is posted three times, each of the first two failures counts as
// retried, and the message ends as delivered with no failure.
TEST_F(WebhookSenderTest, AFailedMessageIsTriedAgainAfterA500UntilTaken)
{
    std::atomic<int> answered{0};
    receiver.setHandler([&](const QByteArray &) {
        return ++answered <= 2 ? CannedHttpServer::withStatus(500, "busy") : CannedHttpServer::ok("ok");
    });
    // The first argument lets private targets through, so the local receiver is accepted;
    // PrivateTargetsAreRefusedUnlessAllowed passes false.
    WebhookSender sender(true, registry);
    sender.setTiming(quick());
    sender.post(kUser, QUrl(receiver.address() + QStringLiteral("/h")), "{\"n\":1}");
    ASSERT_TRUE(WaitUntil([&] { return count("delivered") == 1; }));
    EXPECT_EQ(receiver.bodies(), (QList<QByteArray>{"{\"n\":1}", "{\"n\":1}", "{\"n\":1}"}));
    EXPECT_EQ(count("retried"), 2);
    EXPECT_EQ(count("failed"), 0);
}

TEST_F(WebhookSenderTest, RetriesEndWhenTheirTimeIsUpAndAnAnswerlessAttemptEndsAtTheTimeOut)
{
    receiver.setHandler([](const QByteArray &) { return CannedHttpServer::silent(); });
    WebhookTiming timing = quick();
    timing.timeout = 300ms;
    timing.giveUpAfter = 1h;
    // Each failure moves the clock on by half an hour: the third would wait past the hour.
    timing.backoff = [this](int) {
        clockMs += 30 * 60 * 1000;
        return 10ms;
    };
    LogCapture log;
    WebhookSender sender(true, registry);
    sender.setTiming(timing);
    sender.post(kUser, QUrl(receiver.address() + QStringLiteral("/h")), "{}");
    ASSERT_TRUE(WaitUntil([&] { return count("failed") == 1; }));
    // Trace: the first attempt gets no answer and ends at the 300 ms timeout; backoff moves the
    // clock to half an hour and the retry goes out (retried 1). The second attempt also times out,
    // and backoff moves the clock to the full hour, the give-up limit, so there is no third
    // attempt and the message counts as failed after 2 attempts.
    EXPECT_EQ(receiver.targets().size(), 2);
    EXPECT_EQ(count("retried"), 1);
    EXPECT_FALSE(log.matching(QStringLiteral("no answer within 300 ms")).isEmpty());
    EXPECT_FALSE(log.matching(QStringLiteral("given up after 2 attempts")).isEmpty());
}

// With queueBound 2 and the first message held unanswered, only the newest two of 2, 3, 4 and 5
// stay queued behind it, so 2 and 3 are dropped, each with a log line. giveUpAfter 0 means the
// held message is not retried once its 500 ms timeout passes.
TEST_F(WebhookSenderTest, AFullQueueDropsItsOldestMessage)
{
    std::atomic<bool> hold{true};
    receiver.setHandler([&](const QByteArray &target) {
        // Each request is decided when it arrives, so the first message, already held silent,
        // stays unanswered even after hold turns false; requests to /other are always answered.
        return hold && !target.startsWith("/other") ? CannedHttpServer::silent() : CannedHttpServer::ok("ok");
    });
    WebhookTiming timing = quick();
    timing.queueBound = 2;
    timing.timeout = 500ms;
    timing.giveUpAfter = 0ms;
    LogCapture log;
    WebhookSender sender(true, registry);
    sender.setTiming(timing);
    const QUrl target(receiver.address() + QStringLiteral("/h"));
    sender.post(kUser, target, "1");
    // Waiting for the first request ensures it is in flight, not queued, before the others arrive.
    ASSERT_TRUE(WaitUntil([&] { return receiver.targets().size() == 1; }));
    for (const QByteArray body : {"2", "3", "4", "5"})
        sender.post(kUser, target, body);
    // Another account's messages do not wait behind these.
    sender.post(QStringLiteral("other"), QUrl(receiver.address() + QStringLiteral("/other")), "x");
    // The other account's message is delivered while the first is still held, and it is the second
    // body the receiver saw.
    ASSERT_TRUE(WaitUntil([&] { return count("delivered") == 1; }));
    EXPECT_EQ(receiver.bodies().value(1), QByteArray("x"));
    EXPECT_EQ(count("dropped"), 2);
    hold = false;
    ASSERT_TRUE(WaitUntil([&] { return count("delivered") == 3; }));
    // Delivered reaches three with x, 4 and 5; the receiver recorded body 1 because that request
    // arrived, but it was never answered.
    EXPECT_EQ(receiver.bodies(), (QList<QByteArray>{"1", "x", "4", "5"}));
    EXPECT_EQ(count("failed"), 1); // the first, unanswered
    EXPECT_EQ(log.matching(QStringLiteral("the oldest is dropped")).size(), 2);
}

TEST_F(WebhookSenderTest, PrivateTargetsAreRefusedUnlessAllowed)
{
    // With private targets not allowed, the receiver's local address, localhost by name and a
    // non-http scheme are each refused without a request, and test gives its reason through the
    // callback.
    WebhookSender sender(false, registry);
    sender.setTiming(quick());
    for (const QString &target :
         {receiver.address() + QStringLiteral("/h"),
          QStringLiteral("http://localhost:%1/h").arg(receiver.port()), QStringLiteral("ftp://127.0.0.1/h")})
        sender.post(kUser, QUrl(target), "{}");
    ASSERT_TRUE(WaitUntil([&] { return count("refused") == 3; }));
    QString failure = QStringLiteral("unset");
    // test reports failure asynchronously through the callback, hence the sentinel value and the
    // wait.
    sender.test(QUrl(receiver.address()), "{}", [&](const QString &why) { failure = why; });
    ASSERT_TRUE(WaitUntil([&] { return failure != QStringLiteral("unset"); }));
    EXPECT_TRUE(failure.contains(QStringLiteral("not a public address"))) << failure.toStdString();
    EXPECT_TRUE(receiver.targets().isEmpty());
}

// Tallies what each address gained and lost across changes until take asks for those addresses.
// Applying the same change twice doubles the counts; take returns and removes only the addresses
// asked for, and allAdsChanged discards every pending tally.
TEST(AdChangeTally, CountsWhatCameAndWentPerAddressUntilTaken)
{
    AdChangeTally tally;
    AdChange change;
    change.added = {
        {1, makeAd(QStringLiteral("http://a.example"), QStringLiteral("乙站"), QString(), 0, QString())},
        {2, makeAd(QStringLiteral("http://a.example"), QStringLiteral("甲站"), QString(), 0, QString())},
        {3, makeAd(QStringLiteral("http://b.example"), QStringLiteral("甲站"), QString(), 0, QString())}};
    change.removed = {
        {9, makeAd(QStringLiteral("http://a.example"), QStringLiteral("乙站"), QString(), 0, QString())}};
    // Each application gives a two added and one removed, and b one added; after two applications
    // a has 4 and 2, and b has 2.
    tally.adsChanged(change);
    tally.adsChanged(change);
    const QHash<QString, AddressTally> taken = tally.take({QStringLiteral("http://a.example")});
    ASSERT_EQ(taken.size(), 1);
    const AddressTally a = taken.value(QStringLiteral("http://a.example"));
    EXPECT_EQ(a.added, 4);
    EXPECT_EQ(a.removed, 2);
    // Each site with a change for a appears once, even though 乙站 is both added and removed.
    EXPECT_EQ(a.sites, (QStringList{QStringLiteral("乙站"), QStringLiteral("甲站")}));
    // take consumes its result: asking again for a gives nothing, while b, which was not asked
    // for, is still held.
    EXPECT_TRUE(tally.take({QStringLiteral("http://a.example")}).isEmpty());
    EXPECT_EQ(
        tally.take({QStringLiteral("http://b.example")}).value(QStringLiteral("http://b.example")).added, 2);
    tally.adsChanged(change);
    // allAdsChanged drops the tally for b that was added just before it.
    tally.allAdsChanged();
    EXPECT_TRUE(tally.take({QStringLiteral("http://b.example")}).isEmpty());
}

} // namespace

namespace {

// Opens a database at the schema version before the current one and saves an account, then reopens
// it at the current version. The account still verifies, no webhook is set at first, a second set
// replaces the first, and clear succeeds even when nothing is set.
TEST(WebhookStore, ADatabaseOfTheVersionBeforeGainsWebhooksAndKeepsItsAccounts)
{
    ScratchDatabase scratch(ScratchDatabases::backendFromEnvironment());
    ASSERT_TRUE(scratch.available()) << scratch.why().toStdString();
    qint64 id = 0;
    {
        Database old;
        // The second argument pins the schema version the database is opened at.
        ASSERT_TRUE(old.open(scratch.address(), Database::kSchemaVersion - 1));
        AccountStore accounts(old);
        const StoreResult<qint64> saved = accounts.save(sampleAccount(kUser, kPassword));
        ASSERT_TRUE(saved.isFound());
        id = *saved;
    }
    Database db;
    ASSERT_TRUE(db.open(scratch.address())) << db.errorString().toStdString();
    EXPECT_TRUE(AccountStore(db).verify(kUser, kPassword).isFound());
    WebhookStore store(db);
    // A fresh account has no setting, and that reads as missing rather than failed.
    EXPECT_TRUE(store.webhook(id).isMissing());
    ASSERT_TRUE(
        store.setWebhook(id, {QStringLiteral("https://hooks.example/a"), QStringLiteral("text")}).isFound());
    ASSERT_TRUE(
        store.setWebhook(id, {QStringLiteral("https://hooks.example/b"), QStringLiteral("json")}).isFound());
    const StoreResult<WebhookSetting> kept = store.webhook(id);
    ASSERT_TRUE(kept.isFound());
    EXPECT_EQ(kept->url, QStringLiteral("https://hooks.example/b"));
    EXPECT_EQ(kept->format, QStringLiteral("json"));
    // Clearing twice is found both times, so clearing when no webhook is set is not an error.
    EXPECT_TRUE(store.clearWebhook(id).isFound());
    EXPECT_TRUE(store.clearWebhook(id).isFound());
    EXPECT_TRUE(store.webhook(id).isMissing());
}

} // namespace
