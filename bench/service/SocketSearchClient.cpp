/*
 * Connects to the data service on loopback, over plain TCP or over TLS, and talks to it by
 * blocking request and answer exchanges on the calling thread. The constructor connects, turns on
 * low delay and waits for the service's connected frame; logIn and searchPage each write one
 * encoded frame and then call take until a frame of the answer's type arrives. Received bytes all
 * pass through the member FrameCutter, which keeps a partial frame between calls. Only logIn
 * checks ready.
 */
#include "bench/service/SocketSearchClient.h"

#include "service/data/DataMessages.h"

#include <QSslSocket>
#include <QTcpSocket>

#include <deque>

namespace {

// Limit for each connect, handshake, write or read wait.
constexpr int kWaitMs = 30000;

} // namespace

SocketSearchClient::SocketSearchClient(quint16 port, const std::optional<QSslConfiguration> &tls)
{
    if (tls) {
        auto *secure = new QSslSocket;
        socket.reset(secure);
        secure->setSslConfiguration(*tls);
        // The certificate is checked against the name "localhost" although the address dialled is
        // 127.0.0.1.
        secure->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port, QStringLiteral("localhost"));
        ready = secure->waitForEncrypted(kWaitMs);
    } else {
        socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        ready = socket->waitForConnected(kWaitMs);
    }
    if (ready)
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Ready only when the connection or handshake succeeded and the service's connected frame then
    // arrived within the wait.
    ready = ready && !take(MsgConnected::kType).isEmpty();
}

SocketSearchClient::~SocketSearchClient() = default;

bool SocketSearchClient::logIn(const QString &user, const QString &password)
{
    if (!ready)
        return false;
    // A nonzero code in the acknowledgement counts as a refused login, like a missing or
    // unparsable frame.
    MsgUserLoginReq req;
    req.body.set_username(user.toStdString());
    req.body.set_password(password.toStdString());
    socket->write(encodeFrame(req));
    const QByteArray frame = take(MsgUserLoginAck::kType);
    MsgUserLoginAck ack;
    return !frame.isEmpty() && DataMessages::parseBody(ack, frame.constData(), int(frame.size())) &&
           ack.body.code() == 0;
}

double SocketSearchClient::searchPage(const char *key, int index)
{
    MsgUserSearchAdsReq req;
    req.body.set_key(key);
    req.body.set_index(index);
    req.body.set_adweb("1");
    // The clock starts before the write, so the time includes sending the request.
    const SearchLoad::Clock::time_point start = SearchLoad::Clock::now();
    socket->write(encodeFrame(req));
    if (take(MsgUserSearchAdsAck::kType).isEmpty())
        return -1;
    return SearchLoad::msSince(start);
}

QByteArray SocketSearchClient::take(int type)
{
    // Local to each call: whole frames cut here but not returned are discarded when take returns.
    std::deque<QByteArray> frames;
    const auto cutReceived = [&] {
        const QByteArray bytes = socket->readAll();
        cutter.append(bytes.constData(), size_t(bytes.size()));
        cutter.cut([&](const char *frame, int length) { frames.emplace_back(frame, length); });
    };
    for (;;) {
        // What is written goes out during the waits below.
        cutReceived();
        while (!frames.empty()) {
            QByteArray frame = std::move(frames.front());
            frames.pop_front();
            // One request at a time: nothing of the type comes after the answer.
            if (readLe32(frame.constData() + 4) == type)
                return frame;
        }
        if (socket->bytesToWrite() > 0)
            socket->waitForBytesWritten(kWaitMs);
        // Gives up with an empty frame when nothing is buffered and no bytes arrive within the
        // wait.
        if (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(kWaitMs))
            return {};
    }
}
