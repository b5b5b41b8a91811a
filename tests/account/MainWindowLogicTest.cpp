/*
 * Tests the pure main-window logic that turns server ad notifications and per-address settings
 * into stored state, row texts, pop-up and tray texts, and edit plans. Each test builds an
 * AccountData from DomainRecord values with the helpers below, feeds it a Proto::UserAdsChangeNtf
 * or a record, and checks the result. applyAdsChange and takeAdsChange replace the whole ad store
 * and rewrite counts and update times. countAdChange and popupTextFor then work from what is held
 * before and after a notification, so calls within a test run in order.
 */
#include "account/MainWindowLogic.h"

#include "account/DomainEditing.h"
#include "net/message.pb.h"
#include "tests/support/CaseName.h"

#include <gtest/gtest.h>

using namespace MainWindowLogic;

namespace {

// Builds a monitored address from its URL, reminder code and update time, leaving remark, counters
// and flags at their defaults.
DomainRecord record(const QString &url, const QString &remind, int updateTime = 0)
{
    DomainRecord r;
    r.url = url;
    r.remindType = remind;
    r.updateTime = updateTime;
    return r;
}

// Appends one ad to the notification; every ad gets the same name, so two ads differ only in
// address, site and opening time unless a test edits them afterwards.
void addAd(Proto::UserAdsChangeNtf &ntf, const char *game, const char *site, const char *time)
{
    Proto::OneAdInfo *ad = ntf.add_adslist();
    ad->set_strgameweb(game);
    ad->set_stradvertisingweb(site);
    ad->set_stropentime(time);
    ad->set_stradname("热血传奇");
}

// Keys each record by its URL, so a later record with the same URL would replace an earlier one.
AccountData watching(std::initializer_list<DomainRecord> records)
{
    AccountData state;
    for (const DomainRecord &r : records)
        state.domains[r.url] = r;
    return state;
}

// Address a gets four ads: the two identical ones both count, and so does the one listed after
// other addresses. The stale count of 99 is overwritten, not added to.
TEST(ApplyAdsChange, CountsEachMonitoredAddressAcrossRunsAndStoresEveryAd)
{
    AccountData state = watching({record("http://a.com", "1", 5), record("http://b.com", "3", 5)});
    state.domains["http://a.com"].adCount = 99;
    Proto::UserAdsChangeNtf ntf; // Ext empty: every address with ads counts as changed
    addAd(ntf, "http://a.com", "站一", "12月10日/19:30");
    addAd(ntf, "http://a.com", "站一", "12月10日/19:30");
    addAd(ntf, "http://a.com", "站二", "12月11日/20:00");
    // c.com has no DomainRecord, so only adStore sees this ad.
    addAd(ntf, "http://c.com", "站一", "12月10日/19:30"); // not monitored: stored, counted nowhere
    addAd(ntf, "http://b.com", "站一", "12月10日/19:30");
    addAd(ntf, "http://a.com", "站二", "12月11日/20:00"); // A again after others

    const QStringList changed = applyAdsChange(state, ntf, 1000);
    // With no Ext, nothing is reported as changed, yet every monitored address still gets the new
    // update time.
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_EQ(state.domains["http://a.com"].adCount, 4);
    EXPECT_EQ(state.domains["http://b.com"].adCount, 1);
    EXPECT_EQ(state.domains["http://a.com"].updateTime, 1000);
    EXPECT_EQ(state.domains["http://b.com"].updateTime, 1000);
    EXPECT_EQ(state.adStore.at("http://c.com").at("站一").at("12月10日/19:30").size(), 1u);
    EXPECT_EQ(state.adStore.at("http://a.com").at("站二").at("12月11日/20:00").size(), 2u);
}

// Ext is split on ';' with the empty pieces dropped, and a named address that is not monitored
// (zzz.com) is still returned, in Ext order.
TEST(ApplyAdsChange, ExtNamesTheChangedAddressesOnly)
{
    AccountData state = watching({record("http://a.com", "2", 7), record("http://b.com", "1", 7)});
    // Seeds the store with an address absent from the notification to show that the old store does
    // not survive.
    state.adStore["http://old.com"]["x"]["y"].push_back({});
    Proto::UserAdsChangeNtf ntf;
    ntf.set_ext("http://a.com;;http://zzz.com;");
    addAd(ntf, "http://a.com", "站一", "t");
    addAd(ntf, "http://b.com", "站一", "t");

    EXPECT_EQ(applyAdsChange(state, ntf, 2000), (QStringList{"http://a.com", "http://zzz.com"}));
    EXPECT_EQ(state.domains["http://a.com"].updateTime, 2000);
    EXPECT_EQ(state.domains["http://b.com"].updateTime, 7) << "not named by Ext";
    EXPECT_EQ(state.adStore.count("http://old.com"), 0u) << "the store is replaced, not merged";
}

// An empty ad list zeroes every count and leaves the store empty, but update times are only set
// for addresses that received ads.
TEST(ApplyAdsChange, EmptyListClearsCountsButKeepsUpdateTimes)
{
    AccountData state = watching({record("http://a.com", "1", 7)});
    state.domains["http://a.com"].adCount = 3;
    Proto::UserAdsChangeNtf ntf;
    EXPECT_TRUE(applyAdsChange(state, ntf, 9).isEmpty());
    EXPECT_EQ(state.domains["http://a.com"].adCount, 0);
    EXPECT_EQ(state.domains["http://a.com"].updateTime, 7);
    EXPECT_TRUE(state.adStore.empty());
}

// Ads under the same address, site and time are not merged by position: each slot ends up with
// exactly the fields of the second notification.
TEST(ApplyAdsChange, SecondNotificationShowsItsOwnTextsNotTheFirstOnes)
{
    AccountData state = watching({record("http://a.com", "1")});
    Proto::UserAdsChangeNtf first;
    addAd(first, "http://a.com", "站一", "t");
    addAd(first, "http://a.com", "站一", "t");
    first.mutable_adslist(0)->set_strip("1.1.1.1");
    first.mutable_adslist(1)->set_strip("2.2.2.2");
    applyAdsChange(state, first, 1);

    // Same address, site and opening time: the texts at each position change,
    // one disappears, one ad is new.
    Proto::UserAdsChangeNtf second;
    addAd(second, "http://a.com", "站一", "t");
    addAd(second, "http://a.com", "站一", "t");
    addAd(second, "http://a.com", "站一", "t");
    second.mutable_adslist(0)->set_strip("1.1.1.1");
    second.mutable_adslist(1)->set_stradname("王者归来");
    second.mutable_adslist(2)->set_strip("3.3.3.3");
    // Clearing the name at position 0 must give an empty name, not the name from the first list.
    second.mutable_adslist(0)->clear_stradname();
    applyAdsChange(state, second, 2);

    const auto &ads = state.adStore.at("http://a.com").at("站一").at("t");
    ASSERT_EQ(ads.size(), 3u);
    EXPECT_EQ(ads[0].strIp, QStringLiteral("1.1.1.1"));
    EXPECT_TRUE(ads[0].strAdName.isEmpty());
    EXPECT_EQ(ads[1].strAdName, QStringLiteral("王者归来"));
    EXPECT_TRUE(ads[1].strIp.isEmpty());
    EXPECT_EQ(ads[2].strIp, QStringLiteral("3.3.3.3"));
    EXPECT_EQ(state.domains["http://a.com"].adCount, 3);
}

// Only codes "1" and "3" produce a line; lines follow the order of the given list, and unknown
// URLs are skipped. With no qualifying address the result is empty, with no header either.
TEST(PopupText, ListsOnlyAddressesThatWantALocalReminder)
{
    const AccountData state = watching({record("http://a.com", "2"), record("http://b.com", "1"),
                                        record("http://c.com", "3"), record("http://d.com", "4")});
    EXPECT_EQ(popupTextFor(state, {"http://c.com", "http://a.com", "http://gone.com", "http://b.com"}),
              QStringLiteral("更新的网址:\r\nhttp://c.com\r\nhttp://b.com"));
    EXPECT_TRUE(popupTextFor(state, {"http://a.com", "http://d.com"}).isEmpty());
}

// A site and opening time with an empty ad vector gives no row. Rows sort by site, then by time
// compared as plain text, so "08:00" comes before "19:30".
TEST(SiteRows, OneRowPerSiteAndOpeningTimeInOrdinalOrder)
{
    AccountData state;
    auto &sites = state.adStore["http://a.com"];
    sites["站B"]["20:00"].resize(2);
    sites["站A"]["19:30"].resize(1);
    sites["站A"]["08:00"].resize(3);
    sites["站A"]["empty"];
    const std::vector<OneAdDataCount> rows = siteRowsOf(state, "http://a.com");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].strAdvertisingWeb + rows[0].strOpenTime + rows[0].strCount,
              QStringLiteral("站A08:003"));
    EXPECT_EQ(rows[1].strOpenTime, QStringLiteral("19:30"));
    EXPECT_EQ(rows[2].strAdvertisingWeb + rows[2].strCount, QStringLiteral("站B2"));
    // iCount stays 0 on these rows; the count shows up only in strCount.
    EXPECT_EQ(rows[2].iCount, 0);
    // The URL lookup is case-sensitive.
    EXPECT_TRUE(siteRowsOf(state, "http://A.com").empty());
}

