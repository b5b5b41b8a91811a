#pragma once

#include "service/ServiceLimits.h"
#include "service/guard/GuardedListener.h"
#include "service/web/HttpRequestParser.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class HttpConnection;
class TlsIdentity;

struct HttpReply {
    int status = 200;
    QByteArray contentType = "text/plain; charset=GBK";
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers; // more header lines (a redirect's Location, say)
};

// A small HTTP/1.1 server for GET requests with keep-alive. The request
// target is handed over as raw bytes, so that the handler decides how query
// values are decoded (they may be GBK, encoded or not). A connection is served
// a few requests per turn, and is not read from while its replies wait to go
// out or while a reply is being made elsewhere: replies leave in the order of
// their requests.
class HttpServer : public QObject {
    Q_OBJECT
public:
    // Hands the reply to a request to its connection, once: at once, or later
    // on the event loop (when it was made on another thread).
    using Respond = std::function<void(const HttpReply &)>;
    using Handler = std::function<void(const HttpRequest &, Respond)>;

    static constexpr int kMaxHeaderBytes = HttpRequestParser::kMaxHeaderBytes;
    static constexpr int kMaxBodyBytes = HttpRequestParser::kMaxBodyBytes;

    // Connections are admitted through gate and held to limits; name
    // begins the log lines of the server and its connections.
    HttpServer(Handler onRequest, ConnectionGate &gate, const ServiceLimits &limits,
               const QString &name = QStringLiteral("web"), QObject *parent = nullptr);
    ~HttpServer() override;

    bool listen(const QHostAddress &address, quint16 port);
    // Clients of the port listen() opens speak HTTPS only, with the identity
    // (which outlives the server); a plain request there is answered 400.
    void encryptWith(const TlsIdentity &identity);
    // A second port, beside the plain one, whose clients speak HTTPS; false
    // with error set when it cannot be opened.
    bool listenTls(const QHostAddress &address, quint16 port, const TlsIdentity &identity, QString *error);
    quint16 port() const { return listener.port(); }
    // The port listenTls() opened; 0 when there is none.
    quint16 tlsPort() const { return tlsListener ? tlsListener->port() : 0; }
    QString errorString() const { return listener.errorString(); }
    void close();
    bool isListening() const { return listener.isListening(); }
    const QString &name() const { return serverName; }
    // Log lines one connection may write per window.
    void setLogBudget(int lines, int windowSecs)
    {
        logLines = lines;
        logWindowSecs = windowSecs;
    }
    // Whether each reply is logged; failed requests and drops always are.
    void setLogReplies(bool log) { logReplies = log; }

    int connectionCount() const { return int(connections.size()); }
    // Reply bytes waiting to go out, over all connections.
    qint64 pendingOutput() const;

    static QByteArray statusText(int status);
    // A reply of the status and its text alone.
    static HttpReply plainReply(int status);
    // The reply as it goes on the wire.
    static QByteArray replyBytes(const HttpReply &reply, bool keepAlive, bool withBody);

private:
    friend class HttpConnection;

    Handler handler;
    const ServiceLimits limits;
    const QString serverName;
    GuardedListener listener;
    std::unique_ptr<GuardedListener> tlsListener;
    QList<HttpConnection *> connections;
    int logLines = ServiceLimits().logLines;
    int logWindowSecs = ServiceLimits().logWindowSecs;
    bool logReplies = true;
};
