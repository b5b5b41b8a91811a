/*
 * Runs the client's HTTP GETs and reads the login, address list and domain replies. The local get
 * runs one request synchronously in a local event loop, with a byte cap and a total deadline, and
 * every fetch function and ServiceBase request goes through it. ServiceBase keeps host, port,
 * timeouts, clock, random source, credentials and optional TLS in one Settings value guarded by a
 * mutex. Each request works from a copy, so a setter called meanwhile only affects later requests.
 * Signed targets combine the stored credentials with a query built from the clock and the random
 * source. Login sends one such target, stores the parsed reply in the account, and hands the
 * credentials to the service only after a successful login.
 */
#include "account/ServiceBase.h"

#include "account/AccountState.h"
#include "account/DomainService.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>

#include <mutex>

#ifndef KESTREL_SERVICE_HOST
// Used by the default constructor when the build defines no other host.
#define KESTREL_SERVICE_HOST "127.0.0.1"
#endif

namespace {

qint64 systemClock()
{
    return QDateTime::currentSecsSinceEpoch();
}

int systemRandom()
{
    // Gives 0 to 32767, the random part of a signed query.
    return int(QRandomGenerator::global()->bounded(32768));
}

// What a GET does with a reply longer than its cap.
enum class Overflow { Cut, Fail };

// The body of a refusal is read this far, to see whether it asks for https.
constexpr qint64 kRefusalPeek = 200;

// On every early return text stays unset; only a body that passes the status, certificate, error
// and size checks fills it. In Cut mode a reply longer than maxBytes is kept cut to maxBytes; in
// Fail mode it is a failure.
HttpFetchResult get(const QString &url, const HttpTimeouts &timeouts, int maxBytes, Overflow overflow,
                    const ClientTls *tls = nullptr)
{
    HttpFetchResult result;
    if (!QCoreApplication::instance()) {
        result.reason = QStringLiteral("no QCoreApplication"); // Qt's network layer cannot run without one
        return result;
    }
    static std::once_flag proxyOnce;
    // Runs once per process, the first time any request is made.
    std::call_once(proxyOnce, [] { QNetworkProxyFactory::setUseSystemConfiguration(true); });

    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Qt's transfer timeout aborts a reply that moves no data for this long, while timeouts.total
    // below bounds the whole request.
    request.setTransferTimeout(int(timeouts.connect.count()));
    const QString agent = QCoreApplication::applicationName();
    request.setHeader(QNetworkRequest::UserAgentHeader, agent.isEmpty() ? QStringLiteral("Vorlant") : agent);
    if (tls)
        request.setSslConfiguration(tls->configuration());

    QNetworkReply *reply = manager.get(request); // owned by the manager
    // Not ignored: the reply then ends with an error, and nothing goes out.
    QList<QSslError> certificateErrors;
    // The errors are only collected; because they are not ignored, Qt fails the reply, and after
    // the loop they are reported as a certificate failure.
    QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                     [&](const QList<QSslError> &errors) { certificateErrors = errors; });
    QEventLoop loop;
    QByteArray body;
    bool full = false;
    // Reads at most one byte more than maxBytes in all, so that a reply of exactly maxBytes is not
    // taken as too long. With maxBytes 100 and 60 bytes held, it reads up to 41 more; once past
    // 100 it marks the body full and ends the loop without waiting for the rest.
    const auto drain = [&] {
        if (full)
            return;
        body += reply->read(maxBytes + 1 - body.size());
        if (body.size() > maxBytes) {
            full = true; // the rest is never read: stop here
            loop.quit();
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, drain);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(timeouts.total);
    // A reply that has already finished needs no loop. Otherwise the loop ends when the reply
    // finishes, when the body is full, or at the deadline.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    // Neither finished nor full means the deadline passed first.
    if (!full && !reply->isFinished()) {
        reply->abort();
        result.reason = QStringLiteral("no answer within %1 ms").arg(timeouts.total.count());
        return result;
    }
    if (!certificateErrors.isEmpty()) {
        result.failure = HttpFetchResult::Failure::Certificate;
        result.reason = ClientTls::certificateFailure(certificateErrors);
        return result;
    }
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means no HTTP status arrived; that case is left to the error check below.
    if (result.status != 0 && result.status != 200) {
        result.failure = HttpFetchResult::Failure::HttpStatus;
        // What a TLS port answers a request made in clear.
        result.httpsOnly =
            result.status == 400 && (body + reply->peek(kRefusalPeek)).contains("use https://");
        result.reason = QStringLiteral("HTTP %1 %2")
                            .arg(result.status)
                            .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())
                            .trimmed();
        return result;
    }
    // Checked after the status, so a refusal with a long body is still reported as a refusal.
    if (full && overflow == Overflow::Fail) {
        reply->abort();
        result.reason = QStringLiteral("reply longer than %1 bytes").arg(maxBytes);
        return result;
    }
    // A full reply in Cut mode skips the reply's error and keeps the bytes already read.
    if (result.status == 0 || (!full && reply->error() != QNetworkReply::NoError)) {
        result.reason = reply->errorString();
        return result;
    }
    // Picks up what arrived after the last readyRead. The truncate then drops the one extra byte
    // of a full reply.
    if (!full)
        drain();
    body.truncate(maxBytes);
    result.failure = HttpFetchResult::Failure::None;
    result.text = replyText(body);
    return result;
}

} // namespace

