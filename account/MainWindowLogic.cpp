#include "account/MainWindowLogic.h"

#include "net/message.pb.h"

#include <QAnyStringView>
#include <QHash>

#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace MainWindowLogic {

namespace {

QString fromUtf8(bool present, const std::string &text)
{
    return present ? QString::fromUtf8(text.data(), qsizetype(text.size())) : QString();
}

bool wantsPopup(const DomainRecord &record)
{
    return remindTypeWantsPopup(record.remindType);
}

} // namespace

QStringList domainRowTexts(const DomainRecord &record)
{
    return {
        record.url,
        record.remark,
        remindTypeText(record.remindType),
        record.jinminhou == 1 ? QStringLiteral("是") : QStringLiteral("否"),
        QString::number(record.adCount),
        record.updateTime == 0 ? QString() : formatLocalTime(record.updateTime),
    };
}

namespace {

// Texts repeat across thousands of ads: site names, opening times and server
// names mostly, IPs less so. The last text seen in each of about a thousand
// held is kept, the slot chosen by the hash of its UTF-8 bytes, so a repeated
// text costs one hash and one byte comparison. A text not held is shared with
// the ad held before at the same place when that one has the same text (most
// ads do not change between two notifications: sharing spares converting,
// allocating and later freeing them), and converted otherwise. Its memory stays
// the same however many texts go through it.
class RecentTexts {
public:
    QString get(bool present, const std::string &utf8, const QString *before = nullptr)
    {
        if (!present)
            return {};
        Slot &slot = held[std::hash<std::string_view>()(utf8) % held.size()];
        if (slot.utf8 == utf8)
            return slot.text;
        slot.utf8.assign(utf8);
        const QUtf8StringView view(utf8.data(), qsizetype(utf8.size()));
        slot.text = before && QAnyStringView::equal(*before, view) ? *before : view.toString();
        return slot.text;
    }

private:
    struct Slot {
        std::string utf8;
        QString text;
    };
    std::vector<Slot> held = std::vector<Slot>(1021);
};

} // namespace

namespace {

size_t adsHeld(const AdsBySite &sites)
{
    size_t count = 0;
    for (const auto &[site, byTime] : sites)
        for (const auto &[time, ads] : byTime)
            count += ads.size();
    return count;
}

// The ads of one site and opening time, or null when none are filed there.
const std::vector<OneAdData> *bucketOf(const AdsBySite &sites, const QString &site, const QString &time)
{
    const auto foundSite = sites.find(site);
    if (foundSite == sites.end())
        return nullptr;
    const auto foundTime = foundSite->second.find(time);
    return foundTime == foundSite->second.end() ? nullptr : &foundTime->second;
}

const AdsBySite &orNone(const AdsBySite *sites)
{
    static const AdsBySite none;
    return sites ? *sites : none;
}

bool sameAds(const AdsBySite *a, const AdsBySite *b)
{
    const AdsBySite &left = orNone(a);
    const AdsBySite &right = orNone(b);
    // Empty buckets hold nothing: compare what is held, not how it was filed.
    if (adsHeld(left) != adsHeld(right))
        return false;
    for (const auto &[site, byTime] : left) {
        for (const auto &[time, ads] : byTime) {
            if (ads.empty())
                continue;
            const std::vector<OneAdData> *other = bucketOf(right, site, time);
            if (!other || *other != ads)
                return false;
        }
    }
    return true;
}

// What tells two ads of one bucket apart.
QString adIdentity(const OneAdData &ad)
{
    return ad.strAdName + QChar(0x1F) + ad.strIp + QChar(0x1F) + ad.strOtherInfo;
}

// The ads of `after` missing from `before`, and those of `before` gone, as
// multisets: the order within a bucket is not a change.
AdCounts countBucketChange(const std::vector<OneAdData> *before, const std::vector<OneAdData> &after)
{
    if (!before)
        return {int(after.size()), 0};
    if (*before == after)
        return {};
    QHash<QString, int> held;
    for (const OneAdData &ad : *before)
        ++held[adIdentity(ad)];
    AdCounts counts;
    for (const OneAdData &ad : after) {
        const auto found = held.find(adIdentity(ad));
        if (found != held.end() && found.value() > 0)
            --found.value();
        else
            ++counts.added;
    }
    for (const int left : std::as_const(held))
        counts.removed += left;
    return counts;
}

const AdsBySite *adsOf(const std::map<QString, AdsBySite> &store, const QString &url)
{
    const auto found = store.find(url);
    return found == store.end() ? nullptr : &found->second;
}

} // namespace

