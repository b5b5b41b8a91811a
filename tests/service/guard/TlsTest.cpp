// The web service and the data server over TLS: beside the plain ports and
// instead of them, with every limit of a plain connection, and the
// certificate read again for the clients to come.
#include "service/data/DataServer.h"
#include "service/web/HttpServer.h"
#include "tests/service/guard/TlsFixture.h"
#include "webproto/WebText.h"

#include <QElapsedTimer>
#include <QFile>

using namespace TlsTesting;

namespace {

TEST_F(TlsTest, BothServersSpeakTlsBesideTheirPlainPorts)
{
    ASSERT_NE(service->tlsWebPort(), 0);
    ASSERT_NE(service->tlsDataPort(), 0);

    const HttpResult secure = httpsGet(service->tlsWebPort(), trusting(), loginTarget());
    ASSERT_EQ(secure.status, 200);
    EXPECT_TRUE(WebText::fromAnsi(secure.body).startsWith(QStringLiteral("0|"))) << secure.body.toStdString();
    // The banner page is the service's own, on the address and scheme the client used.
    EXPECT_EQ(WebText::SplitText(WebText::fromAnsi(secure.body), QLatin1Char('|')).value(8),
              QStringLiteral("https://127.0.0.1:%1/banner.html").arg(service->tlsWebPort()));
    const HttpResult plain = rawHttpGet(service->webPort(), loginTarget());
    ASSERT_EQ(plain.status, 200);
    EXPECT_EQ(WebText::SplitText(WebText::fromAnsi(plain.body), QLatin1Char('|')).value(8),
              QStringLiteral("http://127.0.0.1:%1/banner.html").arg(service->webPort()));

    TlsDataClient data(service->tlsDataPort(), trusting());
    EXPECT_EQ(logInAndSearch(data), 5);
    EXPECT_EQ(data.serverName(), QStringLiteral("first"));
    EXPECT_TRUE(data.socket.sessionProtocol() == QSsl::TlsV1_2 ||
                data.socket.sessionProtocol() == QSsl::TlsV1_3);
    DataClient plainData(service->dataPort());
    EXPECT_TRUE(plainData.logIn(QStringLiteral("alice"), QStringLiteral("secret1")));
}

TEST_F(TlsTest, ClientsThatDoNotTrustTheCertificateGetNoFurtherThanTheHandshake)
{
    TlsClient stranger(service->tlsWebPort(), QSslConfiguration::defaultConfiguration());
    EXPECT_FALSE(stranger.encrypted());
    EXPECT_FALSE(stranger.sslErrors.isEmpty());
    EXPECT_TRUE(WaitUntil([&] { return service->openConnections() == 0; }));
}

TEST_F(TlsTest, APlainRequestOnTheTlsPortIsToldToUseHttps)
{
    LogCapture log;
    const HttpResult plain = rawHttpGet(service->tlsWebPort(), loginTarget());
    EXPECT_EQ(plain.status, 400);
    EXPECT_TRUE(plain.body.contains("HTTPS")) << plain.body.toStdString();
    EXPECT_FALSE(log.matching(QStringLiteral("spoke in clear on a TLS port")).isEmpty())
        << log.lines().join('\n').toStdString();
}

class TlsOnlyTest : public TlsTest {
protected:
    void configure(ServiceOptions &options) override
    {
        options.plain = false;
        options.limits.requestDeadlineMs = 500;
    }
};

TEST_F(TlsOnlyTest, TheWebAndDataPortsSpeakTlsAndPlainClientsAreRefused)
{
    EXPECT_EQ(service->tlsWebPort(), 0);
    EXPECT_EQ(service->tlsDataPort(), 0);

    const HttpResult secure = httpsGet(service->webPort(), trusting(), loginTarget());
    ASSERT_EQ(secure.status, 200);
    EXPECT_TRUE(WebText::fromAnsi(secure.body).startsWith(QStringLiteral("0|")));
    TlsDataClient data(service->dataPort(), trusting());
    EXPECT_EQ(logInAndSearch(data), 5);

    const HttpResult plain = rawHttpGet(service->webPort(), loginTarget());
    EXPECT_EQ(plain.status, 400);
    EXPECT_TRUE(plain.body.contains("HTTPS")) << plain.body.toStdString();
    // A plain data client waits for a greeting that does not come in clear,
    // and is closed; one that sends a login gets no answer either.
    SilentPeer waiting(service->dataPort());
    SilentPeer talking(service->dataPort());
    MsgUserLoginReq login;
    login.body.set_username("alice");
    login.body.set_password("secret1");
    talking.socket.write(encodeFrame(login));
    EXPECT_TRUE(waiting.closedByServer());
    EXPECT_TRUE(talking.closedByServer());
    EXPECT_TRUE(waiting.received.isEmpty());
    EXPECT_TRUE(talking.received.isEmpty());
    EXPECT_EQ(service->data().connectionCount(), 1) << "only the TLS client";
}

class TlsDeadlineTest : public TlsTest {
protected:
    static constexpr int kDeadlineMs = 300;
    void configure(ServiceOptions &options) override { options.limits.requestDeadlineMs = kDeadlineMs; }
};

TEST_F(TlsDeadlineTest, AStalledHandshakeIsDroppedAtTheRequestDeadline)
{
    LogCapture log;
    for (const quint16 port : {service->tlsWebPort(), service->tlsDataPort()}) {
        QElapsedTimer timer;
        timer.start();
        SilentPeer silent(port, QStringLiteral("127.0.0.2"));
        // The first bytes of a handshake record, and nothing more.
        SilentPeer halfway(port, QStringLiteral("127.0.0.3"));
        halfway.socket.write(QByteArray("\x16\x03\x01\x02\x00", 5));
        EXPECT_TRUE(silent.closedByServer()) << port;
        EXPECT_TRUE(halfway.closedByServer()) << port;
        EXPECT_GE(timer.elapsed(), kDeadlineMs - 20);
    }
    EXPECT_EQ(log.matching(QStringLiteral("no TLS handshake within %1 ms").arg(kDeadlineMs)).size(), 4)
        << log.lines().join('\n').toStdString();
    EXPECT_TRUE(WaitUntil([&] { return service->openConnections() == 0; }));
}

class TlsCapTest : public TlsTest {
protected:
    void configure(ServiceOptions &options) override
    {
        options.limits.maxConnectionsPerAddress = 2;
        // The stalled peer must stay for the whole test.
        options.limits.requestDeadlineMs = 120000;
    }
};

TEST_F(TlsCapTest, HandshakesAndTlsConnectionsCountAgainstTheCapPerAddress)
{
    TlsDataClient first(service->tlsDataPort(), trusting(), QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(first.encrypted());
    SilentPeer stalled(service->tlsWebPort(), QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(WaitUntil([&] { return service->openConnections() == 2; }));
    TlsClient third(service->tlsWebPort(), trusting(), QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(third.encrypted());
    SilentPeer plainThird(service->dataPort(), QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(plainThird.closedByServer(5000)) << "the plain ports share the count";

    TlsDataClient other(service->tlsDataPort(), trusting(), QStringLiteral("127.0.0.2"));
    EXPECT_EQ(logInAndSearch(other), 5);
    EXPECT_EQ(logInAndSearch(first), 5) << "the first client is still served";
}

// Small output limits: a TLS client that stops reading backs its replies up
// in the server, which counts what the TLS socket holds encrypted too.
class TlsOutputTest : public TlsTest {
protected:
    void configure(ServiceOptions &options) override
    {
        options.limits.outputPauseBytes = 8 * 1024;
        options.limits.webOutputCapBytes = 64 * 1024;
        options.limits.framesPerTurn = 4;
        options.limits.webIdleTimeoutMs = 1000;
    }
};

TEST_F(TlsOutputTest, AClientThatStopsReadingIsPausedAndLetGo)
{
    const ServiceLimits &limits = service->options().limits;
    const QByteArray request =
        "GET /banner.png HTTP/1.1\r\nHost: localhost\r\nX-Pad: " + QByteArray(1000, 'p') + "\r\n\r\n";
    NonReadingPeer peer;
    QSslSocket client;
    ASSERT_TRUE(openNonReading(peer, client, service->tlsWebPort(), true,
                               [&] { return service->http().connectionCount(); }));

    const int requests = 4000;
    client.write(request.repeated(requests));
    qint64 mostPending = 0;
    qint64 unsentWhileServed = 0;
    const bool letGo = WaitUntil(
        [&] {
            mostPending = std::max(mostPending, service->http().pendingOutput());
            if (service->http().connectionCount() == 0)
                return true;
            unsentWhileServed = client.bytesToWrite() + client.encryptedBytesToWrite();
            return false;
        },
        20000);
    EXPECT_GT(mostPending, limits.outputPauseBytes) << "the replies backed up in the server";
    EXPECT_LE(mostPending, limits.webOutputCapBytes + 1024);
    EXPECT_GT(unsentWhileServed, 0) << "the server stopped reading";
    EXPECT_TRUE(letGo) << service->http().pendingOutput() << " bytes still waiting";
}

bool copyOver(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

TEST_F(TlsTest, ReloadServesANewCertificateToNewClientsAndKeepsItWhenTheNextDoesNotLoad)
{
    LogCapture log;
    TlsDataClient before(service->tlsDataPort(), trusting());
    ASSERT_TRUE(before.encrypted());
    ASSERT_EQ(before.serverName(), QStringLiteral("first"));

    const TestCertificates::Issued second = certificates.issue(QStringLiteral("second"));
    ASSERT_TRUE(certificates.ok()) << certificates.error().toStdString();
    ASSERT_TRUE(copyOver(second.certificateFile, identity.certificateFile));
    ASSERT_TRUE(copyOver(second.keyFile, identity.keyFile));
    EXPECT_TRUE(service->reloadTls());
    TlsClient after(service->tlsWebPort(), trusting());
    ASSERT_TRUE(after.encrypted());
    EXPECT_EQ(after.serverName(), QStringLiteral("second"));
    const QStringList reloaded = log.matching(QStringLiteral("tls: reloaded certificate"));
    ASSERT_EQ(reloaded.size(), 1) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(reloaded.first().contains(QStringLiteral("second"))) << reloaded.first().toStdString();
    // The connection made before goes on with the certificate it began with.
    EXPECT_EQ(logInAndSearch(before), 5);

    const TestCertificates::Issued third = certificates.issue(QStringLiteral("third"));
    ASSERT_TRUE(certificates.ok()) << certificates.error().toStdString();
    struct Broken {
        const char *name;
        QString certificate; // copied over the certificate in use
        QByteArray keyText;  // written over the key in use, when not empty
        QString says;
    };
    QFile::copy(identity.keyFile, identity.keyFile + QStringLiteral(".good"));
    const Broken broken[] = {
        {"not a certificate", QString(), QByteArray(), QStringLiteral("no PEM certificate")},
        {"a key of another certificate", third.certificateFile, QByteArray(),
         QStringLiteral("%1 with %2: ").arg(identity.certificateFile, identity.keyFile)},
        {"not a key", second.certificateFile,
         "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
         QStringLiteral("no PEM private key")},
    };
    for (const Broken &b : broken) {
        ASSERT_TRUE(copyOver(identity.keyFile + QStringLiteral(".good"), identity.keyFile));
        if (b.certificate.isEmpty()) {
            QFile file(identity.certificateFile);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("half a certificate\n");
        } else {
            ASSERT_TRUE(copyOver(b.certificate, identity.certificateFile));
        }
        if (!b.keyText.isEmpty()) {
            QFile file(identity.keyFile);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(b.keyText);
        }
        EXPECT_FALSE(service->reloadTls()) << b.name;
        const QStringList kept = log.matching(QStringLiteral("tls: keeping the certificate in use"));
        ASSERT_FALSE(kept.isEmpty()) << b.name;
        EXPECT_TRUE(kept.last().contains(b.says)) << b.name << ": " << kept.last().toStdString();
        TlsClient still(service->tlsWebPort(), trusting());
        ASSERT_TRUE(still.encrypted()) << b.name;
        EXPECT_EQ(still.serverName(), QStringLiteral("second")) << b.name;
    }
}

TEST(TlsStart, ACertificateThatDoesNotLoadStopsTheStartWithWhy)
{
    TestCertificates certificates;
    ASSERT_TRUE(certificates.ok()) << certificates.error().toStdString();
    const TestCertificates::Issued one = certificates.issue(QStringLiteral("one"));
    const TestCertificates::Issued two = certificates.issue(QStringLiteral("two"));
    ASSERT_TRUE(certificates.ok()) << certificates.error().toStdString();
    const struct {
        const char *name;
        QString certificate;
        QString key;
        QString says;
    } cases[] = {
        {"missing certificate", one.certificateFile + QStringLiteral(".none"), one.keyFile,
         QStringLiteral("cannot read")},
        {"key as certificate", one.keyFile, one.keyFile, QStringLiteral("no PEM certificate")},
        {"certificate as key", one.certificateFile, one.certificateFile,
         QStringLiteral("no PEM private key")},
        {"key of another certificate", one.certificateFile, two.keyFile,
         QStringLiteral("%1 with %2: ").arg(one.certificateFile, two.keyFile)},
    };
    for (const auto &c : cases) {
        LocalService service;
        service.options.tlsCertFile = c.certificate;
        service.options.tlsKeyFile = c.key;
        service.options.tlsWebPort = 0;
        service.options.tlsDataPort = 0;
        EXPECT_FALSE(service.start()) << c.name;
        const QString error = service->errorString();
        EXPECT_TRUE(error.startsWith(QStringLiteral("cannot load the TLS certificate: ")))
            << error.toStdString();
        EXPECT_TRUE(error.contains(c.says)) << c.name << ": " << error.toStdString();
        EXPECT_FALSE(service->http().isListening()) << c.name;
    }
}

} // namespace
