/*
 * Follows a game address hop by hop; each follow is a Run object owned by the follower's `runs`. A
 * Run moves through go, an optional resolve, pace, fetch and read. read then either ends at the
 * current address through endAt or hands the next address to next, which counts the hop and calls
 * go again. Every failure, and the normal end, goes through finish, which answers once and deletes
 * the run. Hops are fetched with Qt's redirects off, so every Location and refresh passes the same
 * policy and pace checks. The `ended` flag guards timers and callbacks that may still fire after
 * finish.
 */
#include "service/collector/RedirectFollower.h"

#include "service/collector/RedirectPage.h"
#include "webproto/WebAddress.h"

#include <QHostInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QTimer>

#include <algorithm>

bool RedirectOutcome::ledElsewhere() const
{
    // Both sides are compared in game-address form: `to` was normalised by endAt, while `from` is
    // stored exactly as asked.
    return ok() && !to.isEmpty() && to != RedirectFollower::normalised(QUrl(from));
}

ForwardRecord forwardRecordOf(const RedirectOutcome &outcome, const QDateTime &when)
{
    ForwardRecord record;
    record.mainUrl = outcome.from;
    record.mainDomain = QUrl(outcome.from).host();
    record.forwardUrl = outcome.to;
    record.forwardDomain = QUrl(outcome.to).host();
    record.updateTime = when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    return record;
}

// One follow: judges each address, resolves and paces it, fetches it and
// reads where it leads, until an address leads nowhere further or something
// stops the follow. Owned by the follower's `runs`; gone when it has
// answered.
class RedirectFollower::Run : public QObject {
public:
    // Parented to `runs`, so a follower destroyed with runs in flight deletes them, and their
    // replies, and a queued answer aimed at the gone follower is dropped.
    Run(RedirectFollower &follower, const QString &from, std::function<void(RedirectOutcome)> done)
        : QObject(&follower.runs), follower(follower), done(std::move(done))
    {
        outcome.from = from;
    }

    ~Run() override
    {
        // A pending lookup is abandoned when the run goes, so its answer never reaches a deleted
        // run.
        if (lookupId >= 0)
            QHostInfo::abortHostLookup(lookupId);
    }

    void start() { go(QUrl(outcome.from)); }

private:
    void go(const QUrl &address);
    void resolve(const QUrl &url);
    void pace(const QUrl &url);
    void fetch(const QUrl &url);
    void read(QNetworkReply *reply, const QUrl &url, const QByteArray &body, bool overCap,
              const QString &cutShort);
    void next(const QUrl &url);
    void endAt(const QUrl &url);
    void finish(const QString &failure);

    RedirectFollower &follower;
    std::function<void(RedirectOutcome)> done;
    RedirectOutcome outcome;
    QSet<QUrl> fetched;
    int redirects = 0;
    int lookupId = -1;
    bool ended = false;
};

void RedirectFollower::Run::go(const QUrl &address)
{
    // Fragments are dropped before any check, so two addresses that differ only in their fragment
    // count as one in `fetched`.
    const QUrl url = address.adjusted(QUrl::RemoveFragment);
    // The first address is judged here too, before anything is asked of it.
    if (const QString refusal = follower.policy.refusalOf(url); !refusal.isEmpty())
        return finish(QStringLiteral("%1: %2").arg(url.toString(), refusal));
    // Exact addresses: "http://a.example" going to "http://a.example/" is
    // one step on, not a loop.
    if (fetched.contains(url))
        return finish(QStringLiteral("%1 was asked for already: the redirects go round").arg(url.toString()));
    // A name that must be resolved is judged again against its addresses before it is paced.
    if (follower.policy.needsResolving(url))
        return resolve(url);
    pace(url);
}

