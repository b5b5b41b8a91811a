#pragma once

#include "service/web/HttpRequestParser.h"

#include <QDate>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

#include <functional>

class DemoPublishing;

// Serves the demo's publishing-site pages on loopback the way an HTTP proxy
// in front of those sites would: a request names the page by its full
// address ("GET http://www.site.example/ HTTP/1.1"), or by path and Host
// header. One request per connection; an address that is no demo page is
// answered 404.
class DemoPageServer : public QObject {
    Q_OBJECT
public:
    explicit DemoPageServer(const DemoPublishing &publishing, QObject *parent = nullptr);

    bool listen(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost), quint16 port = 0);
    quint16 port() const { return server.serverPort(); }
    QString errorString() const { return server.errorString(); }
    // The day the pages are written on; the calendar's by default.
    void setCalendar(std::function<QDate()> source) { calendar = std::move(source); }

    // The whole answer to one request.
    QByteArray answer(const HttpRequest &request) const;

private:
    void accept();

    const DemoPublishing &publishing;
    QTcpServer server;
    std::function<QDate()> calendar = [] { return QDate::currentDate(); };
};