std::optional<QString> httpFetch(const QString &url, const HttpTimeouts &timeouts)
{
    return httpRequest(url, timeouts).text;
}

std::optional<QString> httpFetchWhole(const QString &url, int maxBytes, const HttpTimeouts &timeouts)
{
    return get(url, timeouts, maxBytes, Overflow::Fail).text;
}

HttpFetchResult httpRequest(const QString &url, const HttpTimeouts &timeouts)
{
    return get(url, timeouts, kMaxReplyBytes, Overflow::Cut);
}

HttpFetchResult httpRequest(const QString &url, const ClientTls &tls, const HttpTimeouts &timeouts)
{
    return get(url, timeouts, kMaxReplyBytes, Overflow::Cut, &tls);
}

QString replyText(const QByteArray &body)
{
    // Decoded with WebText::fromAnsi and cut at the first NUL, so nothing after a zero reaches
    // callers.
    QString text = WebText::fromAnsi(body);
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    if (nul >= 0)
        text.truncate(nul);
    return text;
}

QString HttpGet(const QString &url, const HttpTimeouts &timeouts)
{
    return httpFetch(url, timeouts).value_or(QString());
}

ServiceBase::ServiceBase() : ServiceBase(QStringLiteral(KESTREL_SERVICE_HOST), kDefaultPort)
{
}

ServiceBase::ServiceBase(const QString &host, quint16 port)
{
    current.host = host;
    current.port = port;
    current.clock = systemClock;
    current.random = systemRandom;
}

// Copies the other's settings under the other's lock; the mutex itself is not copied, and this
// object gets its own.
ServiceBase::ServiceBase(const ServiceBase &other) : current(other.settings())
{
}

ServiceBase::Settings ServiceBase::settings() const
{
    std::lock_guard guard(mutex);
    return current;
}

void ServiceBase::setEndpoint(const QString &newHost, quint16 newPort)
{
    std::lock_guard guard(mutex);
    current.host = newHost;
    current.port = newPort;
}

void ServiceBase::setTimeouts(const HttpTimeouts &timeouts)
{
    std::lock_guard guard(mutex);
    current.timeouts = timeouts;
}

void ServiceBase::setClock(Clock newClock)
{
    std::lock_guard guard(mutex);
    // An empty function puts back the system clock, so the stored clock is never empty after this
    // call.
    current.clock = newClock ? std::move(newClock) : Clock(systemClock);
}

