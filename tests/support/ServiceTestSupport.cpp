/*
 * Helpers for tests that run the service in-process. LocalService starts a Service on a scratch
 * database. httpGet() and rawHttpGet() speak HTTP to its web port, and signedQuery() builds the
 * signed query strings that the web protocol checks. DataClient logs into the data port through a
 * BlockingDataClient driven by the test's event loop. LogCapture diverts the service log into a
 * list for as long as it lives.
 */
#include "tests/support/ServiceTestSupport.h"

#include "service/ServiceLog.h"
#include "service/store/AccountStore.h"
#include "tests/support/WaitUntil.h"
#include "webproto/WebProtocol.h"
#include "webproto/WebText.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace ServiceTest {

LogCapture::LogCapture()
{
    // Appending and lines() take the same mutex, and lines() returns a copy, so a reader never
    // sees a half-made list.
    ServiceLog::setSink([this](const QString &line) {
        std::lock_guard<std::mutex> guard(lock);
        captured.append(line);
    });
}

LogCapture::~LogCapture()
{
    // Clears the sink so the service does not call into a destroyed capture.
    ServiceLog::setSink({});
}

QStringList LogCapture::lines() const
{
    std::lock_guard<std::mutex> guard(lock);
    return captured;
}

QStringList LogCapture::matching(const QString &text) const
{
    return lines().filter(text);
}

AccountRecord sampleAccount(const QString &user, const QString &password)
{
    AccountRecord account;
    account.user = user;
    account.password = password;
    account.qq = QStringLiteral("7654321");
    account.mailbox = QStringLiteral("7654321@qq.com");
    account.notice = QStringLiteral("公告：今晚维护");
    account.linkUrl = QStringLiteral("/");
    account.pageUrl = QStringLiteral("/banner.html");
    return account;
}

qint64 seedAccount(LocalService &service, const AccountRecord &account)
{
    // 0 stands for a failed save.
    return service->accounts().save(account).valueOr(0);
}

LocalService::LocalService(Backend backend) : scratch(backend)
{
    // Both ports are set to 0 here; webUrl() reads the web port back from the running service.
    options.webPort = 0;
    options.dataPort = 0;
}

LocalService::~LocalService()
{
    // Resetting explicitly ends the service before any member, the scratch database among them, is
    // destroyed.
    service.reset();
}

bool LocalService::start()
{
    options.databasePath = databasePath();
    // Each start() builds a new Service from the current options, so options changed before the
    // call take effect.
    service = std::make_unique<Service>(options);
    return service->start();
}

bool LocalService::startTlsOnly(const TestCertificates::Issued &identity)
{
    options.tlsCertFile = identity.certificateFile;
    options.tlsKeyFile = identity.keyFile;
    options.plain = false;
    return start();
}

ServiceLimits LocalService::testLimits()
{
    ServiceLimits limits;
    // Fewer hashing rounds than a real service: tests log in hundreds of times.
    limits.passwordHashIterations = 1000;
    return limits;
}

ServiceOptions LocalService::testOptions()
{
    ServiceOptions options;
    options.limits = testLimits();
    return options;
}

QUrl LocalService::webUrl(const QString &pathAndQuery) const
{
    return QUrl::fromEncoded(
        QStringLiteral("http://127.0.0.1:%1%2").arg(service->webPort()).arg(pathAndQuery).toLatin1());
}

QString HttpResult::text() const
{
    return WebText::fromAnsi(body);
}

HttpResult httpGet(const QUrl &url)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    // Manual redirects keep a 3xx answer as the result instead of following it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    HttpResult result;
    // On timeout the result keeps its defaults.
    if (!WaitUntil([&] { return reply->isFinished(); }))
        return result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.contentType = reply->rawHeader("Content-Type");
    result.body = reply->readAll();
    return result;
}

