#include "net/tls/TlsStreamSecurity.h"

#include <QSocketNotifier>
#include <QSslSocket>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

// Longest wait for the server's half of the handshake.
constexpr std::chrono::milliseconds kHandshakeWait{10'000};
// Bytes relayed at a time; TLS is read no further ahead than this.
constexpr qint64 kChunk = 64 * 1024;

} // namespace

// One connection's relay between the TLS socket and the worker's end of a
// socket pair, on a thread of its own.
class TlsBridge final : public QThread {
public:
    TlsBridge(int tcpFd, int localFd, QString peerName, QSslConfiguration configuration)
        : tcpFd(tcpFd), localFd(localFd), doneFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          peerName(std::move(peerName)), configuration(std::move(configuration))
    {
    }
    ~TlsBridge() override
    {
        quit();
        wait();
        // QThread::wait synchronises inside Qt, where the thread checker
        // cannot see it; the lock the thread took last makes the hand-off
        // of its members visible.
        {
            const std::lock_guard guard(resultLock);
        }
        if (tcpFd >= 0) // never handed to the socket
            ::close(tcpFd);
        if (localFd >= 0)
            ::close(localFd);
        if (doneFd >= 0)
            ::close(doneFd);
    }

    // Readable once the handshake is decided.
    int handshakeDescriptor() const { return doneFd; }
    // Empty failure once the handshake succeeded.
    IStreamSecurity::Outcome handshake() const
    {
        std::lock_guard guard(resultLock);
        return result;
    }

protected:
    void run() override
    {
        QSslSocket tls;
        tls.setSslConfiguration(configuration);
        tls.setPeerVerifyName(peerName);
        tls.setReadBufferSize(kChunk);
        QSocketNotifier fromWorker(localFd, QSocketNotifier::Read);
        QSocketNotifier toWorker(localFd, QSocketNotifier::Write);
        fromWorker.setEnabled(false);
        toWorker.setEnabled(false);
        QList<QSslError> refused;

        // The worker's end closes: the connection is over either way.
        const auto finish = [&] {
            fromWorker.setEnabled(false);
            toWorker.setEnabled(false);
            ::shutdown(localFd, SHUT_RDWR);
            exit();
        };
        const auto pump = [&] {
            while (pending.isEmpty() && tls.bytesAvailable() > 0)
                pending = tls.read(kChunk);
            while (!pending.isEmpty()) {
                const ssize_t sent =
                    ::send(localFd, pending.constData(), size_t(pending.size()), MSG_NOSIGNAL);
                if (sent < 0 && errno == EINTR)
                    continue;
                if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    toWorker.setEnabled(true);
                    return;
                }
                if (sent < 0) {
                    finish();
                    return;
                }
                pending.remove(0, sent);
                if (pending.isEmpty() && tls.bytesAvailable() > 0)
                    pending = tls.read(kChunk);
            }
            toWorker.setEnabled(false);
        };
        QObject::connect(&tls, &QSslSocket::sslErrors, &tls,
                         [&](const QList<QSslError> &errors) { refused = errors; });
        QObject::connect(&tls, &QSslSocket::encrypted, &tls, [&] {
            decide({});
            fromWorker.setEnabled(true);
            pump();
        });
        QObject::connect(&tls, &QSslSocket::readyRead, &tls, pump);
        QObject::connect(&toWorker, &QSocketNotifier::activated, &tls, pump);
        QObject::connect(&fromWorker, &QSocketNotifier::activated, &tls, [&] {
            char buffer[kChunk];
            const ssize_t got = ::recv(localFd, buffer, sizeof buffer, 0);
            if (got > 0) {
                tls.write(buffer, got);
            } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                fromWorker.setEnabled(false);
                tls.disconnectFromHost();
                if (tls.state() == QAbstractSocket::UnconnectedState)
                    finish();
            }
        });
        QObject::connect(&tls, &QAbstractSocket::errorOccurred, &tls, [&] {
            if (!refused.isEmpty())
                decide({-1, ClientTls::certificateFailure(refused).toStdString(), true});
            else
                decide({-1, QStringLiteral("TLS: %1").arg(tls.errorString()).toStdString(), false});
            tls.abort();
            finish();
        });
        QObject::connect(&tls, &QAbstractSocket::disconnected, &tls, [&] {
            decide({-1, "TLS: the server closed the connection", false});
            finish();
        });

        if (tls.setSocketDescriptor(std::exchange(tcpFd, -1))) {
            tls.startClientEncryption();
            exec();
        } else {
            decide({-1, QStringLiteral("TLS: %1").arg(tls.errorString()).toStdString(), false});
        }
        // Closing the socket signals again; the notifiers those handlers use go first.
        QObject::disconnect(&tls, nullptr, nullptr, nullptr);
        tls.abort();
        const std::lock_guard guard(resultLock); // the last thing this thread does: see the destructor
    }

private:
    // The first decision stands; later ones (the end of a connection that
    // was made) are not the handshake's.
    void decide(const IStreamSecurity::Outcome &outcome)
    {
        {
            std::lock_guard guard(resultLock);
            if (decided)
                return;
            decided = true;
            result = outcome;
        }
        const uint64_t one = 1;
        (void)!::write(doneFd, &one, sizeof one);
    }

    int tcpFd;
    const int localFd;
    const int doneFd;
    const QString peerName;
    const QSslConfiguration configuration;
    QByteArray pending; // read from TLS, not yet taken by the worker

    mutable std::mutex resultLock;
    bool decided = false;
    IStreamSecurity::Outcome result{-1, "TLS: no handshake", false};
};

TlsStreamSecurity::TlsStreamSecurity(ClientTls clientTls, QString name)
    : tls(std::move(clientTls)), verifyName(std::move(name))
{
}

TlsStreamSecurity::~TlsStreamSecurity() = default;

void TlsStreamSecurity::reap()
{
    std::lock_guard guard(lock);
    std::erase_if(bridges, [](const std::unique_ptr<TlsBridge> &bridge) { return bridge->isFinished(); });
}

IStreamSecurity::Outcome TlsStreamSecurity::secure(int connectedFd, const std::string &host, int wakeFd,
                                                   const std::function<bool()> &stopping)
{
    reap();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
        ::close(connectedFd);
        return {-1, "TLS: no socket pair", false};
    }
    // The bridge's socket notifiers watch its end; the TLS socket wants a blocking-free descriptor too.
    ::fcntl(connectedFd, F_SETFL, ::fcntl(connectedFd, F_GETFL) | O_NONBLOCK);
    auto bridge = std::make_unique<TlsBridge>(
        connectedFd, pair[1], verifyName.isEmpty() ? QString::fromStdString(host) : verifyName,
        tls.configuration());
    TlsBridge &started = *bridge;
    {
        std::lock_guard guard(lock);
        bridges.push_back(std::move(bridge));
    }
    started.start();

    const auto until = std::chrono::steady_clock::now() + kHandshakeWait;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (stopping() || left <= 0) {
            started.quit();
            ::close(pair[0]);
            return {-1, "TLS: no handshake within " + std::to_string(kHandshakeWait.count()) + " ms", false};
        }
        pollfd fds[2] = {{started.handshakeDescriptor(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, int(left)) > 0 && (fds[0].revents & POLLIN))
            break;
        // A frame queued meanwhile waits for the connection; only stop() ends the wait.
        uint64_t count = 0;
        while (::read(wakeFd, &count, sizeof count) > 0) {
        }
    }
    Outcome outcome = started.handshake();
    if (!outcome.failure.empty()) {
        ::close(pair[0]);
        return outcome;
    }
    outcome.fd = pair[0];
    return outcome;
}
