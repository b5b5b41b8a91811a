/*
 * Keeps many data connections open and logged in, all created and signalled on a dedicated
 * QThread's event loop. The constructor builds an Opener, moves it to that thread, and queues
 * start() there. The Opener keeps at most kInFlight connections waiting for a login answer: start
 * opens 32, and each answer, or each disconnect before one, opens the next until `count` have been
 * opened. The Counts are atomics, updated on that thread and read from others through counts() and
 * settled(). The destructor quits the thread, and `finished` then deletes the Opener, whose
 * destructor closes the sockets.
 */
#include "bench/service/IdleConnections.h"

#include "net/FrameCutter.h"
#include "net/MsgHeader.h"
#include "service/data/DataMessages.h"

#include <QSslSocket>
#include <QTcpSocket>

#include <vector>

namespace {

// Connections between their start and their login's answer at any time, so
// that handshakes do not pile up past the service's deadline for them.
constexpr int kInFlight = 32;

} // namespace

class IdleConnections::Opener : public QObject {
public:
    Opener(quint16 port, std::optional<QSslConfiguration> tls, int count, QString user, QString password,
           Counts &tally)
        : port(port), tls(std::move(tls)), count(count), user(std::move(user)), password(std::move(password)),
          tally(tally)
    {
    }

    ~Opener() override
    {
        // Closed here, before the peers they report to go.
        for (const auto &peer : peers) {
            // Disconnecting first keeps the socket's deletion from running the disconnected
            // handler, which would count the loss or open a new connection during teardown.
            peer->socket->disconnect(this);
            delete peer->socket;
        }
    }

    void start()
    {
        for (int i = 0; i < kInFlight; ++i)
            openNext();
    }

private:
    struct Peer {
        QTcpSocket *socket = nullptr;
        FrameCutter cutter;
        bool in = false;
        bool answered = false; // its login was answered, either way
    };

    // Peers are held by unique_ptr, so the `&peer` captured by the lambdas stays valid as the
    // vector grows.
    void openNext()
    {
        if (opened == count)
            return;
        ++opened;
        peers.push_back(std::make_unique<Peer>());
        Peer &peer = *peers.back();
        if (tls) {
            auto *secure = new QSslSocket(this);
            secure->setSslConfiguration(*tls);
            peer.socket = secure;
            secure->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port, QStringLiteral("localhost"));
        } else {
            peer.socket = new QTcpSocket(this);
            peer.socket->connectToHost(QHostAddress::LocalHost, port);
        }
        connect(peer.socket, &QTcpSocket::readyRead, this, [this, &peer] { onReadable(peer); });
        // A connection that was logged in counts as lost. One that closed before any answer counts
        // as failed and is replaced. One that was refused is not counted again, because its
        // replacement was already opened.
        connect(peer.socket, &QTcpSocket::disconnected, this, [this, &peer] {
            if (peer.in) {
                ++tally.lost;
            } else if (!peer.answered) {
                peer.answered = true;
                ++tally.failed;
                openNext();
            }
        });
    }

    // The server's greeting triggers the login request. The `answered` guard keeps a second login
    // answer from being counted or from opening another connection.
    void onReadable(Peer &peer)
    {
        const QByteArray bytes = peer.socket->readAll();
        peer.cutter.append(bytes.constData(), size_t(bytes.size()));
        peer.cutter.cut([&](const char *frame, int length) {
            const int type = readLe32(frame + 4);
            if (type == MsgConnected::kType) {
                MsgUserLoginReq login;
                login.body.set_username(user.toStdString());
                login.body.set_password(password.toStdString());
                peer.socket->write(encodeFrame(login));
            } else if (type == MsgUserLoginAck::kType && !peer.answered) {
                peer.answered = true;
                MsgUserLoginAck ack;
                // The login counts as successful only when the body parses and its code is 0.
                peer.in = DataMessages::parseBody(ack, frame, length) && ack.body.code() == 0;
                ++(peer.in ? tally.loggedIn : tally.failed);
                openNext();
            }
        });
    }

    const quint16 port;
    const std::optional<QSslConfiguration> tls;
    const int count;
    const QString user;
    const QString password;
    Counts &tally;
    int opened = 0;
    std::vector<std::unique_ptr<Peer>> peers;
};

IdleConnections::IdleConnections(quint16 port, const std::optional<QSslConfiguration> &tls, int count,
                                 const QString &user, const QString &password)
    : total(count)
{
    // tally is passed by reference, so the Opener updates the counts that counts() returns.
    opener = new Opener(port, tls, count, user, password, tally);
    opener->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, opener, &QObject::deleteLater);
    thread.start();
    // The call is queued, so start() runs on the new thread, where the sockets it creates belong.
    QMetaObject::invokeMethod(
        opener, [o = opener] { o->start(); }, Qt::QueuedConnection);
}

IdleConnections::~IdleConnections()
{
    thread.quit();
    thread.wait();
}