// The six columns are URL, remark, reminder text, jinminhou flag, ad count and update time. An
// unknown code such as "5" gives an empty reminder text, and an update time of 0 gives an empty
// time column.
TEST(DomainRowTexts, ReminderJinminhouCountsAndTime)
{
    DomainRecord r = record("http://a.com", "5");
    r.remark = "备注";
    EXPECT_EQ(domainRowTexts(r), (QStringList{"http://a.com", "备注", "", "否", "0", ""}));
    r.remindType = "2";
    r.jinminhou = 1;
    r.adCount = 12;
    r.updateTime = 1;
    const QStringList texts = domainRowTexts(r);
    EXPECT_EQ(texts[2], QStringLiteral("QQ提醒"));
    EXPECT_EQ(texts[3], QStringLiteral("是"));
    EXPECT_EQ(texts[4], QStringLiteral("12"));
    EXPECT_EQ(texts[5], formatLocalTime(1));
    // Codes "1" to "4" map to texts and back unchanged; text that is not a reminder name maps to
    // an empty code.
    for (const char *code : {"1", "2", "3", "4"})
        EXPECT_EQ(remindTypeCode(remindTypeText(code)), QString(code));
    EXPECT_TRUE(remindTypeCode("随便").isEmpty());
}

// adCount is not compared. A settings change such as the remark only re-adds the record, while a
// changed URL also deletes the old one.
TEST(PlanModify, SendsOnlyWhatChanged)
{
    const DomainRecord before = record("http://a.com", "1");
    DomainRecord same = before;
    same.adCount = 50; // counters are not settings
    EXPECT_FALSE(planModify(before, same).addNew);
    EXPECT_FALSE(planModify(before, same).deleteOld);

    DomainRecord remark = before;
    remark.remark = "新";
    EXPECT_TRUE(planModify(before, remark).addNew);
    EXPECT_FALSE(planModify(before, remark).deleteOld);

    DomainRecord moved = before;
    moved.url = "http://b.com";
    EXPECT_TRUE(planModify(before, moved).addNew);
    EXPECT_TRUE(planModify(before, moved).deleteOld);
}