void ServiceBase::setRandom(Random newRandom)
{
    std::lock_guard guard(mutex);
    current.random = newRandom ? std::move(newRandom) : Random(systemRandom);
}

void ServiceBase::setCredentials(const WebCredentials &credentials)
{
    std::lock_guard guard(mutex);
    current.credentials = credentials;
}

void ServiceBase::setTls(std::optional<ClientTls> tls)
{
    std::lock_guard guard(mutex);
    current.tls = std::move(tls);
}

bool ServiceBase::usesTls() const
{
    std::lock_guard guard(mutex);
    return current.tls.has_value();
}

QString ServiceBase::address() const
{
    std::lock_guard guard(mutex);
    return QStringLiteral("%1://%2:%3")
        .arg(current.tls ? QLatin1String("https") : QLatin1String("http"), current.host)
        .arg(current.port);
}

HttpTimeouts ServiceBase::timeouts() const
{
    std::lock_guard guard(mutex);
    return current.timeouts;
}

WebCredentials ServiceBase::credentials() const
{
    std::lock_guard guard(mutex);
    return current.credentials;
}

QString ServiceBase::BuildSignedQuery(const QString &type, const QString &userName,
                                      const QString &password) const
{
    qint64 now;
    int rand;
    {
        std::lock_guard guard(mutex);
        // The clock and random source are called under the lock, so a setter cannot swap them
        // during the call; the signing itself runs outside the lock.
        now = current.clock();
        rand = current.random();
    }
    return WebProtocol::signedQuery(type, userName, password, now, rand);
}

std::optional<QString> ServiceBase::fetch(const QString &pathAndQuery) const
{
    return request(pathAndQuery).text;
}

HttpFetchResult ServiceBase::request(const QString &pathAndQuery) const
{
    // The URL comes from address(), while the timeouts and TLS come from this copy.
    const Settings now = settings();
    return get(address() + pathAndQuery, now.timeouts, kMaxReplyBytes, Overflow::Cut,
               now.tls ? &*now.tls : nullptr);
}

HttpFetchResult ServiceBase::requestWhole(const QString &pathAndQuery, int maxBytes) const
{
    const Settings now = settings();
    return get(address() + pathAndQuery, now.timeouts, maxBytes, Overflow::Fail,
               now.tls ? &*now.tls : nullptr);
}

QString ServiceBase::signedTarget(const char *path, const QString &parameters) const
{
    const WebCredentials as = credentials();
    // Signs with type "2" and the stored credentials, then appends parameters after the signed
    // query.
    return WebProtocol::target(path,
                               BuildSignedQuery(QStringLiteral("2"), as.userName, as.password) + parameters);
}

LoginResult ServiceBase::logIn(const QString &type) const
{
    return logIn(credentials(), type);
}

LoginResult ServiceBase::logIn(const WebCredentials &as, const QString &type) const
{
    // Without a user name or a password nothing is sent, and a default-constructed LoginResult is
    // returned.
    if (as.userName.isEmpty() || as.password.isEmpty())
        return {};
    HttpFetchResult reply = request(
        WebProtocol::target(WebProtocol::Path::Login, BuildSignedQuery(type, as.userName, as.password)));
    LoginResult result;
    result.outcome = LoginResult::NoReply;
    // Without reply text the outcome stays NoReply. The HTTP result is attached either way, so the
    // caller can see why.
    if (reply.text)
        result = parseLoginReply(*reply.text);
    result.http = std::move(reply);
    return result;
}

AddressList ServiceBase::addressList() const
{
    AddressList list;
    // Fetched whole, so a list longer than kMaxDomainListBytes fails rather than being parsed cut
    // short.
    list.http = requestWhole(signedTarget(WebProtocol::Path::GetUserDomainInfo), kMaxDomainListBytes);
    if (!list.http.text)
        return list;
    // A reply that is a status instead of a list is kept as the refusal and is not parsed.
    list.refusal = statusInsteadOfList(*list.http.text);
    if (!list.refusal)
        list.domains = parseDomainList(*list.http.text, {});
    return list;
}

