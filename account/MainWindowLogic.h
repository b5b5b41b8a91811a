#pragma once

#include "account/AccountState.h"
#include "records/AdRecords.h"

#include <QString>
#include <QStringList>

#include <map>
#include <vector>

namespace Proto {
class UserAdsChangeNtf;
class GetAdvertisingWebInfoNtf;
} // namespace Proto

// The main window's decisions, kept apart from its widgets (kestrel-cli makes
// the same ones).
namespace MainWindowLogic {

// The six cells of a monitored address in the main list.
QStringList domainRowTexts(const DomainRecord &record);

// How a notification that names no changed address (a complete list, sent
// after each login on the data connection) is read.
enum class CompleteList {
    // The first after the program's login: every address is stamped, none
    // counts as changed.
    First,
    // After a reconnect: the monitored addresses whose ads differ from the
    // ones held are the changed ones, so what changed while the connection
    // was down is told.
    Compared,
};

// Replaces the ad store and every ad count with the notification's complete
// list of ads and stamps the update time of the changed addresses. Returns
// the changed addresses named by the notification, in its order (for a
// compared complete list, those found different, in address order).
QStringList applyAdsChange(AccountData &state, const Proto::UserAdsChangeNtf &ntf, qint32 now,
                           CompleteList complete = CompleteList::First);

// How many of an address's ads came and went in one change, counted against
// the ads the client held before it. An ad is the same ad when its server
// name, IP and other information match on the same site and opening time.
struct AdCounts {
    int added = 0;
    int removed = 0;
    bool operator==(const AdCounts &) const = default;
};
using AdCountsByUrl = std::map<QString, AdCounts>;

// What one notification changed: the addresses applyAdsChange returns, and
// for each of them the ads that came and went.
struct AdsChange {
    QStringList changed;
    AdCountsByUrl counts;
};

// applyAdsChange, counting the ads of each changed address as well. With
// `replaced`, the store held before is moved there instead of being freed
// here, so that the caller can free it where it costs less.
AdsChange takeAdsChange(AccountData &state, const Proto::UserAdsChangeNtf &ntf, qint32 now,
                        CompleteList complete = CompleteList::First,
                        std::map<QString, AdsBySite> *replaced = nullptr);

// The ads that came and went between two states of one address's ads (null:
// none held).
AdCounts countAdChange(const AdsBySite *before, const AdsBySite *after);

// "+3 −1".
QString adCountsText(const AdCounts &counts);

// How many ads the store holds for the address.
qint64 adCountOf(const AccountData &state, const QString &url);

// Replaces the catalogue of publishing sites.
void applySiteCatalogue(AccountData &state, const Proto::GetAdvertisingWebInfoNtf &ntf);

// One row per publishing site and opening time of the address's stored ads.
std::vector<OneAdDataCount> siteRowsOf(const AccountData &state, const QString &url);

// "更新的网址:" followed by each changed address that wants a pop-up on this
// computer; empty when none does (then no pop-up is shown).
QString popupTextFor(const AccountData &state, const QStringList &changed);
// The same with each address followed by its counts ("http://a.com  +3 −1").
QString popupTextFor(const AccountData &state, const QStringList &changed, const AdCountsByUrl &counts);

QString mainWindowTitle(const QString &userName, const QString &mailbox);

// Appended to the main window's title and the tray icon's tip while the data
// shown is not current (the data connection is down).
inline constexpr char16_t kConnectionDownSuffix[] = u"（连接中断）";
// The tray icon's tip: the program's tip, the suffix while the connection is
// down, and a second line with the unseen reminders when there are any.
QString trayTipFor(const QString &programTip, int unseenReminders, bool connectionDown);

// Heartbeat counter step: true when this tick sends one.
bool heartbeatDue(int &counter);

} // namespace MainWindowLogic
