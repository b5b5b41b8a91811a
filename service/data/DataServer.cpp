/*
 * Serves the data protocol over the connections its listener admits. Each frame goes through
 * handleFrame, which checks the body and the login, then dispatches to a login, the catalogue or
 * one of three paged searches. Password checks and searches that miss the ad cache run through
 * runOffLoop on the search pool while the connection holds its input; the answer is posted back to
 * this thread and timed when metrics are attached. The notify methods push ads-change frames to
 * the logged-in connections of the users concerned, reading each shared address once per round.
 */
#include "service/data/DataServer.h"

#include "base/ThreadHandoff.h"
#include "net/MsgHeader.h"
#include "service/Metrics.h"
#include "service/ServiceLog.h"
#include "service/data/DataConnection.h"
#include "service/data/DataMessages.h"
#include "service/guard/LoginThrottle.h"
#include "service/search/AdKey.h"
#include "service/search/AdReader.h"
#include "service/search/SearchPool.h"
#include "service/store/AccountStore.h"
#include "service/store/PasswordHash.h"

#include <QDate>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpSocket>

#include <array>

using namespace DataMessages;

// Indexed by enum values, so the initializer order in countInto must follow SearchKind and Push.
// Left null until countInto runs, and nothing is counted until then.
struct DataServer::Counts {
    std::array<MetricHistogram *, 3> searches;    // by SearchKind
    std::array<MetricCounter *, 4> notifications; // by Push
};

DataServer::DataServer(AccountStore &accountStore, AdReader &adReader, ConnectionGate &gate,
                       LoginThrottle &throttle, const ServiceLimits &serviceLimits, QObject *parent)
    : QObject(parent), accounts(accountStore), ads(adReader), throttle(throttle), limits(serviceLimits),
      // A refused client sees the connection closed at once.
      listener(QStringLiteral("data"), gate, QByteArray(),
               [this](QTcpSocket *socket, ConnectionGate::Ticket ticket) {
                   onAdmitted(socket, std::move(ticket));
               })
{
}

DataServer::~DataServer()
{
    // Connections are children; they must not call back into a half-destroyed server.
    const QList<DataConnection *> open = connections;
    connections.clear();
    qDeleteAll(open);
}

bool DataServer::listen(const QHostAddress &address, quint16 port)
{
    return listener.listen(address, port);
}

// A handshake that stalls counts against the request deadline; the login
// deadline begins once it is done. A client that speaks in clear is closed:
// the greeting it waits for would not reach it through a TLS port anyway.
void DataServer::encryptWith(const TlsIdentity &identity)
{
    listener.encryptWith(identity, limits.requestDeadlineMs, QByteArray());
}

bool DataServer::listenTls(const QHostAddress &address, quint16 port, const TlsIdentity &identity,
                           QString *error)
{
    // Success is judged only by the twin not being null.
    tlsListener = listener.tlsTwin(QStringLiteral("data tls"), address, port, identity,
                                   limits.requestDeadlineMs, QByteArray(), error);
    return tlsListener != nullptr;
}

void DataServer::countInto(MetricsRegistry &registry)
{
    // Calling this again replaces the login counts and the search and notification handles.
    logins = LoginCounts(registry, QStringLiteral("data"));
    auto search = [&](const char *kind) {
        return &registry.histogram(
            QStringLiteral("kestrel_search_duration_seconds"),
            QStringLiteral("Searches of the data server, from the request to its answer, by kind."),
            MetricsRegistry::latencyBounds(), {{QStringLiteral("kind"), QLatin1String(kind)}});
    };
    auto push = [&](const char *reason) {
        return &registry.counter(
            QStringLiteral("kestrel_notifications_total"),
            QStringLiteral("Ad-change notifications (type 11) sent to data connections, by "
                           "reason: ads changed, a user's addresses changed, a resync after "
                           "missed changes, the list after a login."),
            {{QStringLiteral("reason"), QLatin1String(reason)}});
    };
    counts =
        std::make_unique<Counts>(Counts{{search("ads"), search("redirects"), search("history")},
                                        {push("ads"), push("addresses"), push("resync"), push("login")}});
}

