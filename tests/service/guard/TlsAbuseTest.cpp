// The limits that hold back hostile clients, met over TLS: a flood of
// handshakes from one address, handshakes and requests dribbled a byte at a
// time, guessed passwords, and a client that stops taking its answers.
#include "service/data/DataServer.h"
#include "service/guard/LoginThrottle.h"
#include "tests/service/guard/TlsFixture.h"
#include "webproto/WebText.h"

#include <QElapsedTimer>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace TlsTesting;

namespace {

// Sends bytes one at a time, a pause between each, until they are all sent
// or the server closes the connection.
class Dribbler {
public:
    static constexpr int kPauseMs = 20;

    Dribbler(QTcpSocket &socket, QByteArray bytes) : socket(socket), bytes(std::move(bytes)) {}

    // True when the server closed before everything was sent.
    bool cutOff()
    {
        QElapsedTimer sinceByte;
        sinceByte.start();
        const bool closed = WaitUntil(
            [&] {
                received += socket.readAll();
                if (socket.state() == QAbstractSocket::UnconnectedState)
                    return true;
                if (sent < bytes.size() && sinceByte.elapsed() >= kPauseMs) {
                    socket.write(bytes.mid(sent, 1));
                    ++sent;
                    sinceByte.restart();
                }
                return false;
            },
            int(bytes.size()) * kPauseMs * 4 + 10000);
        return closed && sent < bytes.size();
    }