HttpResult rawHttpGet(quint16 port, const QByteArray &target, const QHostAddress &from)
{
    QTcpSocket socket;
    // Binding first makes the connection come from that address.
    if (!from.isNull() && !socket.bind(from, 0))
        return {};
    bool connected = false;
    QObject::connect(&socket, &QTcpSocket::connected, &socket, [&connected] { connected = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    // A refusing service may answer and close within the turn of the event
    // loop that connects, so that ConnectedState is never there to be seen.
    WaitUntil([&] { return connected || socket.state() == QAbstractSocket::UnconnectedState; });
    if (!connected)
        return {};
    if (socket.state() == QAbstractSocket::ConnectedState)
        socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray all;
    WaitUntil([&] {
        all += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    });
    // One last read takes any bytes that arrived with the close.
    all += socket.readAll();
    return httpResultOf(all);
}

HttpResult httpResultOf(const QByteArray &exchange)
{
    HttpResult result;
    const qsizetype end = exchange.indexOf("\r\n\r\n");
    if (!exchange.startsWith("HTTP/1.1 ") || end < 0)
        return result;
    // The status is the three characters after "HTTP/1.1 ", so "HTTP/1.1 404 Not Found" gives 404.
    // Headers are dropped, so contentType stays empty.
    result.status = exchange.mid(9, 3).toInt();
    result.body = exchange.mid(end + 4);
    return result;
}

QByteArray encodeValue(const QString &value)
{
    return WebText::toAnsi(value).toPercentEncoding();
}

QByteArray signedQuery(const QString &user, const QString &password, const QString &type, qint64 time,
                       bool raw)
{
    // A fresh number for every query, as the client draws one: the service
    // accepts a signed query once.
    static std::atomic<int> counter{0};
    // Taking the counter modulo 32768 keeps rand in 0 to 32767, and values only repeat after 32768
    // queries.
    const QString rand = QString::number(counter.fetch_add(1) % 32768);
    const QString n = QString::number(time);
    const QString check = WebProtocol::checkDigest(user, password, type, rand, n);
    // raw sends the ANSI bytes unescaped, for tests of what the service does with them.
    const auto value = [raw](const QString &v) { return raw ? WebText::toAnsi(v) : encodeValue(v); };
    return "user=" + value(user) + "&pass=" + value(password) + "&type=" + value(type) +
           "&rand=" + rand.toLatin1() + "&time=" + n.toLatin1() + "&check=" + check.toLatin1();
}

AdRecord makeAd(const QString &gameWeb, const QString &site, const QString &name, int dayOffset,
                const QString &slot, const QString &other)
{
    AdRecord ad;
    ad.gameWeb = gameWeb;
    ad.site = site;
    ad.adName = name;
    ad.ip = QStringLiteral("10.1.2.3");
    ad.openDay = QDate::currentDate().addDays(dayOffset);
    ad.openSlot = slot;
    // Only a null other gets the default; an empty but non-null string stays empty.
    ad.otherInfo = other.isNull() ? QStringLiteral("今日新开") : other;
    return ad;
}

namespace {

// Runs the test's event loop while a take waits, in the short turns that
// WaitUntil() takes: an arrival does not wake it.
class TestEventLoop : public IWaitLoop {
public:
    void runFor(std::chrono::milliseconds most) override
    {
        // Caps each turn at 2 ms, so a request for 50 ms waits 2.
        QTest::qWait(int(std::min(most, std::chrono::milliseconds(2)).count()));
    }
};

BlockingDataClient::Options loopbackClient(quint16 port, std::shared_ptr<IStreamSecurity> security = nullptr)
{
    // One loop object serves every client that these options make.
    static TestEventLoop eventLoop;
    BlockingDataClient::Options options;
    options.port = port;
    options.security = std::move(security);
    options.waitLoop = &eventLoop;
    return options;
}

DataLogin dataLogin(const QString &user, const QString &password)
{
    return {user.toStdString(), password.toStdString()};
}

} // namespace

DataClient::DataClient(quint16 port, std::shared_ptr<IStreamSecurity> security)
    : BlockingDataClient(loopbackClient(port, std::move(security)))
{
}

void DataClient::sendLogIn(const QString &user, const QString &password)
{
    sendLogin(dataLogin(user, password));
}

bool DataClient::logIn(const QString &user, const QString &password)
{
    const std::optional<LoginAnswer> answer =
        BlockingDataClient::logIn(dataLogin(user, password), Clock::now() + 2 * kDefaultWait);
    // Counts as logged in only when an answer arrived, it was accepted, and a MsgUserAdsChangeNtf
    // could then be taken.
    return answer && answer->accepted && take<MsgUserAdsChangeNtf>() != nullptr;
}

} // namespace ServiceTest
