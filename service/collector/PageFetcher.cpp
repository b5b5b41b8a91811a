/*
 * Fetches one list page per call and turns the reply into a FetchResult. fetch sends a GET,
 * conditional when validators are given, and arms two deadlines through armDeadlines. It reads the
 * body in pieces up to the cap, and on finished sorts the outcome into one of three results: a 304
 * to a conditional request, a failure with its reason and Retry-After, or a page with its
 * Content-Type, body and new validators. The first reason a fetch was cut short is kept in a
 * string the lambdas share, and it wins over whatever the network reports after the abort.
 */
#include "service/collector/PageFetcher.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

const QByteArray PageFetcher::kUserAgent = "kestrel-collector/0.1 (publishing-site list reader)";

QString PageFetcher::networkErrorOf(QNetworkReply *reply)
{
    // The common errors get short wording; any other falls back to Qt's own error string.
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("connection refused");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("host not found");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("the server closed the connection");
    case QNetworkReply::TooManyRedirectsError:
        return QStringLiteral("too many redirects");
    case QNetworkReply::ProxyConnectionRefusedError:
        return QStringLiteral("the proxy refused the connection");
    default:
        return reply->errorString();
    }
}

namespace {

// Why a finished reply gave no page; empty when it gave one.
QString failureOf(QNetworkReply *reply, int status, const QString &cutShort)
{
    // The order matters. A cut-short reason wins over the error its own abort produced, and a
    // status of 400 or more is named before any network error the reply also carries.
    if (!cutShort.isEmpty())
        return cutShort;
    if (status >= 400)
        return QStringLiteral("HTTP %1").arg(status);
    if (reply->error() != QNetworkReply::NoError)
        return PageFetcher::networkErrorOf(reply);
    // Reached by a reply with no error whose status lies outside 200–299. For example, a 304 to an
    // unconditional request gives "HTTP 304 with no page".
    if (status < 200 || status >= 300)
        return QStringLiteral("HTTP %1 with no page").arg(status);
    return {};
}

} // namespace

std::function<void(const QString &)> armDeadlines(QNetworkReply *reply, const FetchLimits &limits,
                                                  const QString &what, std::shared_ptr<QString> why)
{
    // Only the first reason is kept, and only the first call aborts; later deadlines or cap hits
    // find *why set and do nothing.
    const auto cut = [reply, why](const QString &reason) {
        if (why->isEmpty()) {
            *why = reason;
            reply->abort();
        }
    };
    // Both timers are children of the reply, so they are deleted along with it.
    auto *connectTimer = new QTimer(reply);
    connectTimer->setSingleShot(true);
    QObject::connect(connectTimer, &QTimer::timeout, reply, [cut, ms = limits.connectMs] {
        cut(QStringLiteral("no connection within %1 s").arg(ms / 1000.0));
    });
    // The connect deadline stops once the request has gone out. After that only the whole-page
    // deadline runs, counted from the start; for example, 30000 ms reads as "30 s".
    QObject::connect(reply, &QNetworkReply::requestSent, connectTimer, &QTimer::stop);
    connectTimer->start(limits.connectMs);
    auto *wholeTimer = new QTimer(reply);
    wholeTimer->setSingleShot(true);
    QObject::connect(wholeTimer, &QTimer::timeout, reply, [cut, what, ms = limits.pageMs] {
        cut(QStringLiteral("no complete %1 within %2 s").arg(what).arg(ms / 1000.0));
    });
    wholeTimer->start(limits.pageMs);
    return cut;
}

PageFetcher::PageFetcher(FetchLimits limits, std::optional<QNetworkProxy> proxy, QObject *parent)
    : QObject(parent), limits(limits)
{
    // With no proxy given, the manager is explicitly set to none, so no application-wide proxy
    // applies.
    network.setProxy(proxy.value_or(QNetworkProxy(QNetworkProxy::NoProxy)));
    // Qt follows redirects itself, but not from https to http.
    network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

void PageFetcher::fetch(const QUrl &url, std::function<void(FetchResult)> done,
                        const PageValidators &validators)
{
    QNetworkRequest request(url);
    if (!validators.etag.isEmpty())
        request.setRawHeader("If-None-Match", validators.etag);
    if (!validators.lastModified.isEmpty())
        request.setRawHeader("If-Modified-Since", validators.lastModified);
    // A 304 counts as unchanged only when a validator was actually sent; otherwise failureOf
    // reports it.
    const bool conditional = !validators.isEmpty();
    request.setHeader(QNetworkRequest::UserAgentHeader, kUserAgent);
    request.setMaximumRedirectsAllowed(limits.maxRedirects);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    QNetworkReply *reply = network.get(request);

    // Why the fetch was cut short by us; empty while it runs or when the
    // network ended it.
    auto cutShort = std::make_shared<QString>();
    auto body = std::make_shared<QByteArray>();
    const auto cut = armDeadlines(reply, limits, QStringLiteral("page"), cutShort);

    const qint64 cap = limits.maxBodyBytes;
    const QString overCap = QStringLiteral("the body is larger than %1 bytes").arg(cap);
    // A declared Content-Length above the cap aborts before any body is read. A compressed body's
    // length says nothing of its decoded size, so in that case the count in readyRead decides.
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, cut, cap, overCap] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > cap &&
            reply->rawHeader("Content-Encoding").isEmpty())
            cut(overCap);
    });
    connect(reply, &QNetworkReply::readyRead, reply, [reply, body, cut, cap, overCap] {
        // Reads at most one byte past the cap, enough to tell the cap was exceeded without holding
        // more: with 8 MiB already held and an 8 MiB cap, this is read(1).
        body->append(reply->read(cap + 1 - body->size()));
        if (body->size() > cap)
            cut(overCap);
    });
    connect(reply, &QNetworkReply::finished, this,
            [reply, body, cutShort, cap, overCap, conditional, done = std::move(done)] {
                // Deleted later, since the reply is still emitting finished.
                reply->deleteLater();
                // Takes what remains after the last readyRead, under the same one-past-the-cap
                // bound.
                body->append(reply->read(cap + 1 - body->size()));
                if (cutShort->isEmpty() && body->size() > cap)
                    *cutShort = overCap;
                FetchResult result;
                result.page.url = reply->url();
                result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                // A 304 that came after the fetch was cut short is not taken as unchanged.
                result.notModified = conditional && result.status == 304 && cutShort->isEmpty();
                if (!result.notModified)
                    result.error = failureOf(reply, result.status, *cutShort);
                if (!result.ok()) {
                    // Retry-After is kept raw; it is empty when the server sent none.
                    result.retryAfter = reply->rawHeader("Retry-After");
                } else if (!result.notModified) {
                    result.page.contentType = reply->rawHeader("Content-Type");
                    result.page.body = std::move(*body);
                    // On a 304 no body, Content-Type or validators are filled in.
                    result.validators = {reply->rawHeader("ETag"), reply->rawHeader("Last-Modified")};
                }
                done(std::move(result));
            });
}