DataServer::Answer DataServer::timed(SearchKind kind, const QElapsedTimer &started, Answer answer)
{
    if (!counts)
        return answer;
    MetricHistogram *histogram = counts->searches[size_t(kind)];
    // The histogram is observed after the answer runs, so the time spans from the request to the
    // sent answer. started is copied into the closure.
    return [histogram, started, answer = std::move(answer)](DataConnection &c) {
        answer(c);
        histogram->observe(double(started.nsecsElapsed()) / 1e9);
    };
}

void DataServer::runOffLoop(DataConnection &c, std::function<Answer(AdReader &)> work)
{
    // Without a pool, the work and its answer run now on the loop, and input is not held.
    if (!searchPool) {
        work(ads)(c);
        return;
    }
    // Input stays held until the answer is sent, so the next request waits and answers keep the
    // order of their requests.
    c.holdInput();
    QPointer<DataConnection> target(&c);
    searchPool->run([this, target, work = std::move(work)](AdReader &reader) {
        Answer answer = work(reader);
        base::postQueued(this, [target, answer = std::move(answer)] {
            // A connection deleted or closing in the meantime gets nothing, and its input stays
            // held.
            if (!target || target->closing())
                return;
            answer(*target);
            target->resumeInput();
        });
    });
}

void DataServer::close()
{
    listener.close();
    if (tlsListener)
        tlsListener->close();
    // Iterates a copy because closeWith ends in forget(), which removes from connections.
    for (DataConnection *c : QList<DataConnection *>(connections))
        c->closeWith(QStringLiteral("service stopping"));
}

void DataServer::onAdmitted(QTcpSocket *socket, ConnectionGate::Ticket ticket)
{
    // Disables Nagle's delay so small answer frames go out at once.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    auto *connection = new DataConnection(*this, socket, std::move(ticket), nextId++);
    connections.append(connection);
    connection->log(QStringLiteral("connected"));
    MsgConnected greeting;
    // The greeting's seed lies in 0 to 2^30 - 1.
    greeting.body.set_randomseed(int32_t(QRandomGenerator::global()->bounded(1 << 30)));
    connection->send(greeting);
}

// Called by a finishing connection; notifications and close() look only at this list.
void DataServer::forget(DataConnection *connection)
{
    connections.removeOne(connection);
}

namespace {

// The ads each monitored address shows, read once per notification however
// many of the users told share the address.
class AddressAds {
public:
    AddressAds(const AdReader &ads) : ads(ads), today(QDate::currentDate()) {}

