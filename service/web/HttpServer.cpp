/*
 * Owns the listeners that admit connections and turns HttpReply values into HTTP/1.1 response
 * bytes. The constructor gives the plain listener a prebuilt 503 reply and a callback. That
 * callback wraps each admitted socket and its gate ticket in an HttpConnection bound to this
 * server. pendingOutput sums the connections list, and the destructor deletes everything in it.
 * encryptWith and listenTls both give the TLS side the same request deadline and a canned 400
 * reply for clients that send plain HTTP.
 */
#include "service/web/HttpServer.h"

#include "service/web/HttpConnection.h"

HttpServer::HttpServer(Handler onRequest, ConnectionGate &gate, const ServiceLimits &serviceLimits,
                       const QString &name, QObject *parent)
    : QObject(parent), handler(std::move(onRequest)), limits(serviceLimits), serverName(name),
      listener(name, gate, replyBytes(plainReply(503), false, true),
               [this](QTcpSocket *socket, ConnectionGate::Ticket ticket) {
                   // The new connection is not stored here: it is reached later through
                   // connections and deleted by the destructor.
                   new HttpConnection(*this, socket, std::move(ticket));
               })
{
}

HttpServer::~HttpServer()
{
    // Connections are children; they must not reach into a half-destroyed server.
    const QList<HttpConnection *> open = connections;
    qDeleteAll(open);
}

bool HttpServer::listen(const QHostAddress &address, quint16 port)
{
    return listener.listen(address, port);
}

namespace {

QByteArray plainOnTlsReply()
{
    HttpReply reply;
    reply.status = 400;
    reply.body = "This port speaks HTTPS only: use https://";
    return HttpServer::replyBytes(reply, false, true);
}

} // namespace

void HttpServer::encryptWith(const TlsIdentity &identity)
{
    // After this the plain port expects TLS, and a plain request there gets the 400 reply built
    // above.
    listener.encryptWith(identity, limits.requestDeadlineMs, plainOnTlsReply());
}

bool HttpServer::listenTls(const QHostAddress &address, quint16 port, const TlsIdentity &identity,
                           QString *error)
{
    // tlsTwin returns null on failure and fills error; the name gets a " tls" suffix so its log
    // lines are told apart from the plain port's.
    tlsListener = listener.tlsTwin(serverName + QStringLiteral(" tls"), address, port, identity,
                                   limits.requestDeadlineMs, plainOnTlsReply(), error);
    return tlsListener != nullptr;
}

void HttpServer::close()
{
    listener.close();
    if (tlsListener)
        tlsListener->close();
}

qint64 HttpServer::pendingOutput() const
{
    // Adds each open connection's queued bytes; 0 when none is open.
    qint64 total = 0;
    for (const HttpConnection *c : connections)
        total += c->pendingOutput();
    return total;
}

HttpReply HttpServer::plainReply(int status)
{
    HttpReply reply;
    reply.status = status;
    reply.body = statusText(status);
    return reply;
}

QByteArray HttpServer::replyBytes(const HttpReply &reply, bool keepAlive, bool withBody)
{
    // For example, status 404 with body "not found" gives "HTTP/1.1 404 Not Found" and
    // Content-Length: 9. Content-Length always counts the body, even when withBody is false and
    // the body is left off.
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + statusText(reply.status) +
                     "\r\nContent-Type: " + reply.contentType +
                     "\r\nContent-Length: " + QByteArray::number(reply.body.size()) +
                     "\r\nCache-Control: no-store\r\nConnection: " + (keepAlive ? "keep-alive" : "close") +
                     "\r\n";
    for (const auto &[name, value] : reply.headers)
        out += name + ": " + value + "\r\n";
    out += "\r\n";
    if (withBody)
        out += reply.body;
    return out;
}

QByteArray HttpServer::statusText(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    // Any status not listed, such as 500 or 403, keeps its number on the wire but gets this text.
    default:
        return "Internal Server Error";
    }
}
