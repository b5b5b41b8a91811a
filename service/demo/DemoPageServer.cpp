/*
 * Answers HTTP requests on a TCP socket with the demo's publishing pages. accept() takes each
 * pending connection and gives it its own parser, fed until one request is complete or rejected.
 * It then writes the answer and closes the connection. answer() turns the request target into a
 * full address, taken as given for a proxy-style request or built from the Host header and path.
 * It then asks DemoPublishing for that page on the day the calendar gives.
 */
#include "service/demo/DemoPageServer.h"

#include "service/demo/DemoPublishing.h"

#include <QTcpSocket>
#include <QUrl>

#include <memory>

namespace {

QByteArray response(int status, const QByteArray &reason, const QByteArray &headers, const QByteArray &body)
{
    // Every answer carries Content-Length and Connection: close, because each connection serves
    // exactly one request.
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n" + headers +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

QByteArray reasonOf(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    default:
        // Only the statuses demo pages produce get their usual phrase; the 404, 405 and 400
        // answers pass their own reasons.
        return "Other";
    }
}

} // namespace

DemoPageServer::DemoPageServer(const DemoPublishing &publishing, QObject *parent)
    : QObject(parent), publishing(publishing)
{
    connect(&server, &QTcpServer::newConnection, this, &DemoPageServer::accept);
}

bool DemoPageServer::listen(const QHostAddress &address, quint16 port)
{
    return server.listen(address, port);
}

QByteArray DemoPageServer::answer(const HttpRequest &request) const
{
    if (request.method != "GET" && request.method != "HEAD")
        return response(405, "Method Not Allowed", "Allow: GET, HEAD\r\n", {});
    QByteArray target = request.path;
    if (!request.query.isEmpty())
        target += '?' + request.query;
    // A proxy is asked for the full address; a site itself for its path.
    const QUrl address =
        target.startsWith('/')
            ? QUrl(QStringLiteral("http://%1%2")
                       .arg(QString::fromLatin1(request.header("host")), QString::fromLatin1(target)))
            : QUrl(QString::fromLatin1(target));
    const std::optional<DemoPublishing::Page> page = publishing.page(address, calendar());
    if (!page)
        return response(404, "Not Found", "Content-Type: text/plain\r\n", "no such demo page\n");
    QByteArray headers;
    if (!page->contentType.isEmpty())
        headers += "Content-Type: " + page->contentType + "\r\n";
    if (!page->location.isEmpty())
        headers += "Location: " + page->location + "\r\n";
    // A HEAD request gets the page's status and headers with an empty body, so its Content-Length
    // is computed from that empty body.
    const QByteArray body = request.method == "HEAD" ? QByteArray() : page->body;
    return response(page->status, reasonOf(page->status), headers, body);
}

void DemoPageServer::accept()
{
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // One parser per connection, held by the lambda, so bytes from partial reads accumulate
        // across readyRead calls.
        auto parser = std::make_shared<HttpRequestParser>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, parser] {
            parser->feed(socket->readAll());
            const HttpRequestParser::Result next = parser->next();
            if (next.status == HttpRequestParser::Status::NeedMore)
                return;
            socket->write(
                next.status == HttpRequestParser::Status::Complete
                    ? answer(next.request)
                    : response(400, "Bad Request", "Content-Type: text/plain\r\n", "bad request\n"));
            socket->disconnectFromHost();
            // Dropping the readyRead connection after answering means further bytes on this
            // connection are never parsed or answered.
            disconnect(socket, &QTcpSocket::readyRead, socket, nullptr);
        });
    }
}