    qsizetype sent = 0;
    QByteArray received;

private:
    QTcpSocket &socket;
    QByteArray bytes;
};

int countOf(const QStringList &lines, const QString &text)
{
    return int(std::count_if(lines.begin(), lines.end(), [&](const QString &l) { return l.contains(text); }));
}

// Four places per address, held as long as the test lasts: a handshake that
// stalls, or a connection that never logs in, keeps its place until the end.
class TlsFloodTest : public TlsTest {
protected:
    static constexpr int kCap = 4;
    void configure(ServiceOptions &options) override
    {
        options.limits.maxConnectionsPerAddress = kCap;
        options.limits.requestDeadlineMs = 120000;
        options.limits.loginDeadlineMs = 120000;
        options.limits.webIdleTimeoutMs = 120000;
    }
};

TEST_F(TlsFloodTest, AHandshakeFloodFromOneAddressHoldsItsCapAndOthersAreServed)
{
    LogCapture log;
    const QString flooder = QStringLiteral("127.0.0.9");
    const QByteArray hello = clientHello(trusting());
    ASSERT_FALSE(hello.isEmpty());
    // Connections that never begin, that stop inside the first record, that
    // send a whole hello and then nothing, and whole handshakes; to both
    // TLS ports.
    enum Kind { Silent, HalfRecord, HelloOnly, Complete, kKinds };
    constexpr int kFlood = 48;
    std::vector<std::unique_ptr<SilentPeer>> raw;
    std::vector<std::unique_ptr<TlsClient>> complete;
    for (int i = 0; i < kFlood; ++i) {
        const quint16 port = i % 2 ? service->tlsWebPort() : service->tlsDataPort();
        switch (Kind(i % kKinds)) {
        case Silent:
            raw.push_back(std::make_unique<SilentPeer>(port, flooder));
            break;
        case HalfRecord:
            raw.push_back(std::make_unique<SilentPeer>(port, flooder));
            raw.back()->socket.write(hello.left(hello.size() / 2));
            break;
        case HelloOnly:
            raw.push_back(std::make_unique<SilentPeer>(port, flooder));
            raw.back()->socket.write(hello);
            break;
        default:
            complete.push_back(std::make_unique<TlsClient>(port, trusting(), flooder));
            break;
        }
    }
    const auto stillOpen = [&] {
        int open = 0;
        for (const auto &peer : raw) {
            peer->socket.readAll();
            open += peer->socket.state() != QAbstractSocket::UnconnectedState ? 1 : 0;
        }
        for (const auto &client : complete)
            open += client->socket.state() != QAbstractSocket::UnconnectedState ? 1 : 0;
        return open;
    };
    EXPECT_TRUE(WaitUntil([&] { return stillOpen() == kCap; }, 20000)) << stillOpen() << " still open";
    EXPECT_EQ(service->openConnections(), kCap);
    EXPECT_EQ(countOf(log.matching(QStringLiteral("refused")), flooder), kFlood - kCap)
        << log.lines().join('\n').toStdString();

    // Another address is served in full meanwhile, on both servers.
    const QString other = QStringLiteral("127.0.0.10");
    TlsDataClient data(service->tlsDataPort(), trusting(), other);
    EXPECT_EQ(logInAndSearch(data), 5);
    const HttpResult web = httpsGet(service->tlsWebPort(), trusting(), loginTarget(), other);
    EXPECT_EQ(web.status, 200);
    EXPECT_TRUE(WebText::fromAnsi(web.body).startsWith(QStringLiteral("0|"))) << web.body.toStdString();

    // The flood ends: its places come free, and the address is served again.
    raw.clear();
    complete.clear();
    EXPECT_TRUE(WaitUntil([&] { return service->openConnections() == 1; })) << service->openConnections();
    TlsDataClient again(service->tlsDataPort(), trusting(), flooder);
    EXPECT_EQ(logInAndSearch(again), 5);
}

// Handshakes, requests and logins are each due within half a second.
class TlsSlowPeerTest : public TlsTest {
protected:
    static constexpr int kDeadlineMs = 500;
    void configure(ServiceOptions &options) override
    {
        options.limits.requestDeadlineMs = kDeadlineMs;
        options.limits.loginDeadlineMs = kDeadlineMs;
    }
};

TEST_F(TlsSlowPeerTest, AHandshakeDribbledAByteAtATimeIsDroppedAtTheRequestDeadline)
{
    LogCapture log;
    const QByteArray hello = clientHello(trusting());
    // Dribbled whole, it would take many times the deadline.
    ASSERT_GT(hello.size() * Dribbler::kPauseMs, 4 * kDeadlineMs);
    for (const quint16 port : {service->tlsWebPort(), service->tlsDataPort()}) {
        SilentPeer peer(port);
        Dribbler dribbler(peer.socket, hello);
        EXPECT_TRUE(dribbler.cutOff())
            << port << ": " << dribbler.sent << " of " << hello.size() << " bytes sent";
        EXPECT_TRUE(dribbler.received.isEmpty()) << port;
    }
    EXPECT_EQ(log.matching(QStringLiteral("no TLS handshake within %1 ms").arg(kDeadlineMs)).size(), 2)
        << log.lines().join('\n').toStdString();
    EXPECT_TRUE(WaitUntil([&] { return service->openConnections() == 0; }));
}

TEST_F(TlsSlowPeerTest, ARequestDribbledOverTlsIsDroppedAtItsDeadline)
{
    // A login long enough that dribbled it takes many times the deadline.
    MsgUserLoginReq login;
    login.body.set_username("alice");
    login.body.set_password(std::string(100, 'x'));
    const struct {
        const char *name;
        quint16 port;
        QByteArray bytes;
        QString logged;
        QByteArray answer; // the start of what the server says before it closes
    } cases[] = {
        {"web request", service->tlsWebPort(),
         "GET " + loginTarget() + " HTTP/1.1\r\nHost: localhost\r\n\r\n",
         QStringLiteral("request not complete within %1 ms").arg(kDeadlineMs), "HTTP/1.1 408"},
        {"data login", service->tlsDataPort(), encodeFrame(login),
         QStringLiteral("no login within %1 ms").arg(kDeadlineMs), QByteArray()},
    };
    for (const auto &c : cases) {
        LogCapture log;
        TlsClient client(c.port, trusting());
        ASSERT_TRUE(client.encrypted()) << c.name;
        ASSERT_GT(c.bytes.size() * Dribbler::kPauseMs, 4 * kDeadlineMs) << c.name;
        Dribbler dribbler(client.socket, c.bytes);
        EXPECT_TRUE(dribbler.cutOff()) << c.name << ": " << dribbler.sent << " of " << c.bytes.size();
        EXPECT_TRUE(dribbler.received.startsWith(c.answer) || c.answer.isEmpty())
            << c.name << ": " << dribbler.received.toStdString();
        EXPECT_EQ(log.matching(c.logged).size(), 1) << c.name << ": " << log.lines().join('\n').toStdString();
    }
    EXPECT_TRUE(WaitUntil([&] { return service->openConnections() == 0; }));
}

// Small login limits and a clock of the test's own.
class TlsLoginDefenceTest : public TlsTest {
protected:
    void configure(ServiceOptions &options) override
    {
        options.limits.accountFreeFailures = 2;
        options.limits.accountLockFailures = 5;
        options.limits.addressFreeFailures = 4;
        options.limits.addressLockFailures = 8;
        options.limits.loginFirstDelayMs = 1000;
        options.limits.loginLockSecs = 600;
    }
    void SetUp() override
    {
        TlsTest::SetUp();
        service->throttle().setClock([this] { return clockMs; });
    }
    // The code and text of a data login over TLS; code -1 when none came.
    std::pair<int, QString> tlsDataLogin(const QString &password)
    {
        TlsDataClient client(service->tlsDataPort(), trusting());
        if (!client.encrypted() || !client.take<MsgConnected>())
            return {-1, QString()};
        client.logIn(QStringLiteral("alice"), password);
        const auto ack = client.take<MsgUserLoginAck>();
        return ack ? std::pair{ack->body.code(), QString::fromStdString(ack->body.info())}
                   : std::pair{-1, QString()};
    }
    QString webLogin(const QString &user, const QString &password, const QString &from)
    {
        return WebText::fromAnsi(
            httpsGet(service->tlsWebPort(), trusting(), loginTarget(user, password), from).body);
    }

