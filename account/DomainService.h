#pragma once

#include "account/AccountState.h"
#include "account/ServiceBase.h"
#include "webproto/ReplyText.h"

#include <QString>

#include <map>
#include <optional>

// The user's monitored addresses as the web service keeps them, through the
// service's requests (signed as its credentials). Every reply text is
// appended to the activity log (the empty text for a failed request). All of
// them block while the request runs.

// Replaces the account's domains with the service's list. Records are
// "x;url;remindType[;remark;publishing[;jinminhou]]" separated by '|'
// (empty fields dropped before counting; fewer than three fields: skipped;
// the first of two equal addresses wins). An address that was already
// listed keeps its adCount and updateTime. When the request fails or the
// service refuses it ("3|用户名或密码错误！") the previous list stays and
// false is returned; an empty reply empties it. The first failure of a run
// of them and the success that ends it write one line to standard output.
bool RefreshDomains(AccountState &account, const ServiceBase &service);

// The service's status reply in place of a list: the code and its message
// ("3|用户名或密码错误！"); nothing when the reply is a list (empty or not).
std::optional<ReplyText::Status> statusInsteadOfList(const QString &reply);

// What an address request's reply says; not answered when the request failed.
DomainReply parseDomainReply(const std::optional<QString> &reply);

// The line to write when a refresh of the list failed (only for the first
// of a run of failures) or worked (only after failures); empty otherwise.
// `failures` counts the failures in a row and is kept up to date.
QString domainRefreshNote(int &failures, bool ok, const QString &reason);

// The list a reply describes, read as RefreshDomains() reads it; an address
// found in `previous` keeps its adCount and updateTime.
std::map<QString, DomainRecord> parseDomainList(const QString &reply,
                                                const std::map<QString, DomainRecord> &previous);

// Asks the service to store the record under its url (replacing an earlier
// one). Its effect shows in the next RefreshDomains. ok() when a reply came
// and its leading code is 0 ("0|保存成功"); a refusal is "<code>|message".
DomainReply AddDomain(const ServiceBase &service, ActivityLog &log, const DomainRecord &record);

// Asks the service to remove the address.
DomainReply DelDomain(const ServiceBase &service, ActivityLog &log, const QString &url);

// True when the address is monitored (exact match) with a pop-up reminder
// on this computer: remindType "1" or "3".
bool WantsLocalReminder(const AccountState &account, const QString &url);