QStringList applyAdsChange(AccountData &state, const Proto::UserAdsChangeNtf &ntf, qint32 now,
                           CompleteList complete)
{
    return takeAdsChange(state, ntf, now, complete).changed;
}

AdCounts countAdChange(const AdsBySite *before, const AdsBySite *after)
{
    const AdsBySite &old = orNone(before);
    const AdsBySite &now = orNone(after);
    AdCounts counts;
    for (const auto &[site, byTime] : now) {
        for (const auto &[time, ads] : byTime) {
            const AdCounts bucket = countBucketChange(bucketOf(old, site, time), ads);
            counts.added += bucket.added;
            counts.removed += bucket.removed;
        }
    }
    for (const auto &[site, byTime] : old)
        for (const auto &[time, ads] : byTime)
            if (!bucketOf(now, site, time))
                counts.removed += int(ads.size());
    return counts;
}

QString adCountsText(const AdCounts &counts)
{
    return QStringLiteral("+%1 −%2").arg(counts.added).arg(counts.removed);
}

AdsChange takeAdsChange(AccountData &state, const Proto::UserAdsChangeNtf &ntf, qint32 now,
                        CompleteList complete, std::map<QString, AdsBySite> *replaced)
{
    const QString ext = fromUtf8(ntf.has_ext(), ntf.ext());
    QStringList changed = ext.split(u';', Qt::SkipEmptyParts);
    const bool compared = ext.isEmpty() && complete == CompleteList::Compared;
    const std::set<QString> changedSet(changed.begin(), changed.end());

    // The store is rebuilt from scratch; the old one only lends its texts.
    std::map<QString, AdsBySite> previous;
    previous.swap(state.adStore);
    for (auto &[url, record] : state.domains)
        record.adCount = 0;

    RecentTexts texts;
    // The ads of one address arrive one after another: look its record and
    // its part of the store up once per run, not once per ad.
    const std::string *previousRaw = nullptr;
    QString gameWeb;
    DomainRecord *current = nullptr;
    AdsBySite *sites = nullptr;
    const AdsBySite *oldSites = nullptr;
    // Every site and time text taken goes into an ad of the new store, so its
    // storage lives for the whole run and a site and time pair is known by
    // its two data pointers: one hash probe per ad instead of four ordered
    // lookups comparing strings.
    struct Buckets {
        std::vector<OneAdData> *now = nullptr;
        const std::vector<OneAdData> *before = nullptr;
    };
    QHash<std::pair<const QChar *, const QChar *>, Buckets> bucketsOfAddress;
    std::vector<OneAdData> *bucket = nullptr;
    const std::vector<OneAdData> *oldBucket = nullptr;
    for (const Proto::OneAdInfo &info : ntf.adslist()) {
        const std::string &raw = info.has_strgameweb() ? info.strgameweb() : std::string();
        if (!previousRaw || raw != *previousRaw) {
            previousRaw = &info.strgameweb();
            const QString next = fromUtf8(info.has_strgameweb(), info.strgameweb());
            if (next != gameWeb || !sites) {
                gameWeb = next;
                const auto found = state.domains.find(gameWeb);
                current = found == state.domains.end() ? nullptr : &found->second;
                if (current && !compared && (ext.isEmpty() || changedSet.count(current->url)))
                    current->updateTime = now;
                sites = &state.adStore[gameWeb];
                const auto old = previous.find(gameWeb);
                oldSites = old == previous.end() ? nullptr : &old->second;
                bucketsOfAddress.clear();
            }
        }
        if (current)
            ++current->adCount;

        const QString site = texts.get(info.has_stradvertisingweb(), info.stradvertisingweb());
        const QString openTime = texts.get(info.has_stropentime(), info.stropentime());
        Buckets &slot = bucketsOfAddress[{site.constData(), openTime.constData()}];
        if (!slot.now) {
            slot.now = &(*sites)[site][openTime];
            if (oldSites) {
                const auto oldSite = oldSites->find(site);
                if (oldSite != oldSites->end()) {
                    const auto oldTime = oldSite->second.find(openTime);
                    if (oldTime != oldSite->second.end())
                        slot.before = &oldTime->second;
                }
            }
            if (slot.before && slot.now->empty())
                slot.now->reserve(slot.before->size());
        }
        bucket = slot.now;
        oldBucket = slot.before;
        const OneAdData *before =
            oldBucket && bucket->size() < oldBucket->size() ? &(*oldBucket)[bucket->size()] : nullptr;
        OneAdData ad;
        ad.strGameWeb = gameWeb;
        ad.strAdvertisingWeb = site;
        ad.strOpenTime = openTime;
        ad.strAdName =
            texts.get(info.has_stradname(), info.stradname(), before ? &before->strAdName : nullptr);
        ad.strIp = texts.get(info.has_strip(), info.strip(), before ? &before->strIp : nullptr);
        ad.strOtherInfo =
            texts.get(info.has_strotherinfo(), info.strotherinfo(), before ? &before->strOtherInfo : nullptr);
        bucket->push_back(std::move(ad));
    }
    if (compared) {
        for (auto &[url, record] : state.domains) {
            if (sameAds(adsOf(previous, url), adsOf(state.adStore, url)))
                continue;
            record.updateTime = now;
            changed.append(url);
        }
    }
    AdsChange result;
    for (const QString &url : std::as_const(changed))
        result.counts[url] = countAdChange(adsOf(previous, url), adsOf(state.adStore, url));
    result.changed = std::move(changed);
    if (replaced)
        *replaced = std::move(previous);
    return result;
}