    const StoreResult<QList<AdRecord>> &of(const MonitoredAddress &address)
    {
        // Two users watching the same url, publishing and jinminhou share one key, so
        // adsForAddress runs once for both. A failed read is kept too, and every later user of
        // that address in the round sees the same failure.
        const QString key = address.url + QLatin1Char('\n') + address.publishing + QLatin1Char('\n') +
                            QString::number(address.jinminhou);
        auto found = read.find(key);
        if (found == read.end())
            found = read.emplace(key, ads.adsForAddress(address, today));
        return *found;
    }

private:
    const AdReader &ads;
    // Fixed at construction, so all reads of one round use the same date.
    const QDate today;
    QHash<QString, StoreResult<QList<AdRecord>>> read;
};

// The notification for a user with these addresses; empty when the ads of one
// cannot be read.
QByteArray changeFrame(const QString &user, const QStringList &changedUrls,
                       const QList<MonitoredAddress> &addresses, AddressAds &adsOf)
{
    MsgUserAdsChangeNtf ntf;
    // The changed urls travel joined by ';'. An empty list leaves ext empty, and sendChange logs
    // it as all.
    ntf.body.set_ext(utf8(changedUrls.join(QLatin1Char(';'))));
    // The client refuses frames above its receive buffer (and would then
    // reconnect for ever), so a list that would not fit is cut short.
    const size_t budget = size_t(kMaxFrameLength - kFrameHeaderSize) - ntf.body.ByteSizeLong() - 16;
    size_t used = 0;
    int dropped = 0;
    for (const MonitoredAddress &address : addresses) {
        const StoreResult<QList<AdRecord>> &ads = adsOf.of(address);
        if (!ads.isFound()) {
            ServiceLog::line(
                QStringLiteral("data: no notification for %1: %2").arg(ServiceLog::value(user), ads.error()));
            // One unreadable address withholds the whole notification; DataConnection::sendFrame
            // then skips the empty frame.
            return {};
        }
        for (const AdRecord &ad : *ads) {
            Proto::OneAdInfo info;
            fillAd(&info, address.url, ad);
            const size_t size = info.ByteSizeLong() + 6; // tag and length prefix
            if (used + size > budget) {
                // Later, smaller ads may still fit. With 40 bytes left, an ad counted at 60 is
                // dropped and a later one counted at 30 is added.
                ++dropped;
                continue;
            }
            used += size;
            *ntf.body.add_adslist() = std::move(info);
        }
    }
    if (dropped > 0)
        ServiceLog::line(QStringLiteral("data: %1 ads of %2 left out of a notification too large for a frame")
                             .arg(dropped)
                             .arg(ServiceLog::value(user)));
    return encodeFrame(ntf);
}

} // namespace

QByteArray DataServer::adsChangeFrame(const QString &user, const QStringList &changedUrls) const
{
    const StoreResult<AccountRecord> account = accounts.account(user);
    // An unknown user gets an empty frame without a log line.
    if (!account.isFound())
        return {};
    const StoreResult<QList<MonitoredAddress>> addresses = accounts.addresses(account->id);
    if (!addresses.isFound()) {
        ServiceLog::line(QStringLiteral("data: no notification for %1: %2")
                             .arg(ServiceLog::value(user), addresses.error()));
        return {};
    }
    AddressAds adsOf(ads);
    return changeFrame(user, changedUrls, *addresses, adsOf);
}

QHash<QString, QList<DataConnection *>> DataServer::connectionsByUser() const
{
    QHash<QString, QList<DataConnection *>> byUser;
    for (DataConnection *c : connections) {
        // Only logged-in connections that are not closing count; a user with several connections
        // gets each of them.
        if (!c->user().isEmpty() && !c->closing())
            byUser[c->user()].append(c);
    }
    return byUser;
}

void DataServer::sendChange(const QList<DataConnection *> &to, const QString &user,
                            const QStringList &changedUrls, const QByteArray &frame, Push reason)
{
    const QString what =
        ServiceLog::value(changedUrls.isEmpty() ? QStringLiteral("all") : changedUrls.join(QLatin1Char(';')));
    for (DataConnection *c : to) {
        // Each connection logs the push even when the frame is empty, but only a built frame is
        // counted.
        c->log(QStringLiteral("ads change -> %1 (%2)").arg(ServiceLog::value(user), what));
        c->sendFrame(frame);
        if (counts && !frame.isEmpty())
            counts->notifications[size_t(reason)]->add();
    }
}

void DataServer::notifyUser(const QString &user, const QStringList &changedUrls)
{
    // Nothing is read from the store for a user with no connection.
    const QList<DataConnection *> to = connectionsByUser().value(user);
    if (!to.isEmpty())
        sendChange(to, user, changedUrls, adsChangeFrame(user, changedUrls), Push::Addresses);
}