void RedirectFollower::Run::resolve(const QUrl &url)
{
    // The lookup gets the connect deadline. The timer is a child of the run, so it goes with it.
    auto *limit = new QTimer(this);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, this, [this, url, ms = follower.limits.connectMs] {
        // Aborted first, so the lookup's answer cannot arrive after this failure has been
        // answered.
        QHostInfo::abortHostLookup(lookupId);
        lookupId = -1;
        finish(QStringLiteral("%1: no address for %2 within %3 s")
                   .arg(url.toString(), url.host())
                   .arg(ms / 1000.0));
    });
    limit->start(follower.limits.connectMs);
    lookupId = QHostInfo::lookupHost(url.host(), this, [this, url, limit](const QHostInfo &info) {
        lookupId = -1;
        // Deleted as soon as the answer comes, so the timer cannot also fail the run.
        delete limit;
        // A run that has already answered drops the lookup's result.
        if (ended)
            return;
        const QString refusal = follower.policy.refusalOfResolved(url.host(), info.addresses());
        if (!refusal.isEmpty())
            return finish(QStringLiteral("%1: %2").arg(url.toString(), refusal));
        pace(url);
    });
}

void RedirectFollower::Run::pace(const QUrl &url)
{
    // The wait comes from the HostPace shared with everything that holds it; zero or less means
    // fetch at once.
    const qint64 waitMs = follower.pace.reserve(url.host());
    if (waitMs <= 0)
        return fetch(url);
    // The delayed fetch is tied to the run, and `ended` stops it if the run was answered while it
    // waited.
    QTimer::singleShot(waitMs, this, [this, url] {
        if (!ended)
            fetch(url);
    });
    emit follower.heldBack(url, waitMs); // last: a receiver may end the follower
}

void RedirectFollower::Run::fetch(const QUrl &url)
{
    // The address is recorded only now, after it passed the policy, so a refused address appears
    // in neither `fetched` nor hops.
    fetched.insert(url);
    outcome.hops.append(url.toString());

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, PageFetcher::kUserAgent);
    // Each hop is judged and paced here before it is asked for.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    QNetworkReply *reply = follower.network.get(request);
    reply->setParent(this); // a run that goes takes its request with it

    // Why the fetch was cut short by a time-out; empty otherwise.
    auto cutShort = std::make_shared<QString>();
    auto overCap = std::make_shared<bool>(false);
    auto body = std::make_shared<QByteArray>();
    // Only time-outs fill cutShort here. The cap goes through stopReading instead, because a page
    // too large to read is still an answer.
    armDeadlines(reply, follower.limits, QStringLiteral("answer"), cutShort);

    // A page above the cap is not looked into: what came so far is dropped
    // and the reply let go, its status and headers being all that counts.
    const qint64 cap = std::min(follower.limits.maxBodyBytes, kMaxPageBytes);
    const auto stopReading = [reply, overCap, body] {
        // Done once: the flag is set, the partial body dropped and the reply aborted. read then
        // ignores the network error that this abort leaves.
        if (!*overCap) {
            *overCap = true;
            body->clear();
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, cap, stopReading] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > cap &&
            reply->rawHeader("Content-Encoding").isEmpty())
            stopReading();
    });
    connect(reply, &QNetworkReply::readyRead, reply, [reply, body, overCap, cap, stopReading] {
        if (*overCap)
            return;
        // At most one byte past the cap: with 256 KiB held and a 256 KiB cap, this is read(1).
        body->append(reply->read(cap + 1 - body->size()));
        if (body->size() > cap)
            stopReading();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, url, body, overCap, cutShort, cap] {
        reply->deleteLater();
        // After stopReading nothing more is read; otherwise the rest is read and the cap checked
        // one last time.
        if (!*overCap) {
            body->append(reply->read(cap + 1 - body->size()));
            *overCap = body->size() > cap;
        }
        // Nothing is read for a run that has already answered.
        if (!ended)
            read(reply, url, *body, *overCap, *cutShort);
    });
}