DomainReply ServiceBase::addDomain(const DomainRecord &record) const
{
    HttpFetchResult reply = request(
        signedTarget(WebProtocol::Path::AddDomain,
                     QLatin1String("&monitor_url=") + WebProtocol::queryValue(record.url) +
                         QLatin1String("&monitor_type=") + WebProtocol::queryValue(record.remindType) +
                         QLatin1String("&monitor_remark=") + WebProtocol::queryValue(record.remark) +
                         QLatin1String("&monitor_publishing=") + WebProtocol::queryValue(record.publishing) +
                         QLatin1String("&jinminhou=") + QString::number(record.jinminhou)));
    DomainReply parsed = parseDomainReply(reply.text);
    parsed.http = std::move(reply);
    return parsed;
}

DomainReply ServiceBase::delDomain(const QString &url) const
{
    HttpFetchResult reply = request(signedTarget(
        WebProtocol::Path::DelDomain, QLatin1String("&monitor_url=") + WebProtocol::queryValue(url)));
    DomainReply parsed = parseDomainReply(reply.text);
    parsed.http = std::move(reply);
    return parsed;
}

LoginResult parseLoginReply(const QString &reply)
{
    LoginResult result;
    result.outcome = LoginResult::NoReply;
    // A reply shorter than two characters cannot be read.
    if (reply.size() < 2)
        return result;
    const QStringList fields = SplitText(reply, u'|');
    if (fields.isEmpty()) // nothing but separators: as unreadable as a too short reply
        return result;

    result.code = parseLeadingInt(fields[0]);
    if (result.code != 0) {
        result.outcome = LoginResult::Refused;
        // With exactly two fields the message is the second one; otherwise it is the whole first
        // field. "3|bad password" gives code 3 and message "bad password".
        result.message = fields.size() == 2 ? fields[1] : fields[0];
        return result;
    }
    // Field 4 is the mailbox; a success without it is not a usable login.
    if (fields.size() < 5) {
        result.outcome = LoginResult::Incomplete;
        return result;
    }
    result.outcome = LoginResult::LoggedIn;
    result.mailbox = fields[4];
    // Fields 5, 6 and 8 are optional and are stored only when present; field 7 is not read.
    if (fields.size() >= 6)
        result.noticeText = fields[5];
    if (fields.size() >= 7)
        result.linkUrl = fields[6];
    if (fields.size() >= 9)
        result.pageUrl = fields[8];
    return result;
}

void storeLogin(AccountState &account, const LoginResult &result, const QString &userName,
                const QString &password)
{
    // Without a reply the account is left untouched. Any reply sets the code, a refusal also sets
    // the message, and only a login stores the credentials and the other fields.
    if (result.outcome == LoginResult::NotSent || result.outcome == LoginResult::NoReply)
        return;
    account.loginCode = result.code;
    if (result.outcome == LoginResult::Refused)
        account.loginMessage = result.message;
    if (result.outcome != LoginResult::LoggedIn)
        return;
    account.userName = userName;
    account.password = password;
    account.mailbox = result.mailbox;
    if (result.noticeText)
        account.noticeText = *result.noticeText;
    if (result.linkUrl)
        account.linkUrl = *result.linkUrl;
    if (result.pageUrl)
        account.pageUrl = *result.pageUrl;
}

LoginResult Login(AccountState &account, ServiceBase &service, const WebCredentials &as, const QString &type)
{
    LoginResult result = service.logIn(as, type);
    storeLogin(account, result, as.userName, as.password);
    // The service takes the credentials only after a successful login, so signedTarget keeps
    // signing with the last ones that worked.
    if (result.loggedIn())
        service.setCredentials(as);
    return result;
}
