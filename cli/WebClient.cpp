/*
 * Turns each ServiceBase reply into either a result or a thrown Failure carrying an exit status.
 * requireAnswer sorts out transport problems: Refused when the service answered with an HTTP
 * status, Unreachable for a certificate problem or no answer at all. requireDone then reads the
 * reply text's status with ReplyText::readStatus and passes only an ok status, returning its
 * message. logIn, domains, add, remove and webhook each make the matching ServiceBase request and
 * run its result through these checks, so callers see either a usable answer or an exception.
 */
#include "cli/WebClient.h"

#include "cli/CliFailure.h"
#include "webproto/ReplyText.h"

namespace cli {

// Only a reference is kept, so the ServiceBase must outlive the client.
WebClient::WebClient(const ServiceBase &service) : service(service)
{
}

void WebClient::requireAnswer(const HttpFetchResult &reply, const QString &what) const
{
    // Only None returns; NoAnswer breaks out to the Unreachable throw after the switch.
    switch (reply.failure) {
    case HttpFetchResult::Failure::None:
        return;
    case HttpFetchResult::Failure::HttpStatus:
        // An HTTPS-only service gets a hint to add --tls instead of the reply's reason.
        if (reply.httpsOnly)
            throw Failure{
                Refused,
                QStringLiteral("web service %1 speaks HTTPS only: use --tls").arg(service.address())};
        throw Failure{
            Refused,
            QStringLiteral("web service %1 refused %2: %3").arg(service.address(), what, reply.reason)};
    // A certificate problem counts as unreachable rather than refused.
    case HttpFetchResult::Failure::Certificate:
        throw Failure{Unreachable, QStringLiteral("web service %1: %2").arg(service.address(), reply.reason)};
    case HttpFetchResult::Failure::NoAnswer:
        break;
    }
    throw Failure{
        Unreachable,
        QStringLiteral("web service %1 cannot be reached: %2").arg(service.address(), reply.reason)};
}

void WebClient::logIn(const QString &type) const
{
    const LoginResult result = service.logIn(type);
    // Checked before requireAnswer: a login that was never sent has no HTTP answer to judge.
    if (result.outcome == LoginResult::NotSent)
        throw Failure{Refused, QStringLiteral("login refused: the user name or password is empty")};
    requireAnswer(result.http, QStringLiteral("the login"));
    // requireAnswer returned, so reply text exists; the NoReply branch below quotes at most its
    // first 200 characters.
    if (result.loggedIn())
        return;
    if (result.outcome == LoginResult::NoReply)
        throw Failure{Refused, QStringLiteral("web service %1 answered the login with an unreadable reply: "
                                              "\"%2\"")
                                   .arg(service.address(), result.http.text->left(200))};
    // A refusal without a message falls back to a generic text.
    throw Failure{Refused, result.message.isEmpty() ? QStringLiteral("login refused") : result.message};
}

std::map<QString, DomainRecord> WebClient::domains() const
{
    const AddressList list = service.addressList();
    requireAnswer(list.http, QStringLiteral("the request"));
    // The HTTP answer can still carry a refusal; a message that is blank after trimming is
    // replaced by one naming its code.
    if (list.refusal)
        throw Failure{
            Refused,
            list.refusal->message.trimmed().isEmpty()
                ? QStringLiteral("the web service refused the list (code %1)").arg(list.refusal->code)
                : list.refusal->message};
    return list.domains;
}

void WebClient::add(const DomainRecord &record) const
{
    requireDone(service.addDomain(record).http);
}

void WebClient::remove(const QString &url) const
{
    requireDone(service.delDomain(url).http);
}

QString WebClient::webhook(const char *action, const QString &url, const QString &format) const
{
    const WebCredentials as = service.credentials();
    // Signed with the account's stored user name and password; the action is appended as given,
    // while url and format pass through queryValue.
    QString query = service.BuildSignedQuery(QStringLiteral("2"), as.userName, as.password) +
                    QStringLiteral("&webhook_action=") + QLatin1String(action);
    // Without a url, format is not sent either, so a format alone has no effect.
    if (!url.isEmpty())
        query += QStringLiteral("&webhook_url=") + WebProtocol::queryValue(url) +
                 QStringLiteral("&webhook_format=") + WebProtocol::queryValue(format);
    return requireDone(service.request(WebProtocol::target(WebProtocol::Path::Webhook, query)));
}

QString WebClient::requireDone(const HttpFetchResult &reply) const
{
    requireAnswer(reply, QStringLiteral("the request"));
    // requireAnswer only returns when the reply carries text, so the dereference follows from it.
    const QString &text = *reply.text;
    const std::optional<ReplyText::Status> status = ReplyText::readStatus(text);
    // Unparsable replies are refused, with one text for an empty reply and another quoting up to
    // 200 characters.
    if (!status)
        throw Failure{Refused,
                      text.isEmpty()
                          ? QStringLiteral("the web service answered with an empty reply")
                          : QStringLiteral("the web service answered with an unreadable reply: \"%1\"")
                                .arg(text.left(200))};
    // A non-ok status uses the service's message, or names the code when that message is only
    // whitespace.
    if (!status->ok())
        throw Failure{Refused,
                      status->message.trimmed().isEmpty()
                          ? QStringLiteral("the web service refused the request (code %1)").arg(status->code)
                          : status->message};
    return status->message;
}

} // namespace cli
