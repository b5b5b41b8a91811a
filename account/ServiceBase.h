#pragma once

#include "account/AccountState.h"
#include "net/tls/ClientTls.h"
#include "webproto/ReplyText.h"
#include "webproto/WebProtocol.h"
#include "webproto/WebText.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

using WebText::Md5Hex;
using WebText::SplitText;

struct HttpTimeouts {
    // Longest wait for the connection and for any further bytes.
    std::chrono::milliseconds connect{10'000};
    // Longest wait for the whole request.
    std::chrono::milliseconds total{30'000};
};

// Most bytes of a reply that are read; the rest is never looked at.
inline constexpr int kMaxReplyBytes = 9'999;

// One GET on the calling thread, which blocks in a local event loop (timers
// and posted events of that thread keep running; user input waits). Any
// thread works, a QCoreApplication must exist. Uses the system's proxy
// settings. Only status 200 counts; its first kMaxReplyBytes bytes are
// decoded from GBK up to the first NUL. nullopt for every failure: no
// connection, another status, a time-out.
std::optional<QString> httpFetch(const QString &url, const HttpTimeouts &timeouts = {});
// The same for a reply that must be read whole: up to maxBytes, and a longer
// one is a failure rather than a cut text.
std::optional<QString> httpFetchWhole(const QString &url, int maxBytes, const HttpTimeouts &timeouts = {});
// The same GET with why it failed: a refusal by the server (a status other
// than 200) told apart from no answer (no connection, a time-out, a reply cut
// short).
struct HttpFetchResult {
    enum class Failure {
        None,
        NoAnswer,
        HttpStatus,
        Certificate, // https: the server's certificate did not verify; nothing was sent
    };
    Failure failure = Failure::NoAnswer;
    int status = 0;              // the HTTP status, when one came
    std::optional<QString> text; // Failure::None: as httpFetch() hands it out
    QString reason;              // "HTTP 431 Request Header Fields Too Large", or the network's error
    // HttpStatus: the server said it speaks HTTPS only on this port.
    bool httpsOnly = false;
};
HttpFetchResult httpRequest(const QString &url, const HttpTimeouts &timeouts = {});
// The same over https, checking the server as `tls` says; a certificate that
// does not verify is Failure::Certificate with ClientTls::certificateFailure()
// as the reason.
HttpFetchResult httpRequest(const QString &url, const ClientTls &tls, const HttpTimeouts &timeouts = {});
// The text of a reply body as httpFetch() hands it out: decoded from GBK and
// cut at the first NUL.
QString replyText(const QByteArray &body);
// The reply text, empty when the request failed.
QString HttpGet(const QString &url, const HttpTimeouts &timeouts = {});

using WebText::parseLeadingInt;

// Who the web service's requests are signed as.
struct WebCredentials {
    QString userName;
    QString password;
};

// What one login attempt brought back. The reply is "code|...": a code other
// than 0 comes with a message; 0 comes with the mailbox as field 4, the notice
// as 5, the link as 6 and the page as 8 (fields counted from 0, empty ones
// dropped before counting).
struct LoginResult {
    enum Outcome {
        NotSent,    // user name or password empty: no request was made
        NoReply,    // the request failed, or the reply was shorter than two characters or had no field
        Refused,    // a code other than 0
        Incomplete, // code 0 without the mailbox field: not a usable login
        LoggedIn,   // code 0 with the mailbox
    };
    Outcome outcome = NotSent;
    int code = -1;   // the reply's code (0 for Incomplete and LoggedIn); -1 without one
    QString message; // Refused: field 1 when the reply had exactly two fields, else field 0
    QString mailbox; // LoggedIn only, like the three below
    std::optional<QString> noticeText;
    std::optional<QString> linkUrl;
    std::optional<QString> pageUrl;
    // The request as it went (NoAnswer when none was made); its text is the whole reply.
    HttpFetchResult http;

    bool loggedIn() const { return outcome == LoggedIn; }
    // A readable reply with a code the service meant, whatever the code.
    bool answered() const { return outcome == Refused || outcome == LoggedIn; }
};

// What a login reply says; NoReply for a text too short or without a field.
LoginResult parseLoginReply(const QString &reply);

// The monitored addresses as the service lists them, or why it did not.
struct AddressList {
    // The request as it went; its text is the whole reply.
    HttpFetchResult http;
    // The service's status in place of a list ("3|用户名或密码错误！").
    std::optional<ReplyText::Status> refusal;
    // The list (see parseDomainList), every counter at 0.
    std::map<QString, DomainRecord> domains;

    bool ok() const { return http.failure == HttpFetchResult::Failure::None && !refusal; }
};

// Most bytes of an address list read: far above what the service lets an
// account hold. A longer reply is a failed request, never a cut list.
inline constexpr int kMaxDomainListBytes = 8 * 1024 * 1024;

// The service's answer to an address request: "<code>|message".
struct DomainReply {
    bool answered = false; // false: the request failed
    int code = -1;         // -1 also when the reply states no code
    QString message;
    // The request as it went; its text is the whole reply.
    HttpFetchResult http;
    bool ok() const { return answered && code == 0; }
};

// The web service: its address "http://host:40000", the account its requests
// are signed as, and how they are made and signed. Every setting is kept
// under the object's own lock, so that one object serves any thread; a copy
// takes the settings as they are at that moment. Tests point it at a server
// of their own and replace its clock and random numbers.
class ServiceBase {
public:
    static constexpr quint16 kDefaultPort = 40000;
    using Clock = std::function<qint64()>; // seconds since 1970-01-01 UTC
    using Random = std::function<int()>;   // 0 to 32767

    // The host configured at build time, on kDefaultPort.
    ServiceBase();
    ServiceBase(const QString &host, quint16 port);
    ServiceBase(const ServiceBase &other);
    ServiceBase &operator=(const ServiceBase &) = delete;

    void setEndpoint(const QString &host, quint16 port);
    void setTimeouts(const HttpTimeouts &timeouts);
    // Null: the system clock, the system's random numbers.
    void setClock(Clock clock);
    void setRandom(Random random);
    void setCredentials(const WebCredentials &credentials);
    // Set: requests go over https and the server must pass its checks;
    // nullopt, the default, speaks http.
    void setTls(std::optional<ClientTls> tls);
    bool usesTls() const;

    // "http://host:port" ("https://" with TLS), without a trailing '/'.
    QString address() const;
    HttpTimeouts timeouts() const;
    WebCredentials credentials() const;

    // The signed query (see WebProtocol::signedQuery) at this service's
    // clock and random number.
    QString BuildSignedQuery(const QString &type, const QString &userName, const QString &password) const;

    // The account's requests, signed (type "2" but for the login) with
    // credentials(). Each blocks while it runs and stores nothing.
    //
    // A login: "1" from the login dialog, "2" for the periodic one and before
    // other requests. NotSent, and no request, without a user name or password.
    LoginResult logIn(const QString &type) const;
    // The same as another account.
    LoginResult logIn(const WebCredentials &as, const QString &type) const;
    // The monitored addresses, read whole up to kMaxDomainListBytes.
    AddressList addressList() const;
    // Stores the record under its url (replacing an earlier one).
    DomainReply addDomain(const DomainRecord &record) const;
    DomainReply delDomain(const QString &url) const;

    // GET of address() + pathAndQuery.
    std::optional<QString> fetch(const QString &pathAndQuery) const;
    // The same GET with why it failed (see httpRequest).
    HttpFetchResult request(const QString &pathAndQuery) const;

private:
    struct Settings {
        QString host;
        quint16 port = kDefaultPort;
        HttpTimeouts timeouts;
        Clock clock;
        Random random;
        WebCredentials credentials;
        std::optional<ClientTls> tls;
    };
    Settings settings() const;
    // address() + pathAndQuery read whole up to maxBytes (see httpFetchWhole).
    HttpFetchResult requestWhole(const QString &pathAndQuery, int maxBytes) const;
    // An address request signed as credentials(), with the parameters after the signature.
    QString signedTarget(const char *path, const QString &parameters = QString()) const;

    mutable std::mutex mutex;
    Settings current;
};

// Stores an attempt's result in the account, and is the only place that
// does. Refused: loginCode and loginMessage. Incomplete: loginCode alone.
// LoggedIn: loginCode, the credentials the attempt was made with, the
// mailbox and whichever of notice, link and page the reply had. NotSent and
// NoReply leave the account as it was.
void storeLogin(AccountState &account, const LoginResult &result, const QString &userName,
                const QString &password);

// A login as `as`, stored in the account; once it logged in, the service
// signs its later requests as `as` too.
LoginResult Login(AccountState &account, ServiceBase &service, const WebCredentials &as, const QString &type);
