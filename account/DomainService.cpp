/*
 * Keeps the account's monitored addresses in step with the service. RefreshDomains replaces the
 * account's map only when a list came back, and carries counters over through keepCounters.
 * domainRefreshNote keeps a failure count in the account, so a run of failures prints one line and
 * the success that ends it another. Add and delete requests log their reply text before returning
 * it.
 */
#include "account/DomainService.h"

#include <cstdio>
#include <optional>
#include <utility>

namespace {

// Expects at least three fields, which parseDomainList checks; fields[0] is not read. Remark and
// publishing need five fields, so "x;a.com;1;note" keeps an empty remark.
DomainRecord recordFromFields(const QStringList &fields)
{
    DomainRecord record;
    record.url = fields[1];
    record.remindType = fields[2];
    if (fields.size() >= 5) {
        record.remark = fields[3];
        record.publishing = fields[4];
    }
    if (fields.size() >= 6)
        record.jinminhou = parseLeadingInt(fields[5]);
    return record;
}

// An address found in `previous` keeps its adCount and updateTime.
void keepCounters(std::map<QString, DomainRecord> &domains, const std::map<QString, DomainRecord> &previous)
{
    for (auto &[url, record] : domains) {
        const auto old = previous.find(url);
        if (old != previous.end()) {
            record.adCount = old->second.adCount;
            record.updateTime = old->second.updateTime;
        }
    }
}

} // namespace

bool RefreshDomains(AccountState &account, const ServiceBase &service)
{
    AddressList list = service.addressList();
    account.activityLog.write(list.http.text.value_or(QString()));
    // A failed request or a refusal says nothing about the list: keep it.
    QString reason;
    if (!list.http.text)
        reason = QStringLiteral("no answer");
    else if (list.refusal)
        reason = QStringLiteral("refused: %1|%2").arg(list.refusal->code).arg(list.refusal->message);
    // Runs on success too, with an empty reason, so that a success resets the failure count.
    const QString note = domainRefreshNote(account.domainRefreshFailures, reason.isEmpty(), reason);
    if (!note.isEmpty())
        std::fputs((note + u'\n').toLocal8Bit().constData(), stdout);
    if (!reason.isEmpty())
        return false;
    // Must run before the move, while account.domains still holds the old counters.
    keepCounters(list.domains, account.domains);
    account.domains = std::move(list.domains);
    return true;
}

// "3|text" gives records[0] "3", with no ';', so it is read as a status. "x;a.com;1" holds ';' and
// gives nullopt, as does a reply split into no records.
std::optional<ReplyText::Status> statusInsteadOfList(const QString &reply)
{
    // Every record of a list has fields split by ';'; a status starts with its bare code.
    const QStringList records = SplitText(reply, u'|');
    if (records.isEmpty() || records[0].contains(u';'))
        return std::nullopt;
    return ReplyText::readStatus(reply.trimmed());
}

DomainReply parseDomainReply(const std::optional<QString> &reply)
{
    DomainReply parsed;
    if (!reply)
        return parsed;
    parsed.answered = true;
    // An empty or garbled reply states no code, and is no success.
    const std::optional<ReplyText::Status> status = ReplyText::readStatus(*reply);
    parsed.code = status ? status->code : -1;
    // The message is everything after the first '|', or the whole reply when it has none.
    const qsizetype bar = reply->indexOf(u'|');
    parsed.message = bar < 0 ? *reply : reply->mid(bar + 1);
    return parsed;
}

// Example: with failures 0, a failure makes it 1 and returns the note. A second failure makes it 2
// and returns nothing. A success then returns "after 2 failed tries" and sets it back to 0.
QString domainRefreshNote(int &failures, bool ok, const QString &reason)
{
    if (ok) {
        const int before = std::exchange(failures, 0);
        return before == 0
                   ? QString()
                   : QStringLiteral("address list: refreshed again after %1 failed tries").arg(before);
    }
    return ++failures == 1
               ? QStringLiteral("address list: refresh failed (%1); the list shown is kept").arg(reason)
               : QString();
}

std::map<QString, DomainRecord> parseDomainList(const QString &reply,
                                                const std::map<QString, DomainRecord> &previous)
{
    std::map<QString, DomainRecord> domains;
    for (const QString &text : SplitText(reply, u'|')) {
        const QStringList fields = SplitText(text, u';');
        if (fields.size() < 3)
            continue;
        DomainRecord record = recordFromFields(fields);
        domains.emplace(record.url, std::move(record)); // a repeated address keeps its first record
    }
    keepCounters(domains, previous);
    return domains;
}

DomainReply AddDomain(const ServiceBase &service, ActivityLog &log, const DomainRecord &record)
{
    DomainReply reply = service.addDomain(record);
    log.write(reply.http.text.value_or(QString()));
    return reply;
}

DomainReply DelDomain(const ServiceBase &service, ActivityLog &log, const QString &url)
{
    DomainReply reply = service.delDomain(url);
    log.write(reply.http.text.value_or(QString()));
    return reply;
}

bool WantsLocalReminder(const AccountState &account, const QString &url)
{
    const auto &domains = account.domains;
    const auto found = domains.find(url);
    // Exact key lookup: an address not in the list never wants a reminder.
    return found != domains.end() && remindTypeWantsPopup(found->second.remindType);
}
