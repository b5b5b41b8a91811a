#pragma once

// Clients of both servers over TLS and a service with a TLS port beside each
// plain one, shared by the TLS tests.
#include "net/FrameCutter.h"
#include "net/MsgHeader.h"
#include "service/data/DataMessages.h"
#include "service/store/AccountStore.h"
#include "service/store/AdWriter.h"
#include "tests/support/NonReadingPeer.h"
#include "tests/support/ServiceTestSupport.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/WaitUntil.h"

#include <QDateTime>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace TlsTesting {

using namespace ServiceTest;

inline const QString kLogin = QStringLiteral("/tongji/common_login_for_monitor/login.asp?");
inline const QString kWatched = QStringLiteral("http://www.watched.example");
inline const QString kSite = QStringLiteral("飞鹰发布站");

// A client that trusts the test authority alone and wants the server to be
// "localhost", from a loopback address of its choice.
class TlsClient {
public:
    TlsClient(quint16 port, const QSslConfiguration &configuration, const QString &from = QString())
    {
        if (!from.isEmpty())
            socket.bind(QHostAddress(from));
        socket.setSslConfiguration(configuration);
        QObject::connect(&socket, &QSslSocket::sslErrors, &socket,
                         [this](const QList<QSslError> &errors) { sslErrors = errors; });
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port, QStringLiteral("localhost"));
    }
    // Encrypted (true), or the connection ended first.
    bool encrypted()
    {
        return WaitUntil([&] {
                   return socket.isEncrypted() || socket.state() == QAbstractSocket::UnconnectedState;
               }) &&
               socket.isEncrypted();
    }
    // Whatever arrives until the server closes the connection.
    QByteArray readToEnd()
    {
        QByteArray all;
        WaitUntil([&] {
            all += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        });
        return all + socket.readAll();
    }
    QString serverName() const
    {
        return socket.peerCertificate().subjectInfo(QSslCertificate::CommonName).value(0);
    }

    QSslSocket socket;
    QList<QSslError> sslErrors;
};

// One request over TLS from a loopback address of the caller's choice.
inline HttpResult httpsGet(quint16 port, const QSslConfiguration &configuration, const QByteArray &target,
                           const QString &from = QString())
{
    TlsClient client(port, configuration, from);
    if (!client.encrypted())
        return {};
    client.socket.write("GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    return httpResultOf(client.readToEnd());
}

inline QByteArray loginTarget(const QString &user = QStringLiteral("alice"),
                              const QString &password = QStringLiteral("secret1"))
{
    return kLogin.toLatin1() +
           signedQuery(user, password, QStringLiteral("1"), QDateTime::currentSecsSinceEpoch());
}

// Data frames over TLS: sends requests, and waits for answers by type.
class TlsDataClient : public TlsClient {
public:
    using TlsClient::TlsClient;

    void send(MsgHeader &msg) { socket.write(encodeFrame(msg)); }
    void logIn(const QString &user, const QString &password)
    {
        MsgUserLoginReq login;
        login.body.set_username(user.toStdString());
        login.body.set_password(password.toStdString());
        send(login);
    }
    // The first frame of the message's type not taken yet, parsed; null when
    // none came.
    template <class Msg> std::unique_ptr<Msg> take()
    {
        std::unique_ptr<Msg> msg;
        WaitUntil([&] {
            const QByteArray bytes = socket.readAll();
            cutter.append(bytes.constData(), size_t(bytes.size()));
            cutter.cut([&](const char *frame, int length) { frames.emplace_back(frame, length); });
            for (auto it = frames.begin(); it != frames.end(); ++it) {
                if (readLe32(it->constData() + 4) != Msg::kType)
                    continue;
                msg = std::make_unique<Msg>();
                if (!DataMessages::parseBody(*msg, it->constData(), int(it->size())))
                    msg.reset();
                frames.erase(it);
                return true;
            }
            return socket.state() == QAbstractSocket::UnconnectedState;
        });
        return msg;
    }

private:
    FrameCutter cutter;
    std::vector<QByteArray> frames; // cut, not taken yet
};

// A plain TCP client that says nothing, or only what it is told to.
class SilentPeer {
public:
    SilentPeer(quint16 port, const QString &from = QString())
    {
        if (!from.isEmpty())
            socket.bind(QHostAddress(from));
        socket.connectToHost(QHostAddress::LocalHost, port);
        WaitUntil([&] { return socket.state() != QAbstractSocket::ConnectingState; });
    }
    bool closedByServer(int timeoutMs = 10000)
    {
        return WaitUntil(
            [&] {
                received += socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            timeoutMs);
    }
    QTcpSocket socket;
    QByteArray received;
};

// The first record a TLS client with the configuration sends, its ClientHello,
// as caught by a listener that never answers; empty when none came whole.
inline QByteArray clientHello(const QSslConfiguration &configuration)
{
    QTcpServer catcher;
    if (!catcher.listen(QHostAddress::LocalHost))
        return {};
    QSslSocket client;
    client.setSslConfiguration(configuration);
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), catcher.serverPort(),
                                  QStringLiteral("localhost"));
    QTcpSocket *caught = nullptr;
    QByteArray record;
    const auto whole = [&] {
        return record.size() >= 5 && record.size() >= 5 + (quint8(record[3]) << 8 | quint8(record[4]));
    };
    WaitUntil([&] {
        if (!caught)
            caught = catcher.nextPendingConnection();
        if (caught)
            record += caught->readAll();
        return whole();
    });
    return whole() ? record : QByteArray();
}

class TlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(certificates.ok()) << certificates.error().toStdString();
        identity = certificates.issue(QStringLiteral("first"));
        ASSERT_TRUE(certificates.ok()) << certificates.error().toStdString();
        service.options.tlsCertFile = identity.certificateFile;
        service.options.tlsKeyFile = identity.keyFile;
        service.options.tlsWebPort = 0;
        service.options.tlsDataPort = 0;
        configure(service.options);
        ASSERT_TRUE(service.start()) << service->errorString().toStdString();
        const qint64 account =
            seedAccount(service, sampleAccount(QStringLiteral("alice"), QStringLiteral("secret1")));
        ASSERT_NE(account, 0);
        ASSERT_TRUE(service->accounts().putAddress(
            account, {kWatched, QStringLiteral("1"), QStringLiteral("r"), QStringLiteral("1"), 0}));
        SiteRecord site;
        site.name = kSite;
        site.urls = QStringList{QStringLiteral("http://www.a.example/")};
        ASSERT_TRUE(service->adWriter().replaceSites({site}));
        QList<AdRecord> ads;
        for (int i = 0; i < 5; ++i)
            ads << makeAd(kWatched, kSite, QStringLiteral("神龙复古%1区").arg(i), i, QStringLiteral("08:00"));
        ASSERT_TRUE(service->adWriter().addAds(ads));
    }
    virtual void configure(ServiceOptions &) {}

    QSslConfiguration trusting() const { return certificates.clientConfiguration(); }
    // Logs in as alice over TLS and searches; the number of ads found, -1
    // when a step failed.
    int logInAndSearch(TlsDataClient &client)
    {
        if (!client.encrypted() || !client.take<MsgConnected>())
            return -1;
        client.logIn(QStringLiteral("alice"), QStringLiteral("secret1"));
        const auto ack = client.take<MsgUserLoginAck>();
        if (!ack || ack->body.code() != 0 || !client.take<MsgUserAdsChangeNtf>())
            return -1;
        MsgUserSearchAdsReq search;
        search.body.set_key("神龙复古");
        search.body.set_index(1);
        search.body.set_adweb("1");
        client.send(search);
        const auto found = client.take<MsgUserSearchAdsAck>();
        return found ? found->body.count() : -1;
    }

    // Over the peer's socket, a TLS client that takes a little of what it is
    // sent and then nothing; true once the server that handedOn counts the
    // connections of holds it.
    bool openNonReading(NonReadingPeer &peer, QSslSocket &client, quint16 port, bool smallRequestBuffers,
                        const std::function<int()> &handedOn)
    {
        if (!peer.open(
                port, [&] { return service->openConnections(); }, smallRequestBuffers) ||
            !client.setSocketDescriptor(peer.takeDescriptor()))
            return false;
        client.setSslConfiguration(trusting());
        client.setPeerVerifyName(QStringLiteral("localhost"));
        client.setReadBufferSize(4096);
        client.startClientEncryption();
        // The client side can finish its handshake before the server has handed the socket on.
        return WaitUntil([&] { return client.isEncrypted(); }) && WaitUntil([&] { return handedOn() == 1; });
    }

    TestCertificates certificates;
    TestCertificates::Issued identity;
    LocalService service;
};

} // namespace TlsTesting
