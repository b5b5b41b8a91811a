#pragma once

#include "service/collector/SiteCollection.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

// What a fetch may take.
struct FetchLimits {
    int connectMs = 10000;
    int pageMs = 30000;
    qint64 maxBodyBytes = 8 << 20;
    int maxRedirects = 5;
};

// A fetched page, or why there is none.
struct FetchResult {
    FetchedPage page; // url: where the page was found, after redirects
    int status = 0;
    QString error; // empty when the page came
    bool ok() const { return error.isEmpty(); }
};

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

    void fetch(const QUrl &url, std::function<void(FetchResult)> done);

private:
    FetchLimits limits;
    QNetworkAccessManager network;
};