void RedirectFollower::Run::read(QNetworkReply *reply, const QUrl &url, const QByteArray &body, bool overCap,
                                 const QString &cutShort)
{
    // Every failure is prefixed with the hop's address, as RedirectOutcome::failure is written.
    const auto fail = [this, &url](const QString &why) {
        finish(QStringLiteral("%1: %2").arg(url.toString(), why));
    };
    // A time-out wins over everything the aborted reply shows afterwards.
    if (!cutShort.isEmpty())
        return fail(cutShort);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
        const QByteArray location = reply->rawHeader("Location").trimmed();
        if (location.isEmpty())
            return fail(QStringLiteral("HTTP %1 without a Location").arg(status));
        return next(url.resolved(QUrl(QString::fromUtf8(location))));
    }
    // Every other status of 300 or above fails, 304 among them.
    if (status >= 300)
        return fail(QStringLiteral("HTTP %1").arg(status));
    // When the body was over the cap, the network error is the abort stopReading caused, so it is
    // ignored and the status and headers still count.
    if (!overCap && reply->error() != QNetworkReply::NoError)
        return fail(PageFetcher::networkErrorOf(reply));
    // This includes 0, a reply that carried no HTTP status.
    if (status < 200)
        return fail(QStringLiteral("HTTP %1 with no page").arg(status));
    // A Refresh header says what a <meta> refresh would, before the page.
    QString link = RedirectPage::refreshUrl(QString::fromLatin1(reply->rawHeader("Refresh")));
    // The body is looked into only when it was read whole. A page over the cap ends the follow
    // where it is, unless its Refresh header leads on.
    if (link.isEmpty() && !overCap)
        link = RedirectPage::linkOf(body, reply->rawHeader("Content-Type")).text;
    if (link.isEmpty())
        return endAt(url);
    const QUrl target = url.resolved(QUrl(link)).adjusted(QUrl::RemoveFragment);
    // A page that refreshes itself stays where it is.
    if (target == url)
        return endAt(url);
    next(target);
}

void RedirectFollower::Run::next(const QUrl &url)
{
    // Counts hops of every kind: with maxRedirects at 5, five hops are followed and the sixth
    // fails.
    if (redirects == follower.limits.maxRedirects)
        return finish(QStringLiteral("more than %1 redirects").arg(follower.limits.maxRedirects));
    ++redirects;
    go(url);
}

void RedirectFollower::Run::endAt(const QUrl &url)
{
    // Stored in game-address form, the same form ledElsewhere compares against.
    outcome.to = normalised(url);
    finish(QString());
}

void RedirectFollower::Run::finish(const QString &failure)
{
    if (ended)
        return;
    // Set first, so any later timer, lookup or reply callback sees the run as answered.
    ended = true;
    outcome.failure = failure;
    // Answered from the event loop: never from inside follow(), nor from a
    // reply's signal the callback could pull the follower from under.
    QMetaObject::invokeMethod(
        &follower, [done = std::move(done), outcome = std::move(outcome)] { done(outcome); },
        Qt::QueuedConnection);
    // The run deletes itself on the event loop, taking its timers and reply with it; its outcome
    // has already moved into the queued call.
    deleteLater();
}

// The policy is told only whether a proxy is used. The HostPace is held by reference, so it must
// outlive the follower.
RedirectFollower::RedirectFollower(HostPace &pace, bool allowPrivateTargets,
                                   std::optional<QNetworkProxy> proxy, FetchLimits limits, QObject *parent)
    : QObject(parent), pace(pace), policy(allowPrivateTargets, proxy.has_value()), limits(limits)
{
    network.setProxy(proxy.value_or(QNetworkProxy(QNetworkProxy::NoProxy)));
}

// The run parents itself to `runs` and is held nowhere else; it is reached again only through its
// timers, lookups and reply signals.
void RedirectFollower::follow(const QString &gameWeb, std::function<void(RedirectOutcome)> done)
{
    (new Run(*this, gameWeb, std::move(done)))->start();
}

QString RedirectFollower::normalised(const QUrl &url)
{
    // Resolved against an empty base, so the URL is taken as it stands.
    return WebAddress::gameAddress(url.toString(), QUrl());
}