void DataServer::notifyGameWebs(const QStringList &gameWebs)
{
    const QHash<QString, QList<DataConnection *>> online = connectionsByUser();
    // Returns before the watchers query when no one is online or nothing changed.
    if (online.isEmpty() || gameWebs.isEmpty())
        return;
    StoreResult<AccountStore::Watchers> watchers = accounts.watchers(gameWebs);
    if (!watchers.isFound()) {
        // Nobody is told rather than some: their next change or reconnect
        // brings them the complete list.
        ServiceLog::line(QStringLiteral("data: watchers of %1 addresses not told: %2")
                             .arg(gameWebs.size())
                             .arg(watchers.error()));
        return;
    }
    QList<std::pair<QString, QStringList>> told;
    for (auto &[user, urls] : *watchers) {
        // Offline watchers are dropped; urls are moved because the watchers result is not used
        // afterwards.
        if (online.contains(user))
            told.append({user, std::move(urls)});
    }
    sendChanges(online, told, Push::Ads);
}

void DataServer::notifyEveryone()
{
    const QHash<QString, QList<DataConnection *>> online = connectionsByUser();
    QList<std::pair<QString, QStringList>> told;
    // Each online user is told with an empty url list, which leaves ext empty and is logged as
    // all.
    for (auto it = online.cbegin(); it != online.cend(); ++it)
        told.append({it.key(), QStringList()});
    sendChanges(online, told, Push::Resync);
}

void DataServer::sendChanges(const QHash<QString, QList<DataConnection *>> &online,
                             const QList<std::pair<QString, QStringList>> &told, Push reason)
{
    if (told.isEmpty())
        return;
    QStringList users;
    for (const auto &[user, urls] : told)
        users.append(user);
    // A thousand watchers of one address cost two reads of the database,
    // not three per watcher.
    const StoreResult<QHash<QString, QList<MonitoredAddress>>> lists = accounts.addressesOf(users);
    AddressAds adsOf(ads);
    for (const auto &[user, urls] : told) {
        // If the batch read of addresses fails, each user falls back to adsChangeFrame with its
        // own account and address reads. AddressAds is shared either way.
        const QByteArray frame =
            lists.isFound() ? changeFrame(user, urls, lists->value(user), adsOf) : adsChangeFrame(user, urls);
        sendChange(online.value(user), user, urls, frame, reason);
    }
}

namespace {

// Requests other than the login and the heartbeat are answered only for a
// logged-in connection.
bool loggedIn(DataConnection &c, int type)
{
    // A request before login is logged and ignored; the connection stays open.
    if (!c.user().isEmpty())
        return true;
    c.log(QStringLiteral("type %1 before login ignored").arg(type));
    return false;
}

template <class Req> bool readBody(DataConnection &c, Req &req, const char *frame, int length)
{
    // Partial parsing accepts a body with required fields missing; only bytes that do not parse
    // close the connection.
    if (parseBody(req, frame, length))
        return true;
    c.closeWith(QStringLiteral("unparsable body of type %1").arg(Req::kType));
    return false;
}

template <class Req> bool readRequest(DataConnection &c, Req &req, const char *frame, int length)
{
    // The body is parsed first, so a malformed request closes even a connection that is not logged
    // in.
    return readBody(c, req, frame, length) && loggedIn(c, Req::kType);
}

// A search whose statement failed is logged as such (the store has logged
// the cause); the client, which has no error field, sees an empty page.
template <class Page>
const Page &loggedSearch(DataConnection &c, const char *what, const QString &key, int index,
                         const StoreResult<Page> &result, qsizetype (*rows)(const Page &))
{
    // A failed search hands back this shared default page, so the answer shows no rows and the
    // default total.
    static const Page empty;
    if (!result.isFound()) {
        c.log(QStringLiteral("search %1 \"%2\" page %3 failed")
                  .arg(QLatin1String(what), ServiceLog::value(key))
                  .arg(index));
        return empty;
    }
    c.log(QStringLiteral("search %1 \"%2\" page %3 -> %4 of %5")
              .arg(QLatin1String(what), ServiceLog::value(key))
              .arg(index)
              .arg(rows(*result))
              .arg(result->total));
    return *result;
}

} // namespace

