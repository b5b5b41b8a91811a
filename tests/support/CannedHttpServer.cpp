/*
 * Serves canned HTTP replies from a thread of its own, and the constructor blocks until run has
 * bound a loopback port. Bytes on each connection are gathered until the head and the
 * Content-Length body are in. Then answer records the target and body under the mutex and asks the
 * current handler for a Reply, which is written before the connection closes, held back, or
 * trickled. targets and bodies copy the records under the same mutex, so the test thread can read
 * them while requests arrive.
 */
#include "tests/support/CannedHttpServer.h"

#include <QHostAddress>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

CannedHttpServer::Reply CannedHttpServer::withStatus(int status, const QByteArray &body)
{
    // Only 200 gets a standard reason phrase; any other status is sent with "Other".
    const QByteArray reason = status == 200 ? "OK" : "Other";
    return Reply{"HTTP/1.1 " + QByteArray::number(status) + " " + reason +
                     "\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\n\r\n" + body,
                 false, false};
}

CannedHttpServer::CannedHttpServer(Handler handler)
    : handler([handler = std::move(handler)](const QByteArray &target, const QByteArray &) {
          return handler(target);
      })
{
    std::future<void> ready = listening.get_future();
    start();
    // Waiting here makes port and address valid as soon as construction returns.
    ready.wait();
}

CannedHttpServer::~CannedHttpServer()
{
    quit();
    // quit ends exec in run, and waiting means no socket callback can reach answer once the
    // members are cleared.
    wait();
    // The thread has ended, but through Qt's own wait, which ThreadSanitizer
    // cannot see: what it wrote is released under the lock it wrote it with.
    std::lock_guard guard(mutex);
    received.clear();
    receivedBodies.clear();
    handler = nullptr;
}

QString CannedHttpServer::address() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(listeningPort);
}

QList<QByteArray> CannedHttpServer::targets() const
{
    std::lock_guard guard(mutex);
    return received;
}

QList<QByteArray> CannedHttpServer::bodies() const
{
    std::lock_guard guard(mutex);
    return receivedBodies;
}

void CannedHttpServer::setHandler(Handler newHandler)
{
    setHeadHandler([newHandler = std::move(newHandler)](const QByteArray &target, const QByteArray &) {
        return newHandler(target);
    });
}

void CannedHttpServer::setHeadHandler(HeadHandler newHandler)
{
    std::lock_guard guard(mutex);
    handler = std::move(newHandler);
}

CannedHttpServer::Reply CannedHttpServer::answer(const QByteArray &target, const QByteArray &head,
                                                 const QByteArray &body)
{
    std::lock_guard guard(mutex);
    received.append(target);
    receivedBodies.append(body);
    // The handler runs with the lock held, so it must not call targets, bodies or either setter,
    // which lock the same std::mutex.
    return handler(target, head);
}

void CannedHttpServer::run()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    // Port 0 lets the system pick a free port; it is stored before set_value so the waiting
    // constructor sees it.
    listeningPort = server.serverPort();
    listening.set_value();

    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) { // a child of the server
            auto request = std::make_shared<QByteArray>();
            auto answered = std::make_shared<bool>(false);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request, answered] {
                request->append(socket->readAll());
                // Once a connection is answered, any further data on it is ignored.
                if (*answered || !request->contains("\r\n\r\n"))
                    return;
                const qsizetype headEnd = request->indexOf("\r\n\r\n");
                const QByteArray head = request->left(headEnd);
                qsizetype length = 0;
                for (const QByteArray &line : head.split('\n'))
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                const QByteArray body = request->mid(headEnd + 4);
                // Example: the head ends at index 100 and the length is 42, so the body starts at
                // 104 and must hold 42 bytes.
                if (body.size() < length)
                    return; // the rest of the body is still coming
                *answered = true;
                const QList<QByteArray> requestLine = request->left(request->indexOf("\r\n")).split(' ');
                // "GET /a?b=1 HTTP/1.1" gives the target "/a?b=1"; a request line with no second
                // word gives an empty target.
                const Reply reply = answer(requestLine.value(1), head, body.left(length));
                if (reply.silent)
                    return;
                if (reply.trickle) {
                    // The declared length is far more than will ever be sent, so a client waiting
                    // for the whole body keeps waiting.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
                    auto *timer = new QTimer(socket);
                    QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->write("x"); });
                    timer->start(50);
                    return;
                }
                socket->write(reply.bytes);
                socket->disconnectFromHost();
            });
        }
    });
    exec();
}

QString decodeQueryValue(const QByteArray &encoded)
{
    QStringDecoder gbk("GBK");
    return gbk.decode(QByteArray::fromPercentEncoding(encoded));
}

QString QueryParameter(const QByteArray &target, const QByteArray &key)
{
    // Without '?', indexOf gives -1, so the whole target is searched as the query.
    const QByteArray query = target.mid(target.indexOf('?') + 1);
    for (const QByteArray &pair : query.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        if (equals >= 0 && pair.left(equals) == key)
            return decodeQueryValue(pair.mid(equals + 1));
    }
    return QString();
}
