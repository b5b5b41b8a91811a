/*
 * Checks AccountState's starting values, that two instances share no data, the ordinal ordering of
 * its containers, and that a new DomainRecord is blank.
 */
#include "account/AccountState.h"

#include <gtest/gtest.h>

TEST(AccountStateTest, InitialValues)
{
    const AccountState state(QStringLiteral("/tmp/base/"));
    EXPECT_EQ(state.loginCode, -1);
    EXPECT_EQ(state.siteListValue, QStringLiteral("1"));
    // siteListIndex starts at 0 while loginCode starts at -1. A siteListValue of "1" is the value
    // FillSiteBoxes treats as every site.
    EXPECT_EQ(state.siteListIndex, 0);
    EXPECT_TRUE(state.userName.isEmpty() && state.password.isEmpty() && state.mailbox.isEmpty());
    EXPECT_TRUE(state.domains.empty() && state.adStore.empty() && state.sites.empty() &&
                state.searchHis.empty());
    EXPECT_EQ(state.baseDir, QStringLiteral("/tmp/base/"));
}

// Each account is its own: nothing one holds shows in another.
TEST(AccountStateTest, TwoAccountsShareNothing)
{
    AccountState first(QStringLiteral("/tmp/first/"));
    first.loginCode = 0;
    first.mailbox = "m";
    first.siteListValue = "a~b";
    first.searchJumpHis.insert("x");
    first.domains["u"] = DomainRecord();
    // The chained operator[] creates each missing level before the push.
    first.adStore["u"]["site"]["10:00"].push_back(OneAdData());
    const AccountState second(QStringLiteral("/tmp/second/"));
    EXPECT_EQ(second.baseDir, QStringLiteral("/tmp/second/"));
    EXPECT_EQ(second.loginCode, -1);
    EXPECT_TRUE(second.mailbox.isEmpty());
    EXPECT_EQ(second.siteListValue, QStringLiteral("1"));
    EXPECT_TRUE(second.searchJumpHis.empty());
    EXPECT_TRUE(second.domains.empty());
    EXPECT_TRUE(second.adStore.empty());
}

TEST(AccountStateTest, ContainersUseOrdinalOrder)
{
    AccountState state(QStringLiteral("/tmp/base/"));
    // Three spellings that differ only in case remain three entries. "KEY" comes first because
    // upper-case letters have lower code units than lower-case ones, so the ordering does not
    // ignore case.
    state.searchHis = {"key", "Key", "KEY"};
    EXPECT_EQ(state.searchHis.size(), 3u);
    EXPECT_EQ(*state.searchHis.begin(), QStringLiteral("KEY"));

    state.domains["www.xa.com"] = DomainRecord();
    state.domains["www.xB.com"] = DomainRecord();
    EXPECT_EQ(state.domains.begin()->first, QStringLiteral("www.xB.com"));
}

TEST(AccountStateTest, NewDomainRecordIsBlank)
{
    const DomainRecord record;
    EXPECT_TRUE(record.url.isEmpty() && record.remindType.isEmpty() && record.remark.isEmpty() &&
                record.publishing.isEmpty());
    EXPECT_EQ(record.jinminhou, 0);
    EXPECT_EQ(record.adCount, 0);
    EXPECT_EQ(record.updateTime, 0);
}