void DataServer::handleFrame(DataConnection &c, const char *frame, int length)
{
    // The type is read from bytes 4 to 7 of the frame header.
    const int32_t type = readLe32(frame + 4);
    switch (type) {
    case kMsgAllHeartBeatNtf: {
        MsgAllHeartBeatNtf beat;
        // A heartbeat is checked only for a readable body; for a logged-in connection, its arrival
        // already restarted the idle timer in DataConnection::handle.
        readBody(c, beat, frame, length);
        return;
    }
    case kMsgUserLoginReq: {
        MsgUserLoginReq req;
        // The login is the one request not gated by loggedIn.
        if (readBody(c, req, frame, length))
            logIn(c, req);
        return;
    }
    case kMsgGetAdvertisingWebInfoReq:
        // This request's body is not parsed.
        if (loggedIn(c, type))
            sendCatalogue(c);
        return;
    case kMsgUserSearchAdsReq: {
        MsgUserSearchAdsReq req;
        if (readRequest(c, req, frame, length))
            searchAds(c, req);
        return;
    }
    case kMsgUserSearchForwardReq: {
        MsgUserSearchForwardReq req;
        if (readRequest(c, req, frame, length))
            searchForwards(c, req);
        return;
    }
    case kMsgUserSearchHisReq: {
        MsgUserSearchHisReq req;
        if (readRequest(c, req, frame, length))
            searchHistory(c, req);
        return;
    }
    default:
        // Unknown types are logged, not fatal.
        c.log(QStringLiteral("frame of type %1 ignored").arg(type));
        return;
    }
}

void DataServer::logIn(DataConnection &c, const MsgUserLoginReq &req)
{
    const QString user = fromUtf8(req.body.username());
    const QString password = fromUtf8(req.body.password());
    // The throttle is asked before any store read. A held-back login or an empty name reads no
    // account and checks no password, ending as HeldBack or Refused respectively.
    const bool allowed = throttle.allows(user, c.address());
    // The stored hash is read here; checking it costs tens of milliseconds
    // and runs beside the event loop, so a crowd logging in at once (say
    // after a restart) delays nobody else.
    const bool check = allowed && !user.isEmpty();
    const StoreResult<AccountRecord> account =
        check ? accounts.account(user) : StoreResult<AccountRecord>::missing();
    // A store that cannot be read is answered at once, without going off the loop.
    if (account.isFailed()) {
        finishLogIn(c, user, LoginOutcome::StoreFailed);
        return;
    }
    const QString stored = account.isFound() ? account->password : QString();
    const PasswordHash hash = accounts.passwordHash();
    // The AdReader passed in is unused; the pool serves only to keep the password check off the
    // loop.
    runOffLoop(c, [this, user, password, allowed, check, stored, hash](AdReader &) -> Answer {
        const bool ok = check && AccountStore::passwordMatches(stored, password, hash);
        // With allowed true, a wrong password or an empty name gives Refused; with allowed false,
        // the result is HeldBack whatever the password.
        const LoginOutcome outcome = ok        ? LoginOutcome::Accepted
                                     : allowed ? LoginOutcome::Refused
                                               : LoginOutcome::HeldBack;
        return [this, user, outcome](DataConnection &c) { finishLogIn(c, user, outcome); };
    });
}

