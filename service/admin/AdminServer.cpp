#include "service/admin/AdminServer.h"

#include "base/Version.h"
#include "service/Metrics.h"
#include "service/store/Database.h"

#include <QSqlDatabase>

namespace {

HttpReply textReply(int status, const QByteArray &body)
{
    HttpReply reply;
    reply.status = status;
    reply.contentType = "text/plain; charset=utf-8";
    reply.body = body;
    return reply;
}

} // namespace

AdminServer::AdminServer(MetricsRegistry &registry, const ServiceLimits &limits, QObject *parent)
    : QObject(parent), metrics(registry), gate(kMaxConnections, kMaxConnections),
      http([this](const HttpRequest &request, HttpServer::Respond respond) { respond(reply(request)); }, gate,
           limits, QStringLiteral("admin"))
{
    http.setLogReplies(false);
    registry
        .gauge(QStringLiteral("kestrel_build_info"),
               QStringLiteral("The program's version, in its label; always 1."),
               {{QStringLiteral("version"), QLatin1String(base::kVersion)}})
        .set(1);
}

AdminServer::~AdminServer() = default;

void AdminServer::addHealthCheck(const QString &part, HealthCheck check)
{
    checks.append({part, std::move(check)});
}

AdminServer::HealthCheck AdminServer::databaseCheck(const Database &db)
{
    return [&db]() -> QString {
        // A broken server connection is opened again here when it is due.
        if (!db.handle().isOpen()) {
            return db.connectionLost()
                       ? QStringLiteral("the server cannot be reached: %1").arg(db.errorString())
                       : QStringLiteral("not open");
        }
        const StoreResult<> answered = db.exec(QStringLiteral("SELECT 1"));
        return answered.isFound() ? QString() : answered.error();
    };
}

bool AdminServer::listen(const QHostAddress &address, quint16 port)
{
    return http.listen(address, port);
}

HttpReply AdminServer::reply(const HttpRequest &request) const
{
    if (request.path == "/healthz")
        return health();
    if (request.path == "/metrics") {
        HttpReply reply = textReply(200, metrics.render());
        reply.contentType = MetricsRegistry::kContentType;
        return reply;
    }
    return textReply(404, "not found: try /healthz or /metrics\n");
}

HttpReply AdminServer::health() const
{
    QByteArray reasons;
    for (const auto &[part, check] : checks) {
        const QString why = check();
        if (!why.isEmpty())
            reasons += (part + QStringLiteral(": ") + why.simplified()).toUtf8() + '\n';
    }
    return reasons.isEmpty() ? textReply(200, "ok\n") : textReply(503, reasons);
}