// heartbeatDue advances the counter on each call and reports due every 31st call, so over 93 ticks
// it fires at 31, 62 and 93.
TEST(Heartbeat, ThirtyOneTicksApart)
{
    int counter = 0;
    std::vector<int> sentAt;
    for (int tick = 1; tick <= 93; ++tick)
        if (heartbeatDue(counter))
            sentAt.push_back(tick);
    EXPECT_EQ(sentAt, (std::vector<int>{31, 62, 93}));
}

// Empty account and mailbox still produce both labels, each with nothing after it.
TEST(WindowTitle, EmptyFieldsStayEmpty)
{
    EXPECT_TRUE(mainWindowTitle("", "").endsWith(QStringLiteral("账号: 接受提醒QQ邮箱:")));
    EXPECT_TRUE(
        mainWindowTitle("demo", "d@qq.com").endsWith(QStringLiteral("  账号:demo 接受提醒QQ邮箱:d@qq.com")));
}

} // namespace

namespace {

// One row of the table: ads held before and after, written as text, and the expected added and
// removed counts.
struct AdCountsCase {
    const char *name;
    // Ads as "site/time/name" before and after.
    std::vector<const char *> before;
    std::vector<const char *> after;
    AdCounts counts;
};

// Each text must hold exactly two '/' separators; the ads are grouped by site, then by opening
// time, in list order.
AdsBySite adsOfTexts(const std::vector<const char *> &texts)
{
    AdsBySite sites;
    for (const char *text : texts) {
        const QStringList parts = QString::fromUtf8(text).split(u'/');
        OneAdData ad;
        ad.strAdvertisingWeb = parts[0];
        ad.strOpenTime = parts[1];
        ad.strAdName = parts[2];
        sites[ad.strAdvertisingWeb][ad.strOpenTime].push_back(ad);
    }
    return sites;
}

class AdCountsTable : public ::testing::TestWithParam<AdCountsCase> {};

TEST_P(AdCountsTable, CountsWhatCameAndWentAgainstWhatWasHeld)
{
    const AdCountsCase &c = GetParam();
    const AdsBySite before = adsOfTexts(c.before);
    const AdsBySite after = adsOfTexts(c.after);
    // An empty list stands for nothing held, so it is passed as a null pointer rather than an
    // empty map.
    EXPECT_EQ(countAdChange(c.before.empty() ? nullptr : &before, c.after.empty() ? nullptr : &after),
              c.counts);
}

// Ads compare by site, time and name as a multiset: order is ignored, a second copy counts as one
// added, and the same name under another time counts as one added and one removed. In the last
// case, q's two new ads give 2 added and r's lost ad gives 1 removed.
INSTANTIATE_TEST_SUITE_P(
    ApplyAdsChange, AdCountsTable,
    ::testing::Values(AdCountsCase{"nothingHeldBefore", {}, {"s/t/a", "s/t/b", "s/u/a"}, {3, 0}},
                      AdCountsCase{"allGone", {"s/t/a", "r/t/b"}, {}, {0, 2}},
                      AdCountsCase{"sameAds", {"s/t/a", "s/t/b"}, {"s/t/a", "s/t/b"}, {0, 0}},
                      AdCountsCase{"reorderedIsNoChange", {"s/t/a", "s/t/b"}, {"s/t/b", "s/t/a"}, {0, 0}},
                      AdCountsCase{"oneReplaced", {"s/t/a", "s/t/b"}, {"s/t/a", "s/t/c"}, {1, 1}},
                      AdCountsCase{"duplicateCountsTwice", {"s/t/a"}, {"s/t/a", "s/t/a"}, {1, 0}},
                      AdCountsCase{"movedToAnotherTime", {"s/t/a"}, {"s/u/a"}, {1, 1}},
                      AdCountsCase{
                          "siteGoneOtherCame", {"s/t/a", "r/t/b"}, {"s/t/a", "q/t/c", "q/t/d"}, {2, 1}}),
    CaseName{});

// Counts come from comparing each changed address with the ads held before the call. For a, 站二 is
// gone (1 removed) and two ads on 站三 are new (2 added); b was named but is identical, so {0, 0}.
TEST(ApplyAdsChange, ChangedAddressesCarryTheirCountsFromTheAdsHeldBefore)
{
    AccountData state = watching({record("http://a.com", "1"), record("http://b.com", "1")});
    Proto::UserAdsChangeNtf first;
    addAd(first, "http://a.com", "站一", "t");
    addAd(first, "http://a.com", "站二", "t");
    addAd(first, "http://b.com", "站一", "t");
    EXPECT_TRUE(takeAdsChange(state, first, 1).counts.empty()) << "the first list names no change";

    // a: 站二 gone, two new on 站三; b named but unchanged.
    Proto::UserAdsChangeNtf second;
    second.set_ext("http://a.com;http://b.com");
    addAd(second, "http://a.com", "站一", "t");
    addAd(second, "http://a.com", "站三", "t");
    addAd(second, "http://a.com", "站三", "u");
    addAd(second, "http://b.com", "站一", "t");
    const AdsChange change = takeAdsChange(state, second, 2);
    EXPECT_EQ(change.changed, (QStringList{"http://a.com", "http://b.com"}));
    EXPECT_EQ(change.counts.at("http://a.com"), (AdCounts{2, 1}));
    EXPECT_EQ(change.counts.at("http://b.com"), (AdCounts{0, 0}));

    // After a reconnect the compared list carries counts too.
    Proto::UserAdsChangeNtf third;
    addAd(third, "http://a.com", "站一", "t");
    // With CompleteList::Compared and no Ext, every monitored address whose ads differ is
    // reported. a drops both 站三 ads {0, 2}, and b loses its only ad {0, 1}.
    const AdsChange compared = takeAdsChange(state, third, 3, CompleteList::Compared);
    EXPECT_EQ(compared.changed, (QStringList{"http://a.com", "http://b.com"}));
    EXPECT_EQ(compared.counts.at("http://a.com"), (AdCounts{0, 2}));
    EXPECT_EQ(compared.counts.at("http://b.com"), (AdCounts{0, 1}));
}

// Each line appends "+added", a no-break space and "−removed"; an address missing from the counts
// shows +0 −0. Code "2" still gets no line even when it has counts.
TEST(PopupText, WithCountsEachAddressShowsWhatCameAndWent)
{
    const AccountData state =
        watching({record("http://a.com", "1"), record("http://b.com", "3"), record("http://c.com", "2")});
    const AdCountsByUrl counts{{"http://a.com", {3, 1}}, {"http://c.com", {1, 0}}};
    EXPECT_EQ(popupTextFor(state, {"http://a.com", "http://c.com", "http://b.com"}, counts),
              QStringLiteral("更新的网址:\r\nhttp://a.com  +3\u00a0−1\r\nhttp://b.com  +0\u00a0−0"));
    EXPECT_TRUE(popupTextFor(state, {"http://c.com"}, counts).isEmpty());
}

// The disconnection marker comes right after the tip, and an unseen count above zero adds a new
// line with that count.
TEST(TrayTip, SaysWhenTheDataIsNotCurrentAndHowManyRemindersAreUnseen)
{
    const QString tip = QStringLiteral("Vorlant 高阶版v12.4");
    EXPECT_EQ(trayTipFor(tip, 0, false), tip);
    EXPECT_EQ(trayTipFor(tip, 0, true), tip + QStringLiteral("（连接中断）"));
    EXPECT_EQ(trayTipFor(tip, 3, false), tip + QStringLiteral("\n3条提醒未查看"));
    EXPECT_EQ(trayTipFor(tip, 1, true), tip + QStringLiteral("（连接中断）\n1条提醒未查看"));
}

} // namespace