void DataServer::finishLogIn(DataConnection &c, const QString &user, LoginOutcome outcome)
{
    const bool ok = outcome == LoginOutcome::Accepted;
    // This table and the two below are indexed by int(outcome), so their order must follow
    // LoginOutcome: accepted, refused, held back, store failed.
    static const LoginCounts::Outcome kCounted[] = {LoginCounts::Outcome::Ok, LoginCounts::Outcome::Wrong,
                                                    LoginCounts::Outcome::Throttled,
                                                    LoginCounts::Outcome::Busy};
    logins.count(kCounted[int(outcome)]);
    // Only a refused login counts as a failure for the throttle; held-back logins and store
    // failures do not.
    if (ok)
        throttle.succeeded(user);
    else if (outcome == LoginOutcome::Refused)
        throttle.failed(user, c.address());
    MsgUserLoginAck ack;
    ack.body.set_code(ok ? 0 : 1);
    static const QString kInfo[] = {QStringLiteral("登录成功"), QStringLiteral("用户名或密码错误"),
                                    QStringLiteral("登录失败次数过多，请稍后再试"),
                                    QStringLiteral("服务器繁忙，请稍后再试")};
    static const QString kLogged[] = {QStringLiteral("accepted"), QStringLiteral("refused"),
                                      QStringLiteral("held back"),
                                      QStringLiteral("not checked: the database cannot be read")};
    // The client sees only code 0 or 1 and the text chosen by the outcome.
    ack.body.set_info(utf8(kInfo[int(outcome)]));
    // A failed login on a logged-in connection logs it out, since setUser with an empty name
    // restores the login deadline and the small frame limit.
    c.setUser(ok ? user : QString());
    c.log(QStringLiteral("login %1 %2").arg(ServiceLog::value(user), kLogged[int(outcome)]));
    c.send(ack);
    // After the ack, a logged-in client is sent its ads list straight away.
    if (ok) {
        const QByteArray frame = adsChangeFrame(user, {});
        c.sendFrame(frame);
        if (counts && !frame.isEmpty())
            counts->notifications[size_t(Push::Login)]->add();
    }
}

void DataServer::sendCatalogue(DataConnection &c)
{
    // A catalogue that cannot be read is not sent as an empty one: the client
    // keeps the one it has.
    const StoreResult<QList<SiteRecord>> sites = ads.catalogue();
    if (sites.isFound()) {
        MsgGetAdvertisingWebInfoNtf ntf;
        for (const SiteRecord &s : *sites)
            fillSite(ntf.body.add_weblist(), s);
        ntf.body.set_ext(std::string());
        c.log(QStringLiteral("catalogue -> %1 sites").arg(ntf.body.weblist_size()));
        c.send(ntf);
    } else {
        c.log(QStringLiteral("catalogue failed"));
    }
    // The ack goes out with code 0 whether or not the catalogue was read.
    MsgGetAdvertisingWebInfoAck ack;
    ack.body.add_code(0);
    c.send(ack);
}

namespace {

// Row counters passed to loggedSearch.
qsizetype adRows(const AdPage &page)
{
    return page.ads.size();
}

template <class Page> qsizetype pageRows(const Page &page)
{
    return page.rows.size();
}

QByteArray adsFrame(const AdPage &page)
{
    // The frame is built by the callback handed to the page's answer holder; seachtype 1 marks the
    // last page.
    return page.answer->get([&page] {
        MsgUserSearchAdsAck ack;
        for (const AdRecord &ad : page.ads)
            fillAd(ack.body.add_adslist(), ad.gameWeb, ad);
        for (const SiteTimeCount &count : page.counts)
            fillAdCount(ack.body.add_adslistcount(), count);
        ack.body.set_ext(std::string());
        ack.body.set_seachtype(page.last ? 1 : 0);
        ack.body.set_count(page.total);
        return encodeFrame(ack);
    });
}

// The answer is encoded where the page was found, on a search thread for a
// page searched there; a page from the cache was mostly encoded before.
DataServer::Answer adsAnswer(const QString &key, int index, const StoreResult<AdPage> &result)
{
    // A failed search is encoded as a default page, so the client gets an empty list.
    const QByteArray frame = adsFrame(result.isFound() ? *result : AdPage());
    return [key, index, result, frame](DataConnection &c) {
        loggedSearch(c, "ads", key, index, result, adRows);
        c.sendFrame(frame);
    };
}

} // namespace

