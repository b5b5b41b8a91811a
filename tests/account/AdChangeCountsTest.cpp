/*
 * Checks adChangesOf and adChangeCounts, which compare the ad store before and after a
 * notification and report, per address, the ads that came and the ads that went. Each case feeds
 * two notifications through MainWindowLogic::applyAdsChange, copies the store between them, and
 * compares the copy with the result. Ads are matched by site, opening time, name and server
 * address as a multiset: listing order does not matter, but each copy of an equal ad counts on its
 * own. A second address is listed unchanged every time and must show no change.
 */
#include "account/AdChangeCounts.h"

#include "account/MainWindowLogic.h"
#include "net/message.pb.h"
#include "tests/support/CaseName.h"

#include <gtest/gtest.h>

namespace {

const char *const kUrl = "http://a.com";
const char *const kOther = "http://b.com";

struct Ad {
    const char *site;
    const char *openTime;
    const char *name;
    // Only the last case sets a different server address; every other ad shares this default.
    const char *ip = "1.2.3.4";
};

// The complete list a notification brings: the address's ads, and one ad of
// another address that stays as it is.
Proto::UserAdsChangeNtf listing(const std::vector<Ad> &ads, const char *ext)
{
    Proto::UserAdsChangeNtf ntf;
    ntf.set_ext(ext);
    for (const Ad &ad : ads) {
        Proto::OneAdInfo *info = ntf.add_adslist();
        info->set_strgameweb(kUrl);
        info->set_stradvertisingweb(ad.site);
        info->set_stropentime(ad.openTime);
        info->set_stradname(ad.name);
        info->set_strip(ad.ip);
    }
    // Appended after the address's own ads in every listing, with the same values each time, so
    // kOther is relisted but never changed.
    Proto::OneAdInfo *other = ntf.add_adslist();
    other->set_strgameweb(kOther);
    other->set_stradvertisingweb("站一");
    other->set_stropentime("20:00");
    other->set_stradname("别的区");
    return ntf;
}

QStringList namesOf(const std::vector<OneAdData> &ads)
{
    QStringList names;
    for (const OneAdData &ad : ads)
        names.append(ad.strAdvertisingWeb + u'/' + ad.strOpenTime + u'/' + ad.strAdName + u'/' + ad.strIp);
    return names;
}

struct ChangeCase {
    const char *name;
    std::vector<Ad> before;
    std::vector<Ad> after;
    QStringList added;
    QStringList removed;
};

class AdChangesOfAnAddress : public ::testing::TestWithParam<ChangeCase> {};

// Counted as a program does it: the store held before a notification against
// the one the notification leaves.
TEST_P(AdChangesOfAnAddress, CountsWhatCameAndWhatWent)
{
    const ChangeCase &c = GetParam();
    AccountData state;
    state.domains[kUrl].url = kUrl;
    state.domains[kOther].url = kOther;
    // The first notification (empty ext, time 100) fills the store. The second (ext kUrl, time
    // 200) must report kUrl as changed in every case, even ListedInAnotherOrder, where nothing
    // differs.
    MainWindowLogic::applyAdsChange(state, listing(c.before, ""), 100);
    const std::map<QString, AdsBySite> before = state.adStore;
    const QStringList changed = MainWindowLogic::applyAdsChange(state, listing(c.after, kUrl), 200);
    ASSERT_EQ(changed, QStringList{kUrl});

    const AdChanges changes = adChangesOf(before, state.adStore, kUrl);
    // Compared as joined std::string so a mismatch prints readable text instead of QString
    // internals.
    EXPECT_EQ(namesOf(changes.added).join(u' ').toStdString(), c.added.join(u' ').toStdString());
    EXPECT_EQ(namesOf(changes.removed).join(u' ').toStdString(), c.removed.join(u' ').toStdString());
    const std::map<QString, AdChangeCounts> counts = adChangeCounts(before, state.adStore, {kUrl, kOther});
    // Expected counts are just the sizes of the expected lists, so counts and lists cannot
    // disagree.
    EXPECT_EQ(counts.at(kUrl), (AdChangeCounts{c.added.size(), c.removed.size()}));
    EXPECT_EQ(counts.at(kOther), AdChangeCounts{}); // listed again, unchanged
}

// kA and kB differ only in ad name; kC differs from both in site and opening time.
const Ad kA{"站一", "19:30", "一区"};
const Ad kB{"站一", "19:30", "二区"};
const Ad kC{"站二", "20:00", "三区"};

// The duplicate cases pin multiset counting: {kA, kA, kB} to {kA, kB} removes one kA, and {kA} to
// {kA, kA} adds one. A change in opening time or server address counts as one removal plus one
// addition.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdChangesOfAnAddress,
    ::testing::Values(
        ChangeCase{"FirstAdsOfANewAddress",
                   {},
                   {kA, kC},
                   {"站一/19:30/一区/1.2.3.4", "站二/20:00/三区/1.2.3.4"},
                   {}},
        ChangeCase{"AllAdsGone", {kA, kC}, {}, {}, {"站一/19:30/一区/1.2.3.4", "站二/20:00/三区/1.2.3.4"}},
        ChangeCase{
            "OneReplaced", {kA, kB}, {kA, kC}, {"站二/20:00/三区/1.2.3.4"}, {"站一/19:30/二区/1.2.3.4"}},
        ChangeCase{"ListedInAnotherOrder", {kA, kB, kC}, {kC, kB, kA}, {}, {}},
        ChangeCase{"OneOfTwoEqualAdsGone", {kA, kA, kB}, {kA, kB}, {}, {"站一/19:30/一区/1.2.3.4"}},
        ChangeCase{"ASecondEqualAdCame", {kA}, {kA, kA}, {"站一/19:30/一区/1.2.3.4"}, {}},
        ChangeCase{"MovedToAnotherOpeningTime",
                   {kA},
                   {{"站一", "21:00", "一区"}},
                   {"站一/21:00/一区/1.2.3.4"},
                   {"站一/19:30/一区/1.2.3.4"}},
        ChangeCase{
            "SameNameOnAnotherSite", {kA}, {kA, {"站二", "19:30", "一区"}}, {"站二/19:30/一区/1.2.3.4"}, {}},
        ChangeCase{"NewServerAddress",
                   {kA},
                   {{"站一", "19:30", "一区", "5.6.7.8"}},
                   {"站一/19:30/一区/5.6.7.8"},
                   {"站一/19:30/一区/1.2.3.4"}}),
    CaseName());

TEST(AdChangeCounts, AnAddressHeldNowhereHasNoChanges)
{
    const std::map<QString, AdsBySite> none;
    std::map<QString, AdsBySite> emptyBuckets;
    // operator[] files an empty bucket for kUrl; an address holding no ads must count as having
    // none, whichever side the empty bucket is on.
    emptyBuckets[kUrl]["站一"]["19:30"]; // filed but holding nothing
    EXPECT_EQ(adChangesOf(none, emptyBuckets, kUrl).counts(), AdChangeCounts{});
    EXPECT_EQ(adChangesOf(emptyBuckets, none, kUrl).counts(), AdChangeCounts{});
}

} // namespace
