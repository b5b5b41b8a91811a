#pragma once

#include "account/AccountState.h"
#include "account/ServiceBase.h"

#include <QString>

#include <map>

namespace cli {

// kestrel-cli's requests to the web service, signed as the account the
// service holds. Every request either brings the service's answer or throws
// a Failure: Unreachable when no answer came (no connection, a time-out),
// Refused when the service turned the request down, with its text or the
// HTTP status it answered with. A reply that is not the service's success
// is never taken for one.
class WebClient {
public:
    explicit WebClient(const ServiceBase &service);

    // The login ("1" as the login command, "2" as before any other request);
    // throws unless it went through.
    void logIn(const QString &type) const;
    // The monitored addresses.
    std::map<QString, DomainRecord> domains() const;
    // Stores the record under its url (replacing an earlier one).
    void add(const DomainRecord &record) const;
    void remove(const QString &url) const;
    // The account's webhook: action is one of WebProtocol::WebhookAction;
    // url and format go with Set. Answers the service's text.
    QString webhook(const char *action, const QString &url = QString(),
                    const QString &format = QString()) const;

private:
    // Throws for a request that brought no reply text.
    void requireAnswer(const HttpFetchResult &reply, const QString &what) const;
    // "0|..." passes with its text; "<code>|message", an empty or unreadable
    // reply is refused.
    QString requireDone(const HttpFetchResult &reply) const;

    const ServiceBase &service;
};

} // namespace cli