    qint64 clockMs = 0;
};

TEST_F(TlsLoginDefenceTest, GuessesOverPlainAndTlsCountTogetherAndHoldBackTheRightPassword)
{
    const QString wrong = QStringLiteral("用户名或密码错误");
    const QString held = QStringLiteral("登录失败次数过多，请稍后再试");
    DataClient plain(service->dataPort());
    ASSERT_NE(plain.take<MsgConnected>(), nullptr);
    plain.sendLogIn(QStringLiteral("alice"), QStringLiteral("guess1"));
    const auto first = plain.take<MsgUserLoginAck>();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(QString::fromStdString(first->body.info()), wrong);
    EXPECT_EQ(tlsDataLogin(QStringLiteral("guess2")).second, wrong);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(tlsDataLogin(QStringLiteral("secret1")), std::pair(1, held)) << i;
    clockMs += 1000;
    EXPECT_EQ(tlsDataLogin(QStringLiteral("secret1")).first, 0);
}

TEST_F(TlsLoginDefenceTest, WebGuessesOverTlsAreCountedPerClientAddress)
{
    const QString guesser = QStringLiteral("127.0.0.4");
    int answered = 0;
    for (int i = 0; i < 10; ++i)
        answered += webLogin(QStringLiteral("nobody%1").arg(i), QStringLiteral("pw"), guesser)
                            .contains(QStringLiteral("用户名或密码错误"))
                        ? 1
                        : 0;
    EXPECT_EQ(answered, service->options().limits.addressFreeFailures);
    const QString fromGuesser = webLogin(QStringLiteral("alice"), QStringLiteral("secret1"), guesser);
    EXPECT_TRUE(fromGuesser.startsWith(QStringLiteral("1|登录失败次数过多"))) << fromGuesser.toStdString();
    const QString fromOther =
        webLogin(QStringLiteral("alice"), QStringLiteral("secret1"), QStringLiteral("127.0.0.5"));
    EXPECT_TRUE(fromOther.startsWith(QStringLiteral("0|"))) << fromOther.toStdString();
}

// A logged-in TLS data client whose complete list is many times the output
// cap, and who stops taking it.
class TlsDataStallTest : public TlsTest {
protected:
    static constexpr int kStallMs = 300;
    void configure(ServiceOptions &options) override
    {
        options.limits.outputPauseBytes = 2 * 1024;
        options.limits.dataOutputCapBytes = 4 * 1024;
        options.limits.outputStallMs = kStallMs;
    }
    void SetUp() override
    {
        TlsTest::SetUp();
        QList<AdRecord> ads;
        for (int i = 0; i < 300; ++i)
            ads << makeAd(kWatched, kSite, QStringLiteral("长名广告%1").arg(i) + QString(150, QChar(0x9F99)),
                          i % 5, QStringLiteral("19:30"));
        ASSERT_TRUE(service->adWriter().addAds(ads));
    }
};

TEST_F(TlsDataStallTest, AClientThatStopsTakingItsListIsDropped)
{
    LogCapture log;
    NonReadingPeer peer;
    QSslSocket client;
    ASSERT_TRUE(openNonReading(peer, client, service->tlsDataPort(), false,
                               [&] { return service->data().connectionCount(); }));
    MsgUserLoginReq login;
    login.body.set_username("alice");
    login.body.set_password("secret1");
    client.write(encodeFrame(login));
    // Neither its idle timeout nor anything else is near.
    EXPECT_TRUE(WaitUntil([&] { return service->data().connectionCount() == 0; }, 20000));
    EXPECT_EQ(log.matching(QStringLiteral("none taken within %1 ms").arg(kStallMs)).size(), 1)
        << log.lines().join('\n').toStdString();
}

} // namespace
