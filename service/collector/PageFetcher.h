#pragma once

#include "service/collector/SiteCollection.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkReply;

// What a fetch may take.
struct FetchLimits {
    int connectMs = 10000;
    int pageMs = 30000;
    qint64 maxBodyBytes = 8 << 20;
    int maxRedirects = 5;
};

// What a server said identifies its version of a page, sent back to it so
// that an unchanged page costs it a 304 and no body.
struct PageValidators {
    QByteArray etag;
    QByteArray lastModified;
    bool isEmpty() const { return etag.isEmpty() && lastModified.isEmpty(); }
};

// A fetched page, or why there is none.
struct FetchResult {
    FetchedPage page; // url: where the page was found, after redirects
    int status = 0;
    QString error; // empty when the page came
    // The server answered 304 to the validators sent: the page is the one
    // they came with, and there is no body.
    bool notModified = false;
    PageValidators validators; // of the page that came
    QByteArray retryAfter;     // the header, on a failure that had one
    bool ok() const { return error.isEmpty(); }
};

// Aborts a reply not sent within limits.connectMs or not complete within
// limits.pageMs (the message naming `what` did not come), and answers the
// function that cuts it short for another reason. The first reason is kept
// in *why; it stays empty while the reply runs or when the network ended it.
std::function<void(const QString &reason)> armDeadlines(QNetworkReply *reply, const FetchLimits &limits,
                                                        const QString &what, std::shared_ptr<QString> why);

// Fetches list pages over HTTP with Qt Network: gzip, redirects, a
// User-Agent naming the collector, the time-outs and the body cap of
// FetchLimits, and optionally through an HTTP proxy. Runs on the thread
// that made it; each answer comes back through its callback there.
class PageFetcher : public QObject {
    Q_OBJECT
public:
    static const QByteArray kUserAgent;

    explicit PageFetcher(FetchLimits limits = {}, std::optional<QNetworkProxy> proxy = std::nullopt,
                         QObject *parent = nullptr);

    // With validators the request is conditional: a 304 answer is a result
    // marked notModified.
    void fetch(const QUrl &url, std::function<void(FetchResult)> done, const PageValidators &validators = {});

    // Why a reply failed, in the collector's words for the common cases.
    static QString networkErrorOf(QNetworkReply *reply);

private:
    FetchLimits limits;
    QNetworkAccessManager network;
};