qint64 adCountOf(const AccountData &state, const QString &url)
{
    const AdsBySite *sites = adsOf(state.adStore, url);
    return sites ? qint64(adsHeld(*sites)) : 0;
}

void applySiteCatalogue(AccountData &state, const Proto::GetAdvertisingWebInfoNtf &ntf)
{
    state.sites.clear();
    state.sites.reserve(size_t(ntf.weblist_size()));
    for (const Proto::AdvertisingWebInfo &info : ntf.weblist())
        state.sites.push_back(AdvertisingWebData::fromProto(info));
}

std::vector<OneAdDataCount> siteRowsOf(const AccountData &state, const QString &url)
{
    std::vector<OneAdDataCount> rows;
    const auto found = state.adStore.find(url);
    if (found == state.adStore.end())
        return rows;
    for (const auto &[site, byTime] : found->second) {
        for (const auto &[openTime, ads] : byTime) {
            if (ads.empty())
                continue;
            OneAdDataCount row;
            row.strAdvertisingWeb = site;
            row.strOpenTime = openTime;
            row.strCount = QString::number(ads.size());
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

namespace {

QString popupText(const AccountData &state, const QStringList &changed, const AdCountsByUrl *counts)
{
    QString text = QStringLiteral("更新的网址:");
    bool any = false;
    for (const QString &url : changed) {
        const auto found = state.domains.find(url);
        if (found == state.domains.end() || !wantsPopup(found->second))
            continue;
        text += QStringLiteral("\r\n") + url;
        if (counts) {
            const auto counted = counts->find(url);
            // One no-break space, so that a narrow pop-up never wraps the counts apart.
            const QString shown = adCountsText(counted == counts->end() ? AdCounts{} : counted->second);
            text += QStringLiteral("  ") + QString(shown).replace(u' ', QChar::Nbsp);
        }
        any = true;
    }
    return any ? text : QString();
}

} // namespace

QString popupTextFor(const AccountData &state, const QStringList &changed)
{
    return popupText(state, changed, nullptr);
}

QString popupTextFor(const AccountData &state, const QStringList &changed, const AdCountsByUrl &counts)
{
    return popupText(state, changed, &counts);
}

QString mainWindowTitle(const QString &userName, const QString &mailbox)
{
    return QStringLiteral("Vorlant-高阶版 v12.4 网站 www.vorlant.com  账号:") + userName +
           QStringLiteral(" 接受提醒QQ邮箱:") + mailbox;
}

QString trayTipFor(const QString &programTip, int unseenReminders, bool connectionDown)
{
    QString tip = programTip;
    if (connectionDown)
        tip += QString::fromUtf16(kConnectionDownSuffix);
    if (unseenReminders > 0)
        tip += QStringLiteral("\n%1条提醒未查看").arg(unseenReminders);
    return tip;
}

bool heartbeatDue(int &counter)
{
    if (counter >= 30) {
        counter = 0;
        return true;
    }
    ++counter;
    return false;
}

} // namespace MainWindowLogic
