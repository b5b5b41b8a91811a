#pragma once

#include "service/collector/HostPace.h"
#include "service/collector/PageFetcher.h"
#include "service/collector/TargetPolicy.h"
#include "service/store/ServiceRecords.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// Where one game address finally led.
struct RedirectOutcome {
    QString from;     // the address asked
    QString to;       // where it ended, normalised as game addresses are; empty when it failed
    QStringList hops; // every address asked for, in order, `from` first; a refused one is not
    QString failure;  // why the follow stopped short ("ADDRESS: reason"); empty when it ended normally

    bool ok() const { return failure.isEmpty(); }
    // Ended normally at another address than the one asked.
    bool ledElsewhere() const;
};

// The forward record of an outcome that led elsewhere, stamped with `when`
// as the store's update times are written ("yyyy-MM-dd hh:mm:ss").
ForwardRecord forwardRecordOf(const RedirectOutcome &outcome, const QDateTime &when);

// Follows a game address to where it finally leads: HTTP redirects (3xx with
// a Location, resolved against the address that gave it), a Refresh header
// or a page's <meta http-equiv="refresh"> with a URL, and a small inline
// script that sets the location (see RedirectPage). At most
// `limits.maxRedirects` hops of any kind; the time-outs are `limits`' as
// well, and a page body is looked into only up to kMaxPageBytes, or
// limits.maxBodyBytes when that is less (a larger page is where the address
// leads). A page that forwards to itself ends there; an HTTP redirect to an
// address already fetched is a loop.
//
// Every address, the first included, has to pass the TargetPolicy (and, when
// its name has to be resolved, pass with what it resolves to) before
// anything is asked of it: a refused address, a Location that is not
// http(s) among them, ends the follow with the refusal as its failure.
// Requests to one host are spaced by the HostPace, waiting on a timer.
//
// Any number of follows may run at once. Each answer comes back through its
// callback on the follower's thread, never from inside follow(); a follower
// destroyed first calls none of them.
class RedirectFollower : public QObject {
    Q_OBJECT
public:
    // What the pace of a follower's hosts is made with outside tests: game
    // sites are asked a few times a minute at most.
    static constexpr int kRequestsPerHostPerMinute = 6;
    static constexpr qint64 kMaxPageBytes = 256 << 10;

    RedirectFollower(HostPace &pace, bool allowPrivateTargets,
                     std::optional<QNetworkProxy> proxy = std::nullopt, FetchLimits limits = {},
                     QObject *parent = nullptr);

    void follow(const QString &gameWeb, std::function<void(RedirectOutcome)> done);

    // The game-address form of a URL (see WebAddress::gameAddress).
    static QString normalised(const QUrl &url);

signals:
    // A request to `url` waits `waitMs` for its host's pace.
    void heldBack(const QUrl &url, qint64 waitMs);

private:
    class Run;

    HostPace &pace;
    TargetPolicy policy;
    FetchLimits limits;
    QNetworkAccessManager network;
    // Declared after the network: the runs, and the replies they own, go
    // before it does.
    QObject runs;
};
