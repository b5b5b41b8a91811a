#pragma once

#include "service/ServiceLimits.h"
#include "service/guard/ConnectionGate.h"
#include "service/web/HttpServer.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <utility>

class Database;
class MetricsRegistry;

// What operators ask a running program: GET /healthz answers 200 "ok" while
// every health check passes and 503 with the reasons otherwise; GET /metrics
// answers the registry in Prometheus' text format. It listens on a port of
// its own (loopback unless told otherwise) with connections of its own, so
// that neither a crowd of clients nor a busy scraper takes the other's
// places, and logs failed requests alone.
class AdminServer : public QObject {
public:
    // Empty when the part is well; otherwise why it is not.
    using HealthCheck = std::function<QString()>;

    static constexpr int kMaxConnections = 16;

    // Adds the program's version to metrics (kestrel_build_info).
    AdminServer(MetricsRegistry &metrics, const ServiceLimits &limits, QObject *parent = nullptr);
    ~AdminServer() override;

    // Asked at every /healthz, on the event loop, in the order added.
    void addHealthCheck(const QString &part, HealthCheck check);
    // Whether the database answers a trivial statement now.
    static HealthCheck databaseCheck(const Database &db);

    bool listen(const QHostAddress &address, quint16 port);
    quint16 port() const { return http.port(); }
    QString errorString() const { return http.errorString(); }
    void close() { http.close(); }

    // The answer to one request.
    HttpReply reply(const HttpRequest &request) const;

private:
    HttpReply health() const;

    const MetricsRegistry &metrics;
    QList<std::pair<QString, HealthCheck>> checks;
    ConnectionGate gate;
    HttpServer http;
};