void DataServer::searchAds(DataConnection &c, const MsgUserSearchAdsReq &req)
{
    QElapsedTimer started;
    started.start();
    const QString key = fromUtf8(req.body.key());
    const int index = req.body.index();
    const AdQuery query = AdQuery::parse(key, fromUtf8(req.body.adweb()), QDate::currentDate(),
                                         limits.keyTerms, limits.keyChars);
    // A key over keyTerms or keyChars is cut, not refused.
    if (query.cut)
        c.log(QStringLiteral("search key of %1 characters cut to the limits").arg(key.size()));
    // A page the cache holds costs nothing: answered here and now.
    if (const std::optional<AdPage> cached = ads.cachedAds(query, index)) {
        // A cached page is answered without holding input, yet it is still timed.
        timed(SearchKind::Ads, started, adsAnswer(key, index, *cached))(c);
        return;
    }
    runOffLoop(c, [this, started, key, index, query](AdReader &reader) {
        return timed(SearchKind::Ads, started, adsAnswer(key, index, reader.searchAds(query, index)));
    });
}

namespace {

// The redirect and the history search: a cleaned key, one page of rows run
// off the loop, and an answer that says how many rows there are in all.
// `search` reads the page; `fill` puts its rows and the request's echo into
// the answer.
template <class Ack, class Page, class Search, class Fill>
DataServer::Answer keyPageAnswer(const char *what, const QString &key, int index, AdReader &reader,
                                 Search search, Fill fill)
{
    // The search runs on the thread that runOffLoop runs this on. The returned answer runs on the
    // loop and fills an empty page when the search failed.
    const StoreResult<Page> result = search(reader);
    return [what, key, index, result, fill](DataConnection &c) {
        const Page &page = loggedSearch(c, what, key, index, result, pageRows<Page>);
        Ack ack;
        fill(ack.body, page);
        ack.body.set_ext(std::string());
        ack.body.set_count(page.total);
        c.send(ack);
    };
}

} // namespace

void DataServer::searchForwards(DataConnection &c, const MsgUserSearchForwardReq &req)
{
    QElapsedTimer started;
    started.start();
    // The search uses the cleaned, trimmed key, but the ack echoes the key bytes as sent, together
    // with the index.
    const QString key = AdKey::clean(fromUtf8(req.body.key()), limits.keyChars).trimmed();
    const std::string asSent = req.body.key();
    const int index = req.body.index();
    runOffLoop(c, [this, started, key, asSent, index](AdReader &reader) {
        return timed(SearchKind::Redirects, started,
                     keyPageAnswer<MsgUserSearchForwardAck, ForwardPage>(
                         "redirects", key, index, reader,
                         [&](AdReader &r) { return r.searchForwards(key, index); },
                         [asSent, index](Proto::UserSearchForwardAck &body, const ForwardPage &page) {
                             for (const ForwardRecord &r : page.rows)
                                 fillForward(body.add_forwardlist(), r);
                             body.set_key(asSent);
                             body.add_index(index);
                         }));
    });
}

void DataServer::searchHistory(DataConnection &c, const MsgUserSearchHisReq &req)
{
    QElapsedTimer started;
    started.start();
    // Cleaned and trimmed as for redirects; the ack echoes only the index.
    const QString key = AdKey::clean(fromUtf8(req.body.key()), limits.keyChars).trimmed();
    const int index = req.body.index();
    runOffLoop(c, [this, started, key, index](AdReader &reader) {
        return timed(SearchKind::History, started,
                     keyPageAnswer<MsgUserSearchHisAck, HistoryPage>(
                         "history", key, index, reader,
                         [&](AdReader &r) { return r.searchHistory(key, index); },
                         [index](Proto::UserSearchHisAck &body, const HistoryPage &page) {
                             for (const HistoryRecord &r : page.rows)
                                 fillHistory(body.add_adslist(), r);
                             body.set_index(index);
                         }));
    });
}
