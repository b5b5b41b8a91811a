/*
 * Drives SearchPager directly, with no window or network, in the order a search window uses it:
 * start, wait for the answer, then ask for more. start returns the start page the pager was built
 * with (1 or 0 here), or false for an empty key. answered stores the total and the search type.
 * more takes the rows loaded so far and returns the next page index or false. canStart holds a new
 * search back until an answer arrives, the wait runs out or the connection count changes.
 */
#include "search/SearchPager.h"

#include <gtest/gtest.h>

namespace {

// Clock origin in milliseconds; only offsets from it matter.
constexpr qint64 kStart = 1'000'000;

TEST(SearchPager, AdSearchPagesFromOneUntilEveryRowIsLoaded)
{
    SearchPager pager(1, true);
    EXPECT_FALSE(pager.more(0)) << "no search yet";
    ASSERT_EQ(pager.start(QStringLiteral("abc"), kStart, 0), 1);
    EXPECT_FALSE(pager.searchReady());
    EXPECT_FALSE(pager.canStart(kStart + 10, 0)) << "a second click waits for the first answer";

    pager.answered(45, 0);
    EXPECT_TRUE(pager.searchReady());
    // more compares the loaded rows with the answered total. 20 < 45 gives page 2, and it advances
    // again without an answer, while 45 or 60 rows stop it.
    EXPECT_EQ(pager.more(20), 2);
    EXPECT_EQ(pager.more(20), 3) << "more pages go out without waiting for answers";
    EXPECT_FALSE(pager.more(45));
    EXPECT_FALSE(pager.more(60));
    EXPECT_EQ(pager.currentKey(), QStringLiteral("abc"));
}

TEST(SearchPager, SearchTypeOneEndsAdPagingButNotTheOthers)
{
    SearchPager ads(1, true);
    ads.start(QStringLiteral("k"), kStart, 0);
    // Search type 1 stops paging only on the pager built with true. The one built with false goes
    // on from its start page 0.
    ads.answered(45, 1);
    EXPECT_FALSE(ads.more(20));

    SearchPager forwards(0, false);
    ASSERT_EQ(forwards.start(QStringLiteral("k"), kStart, 0), 0);
    forwards.answered(45, 1);
    EXPECT_EQ(forwards.more(20), 1);
    EXPECT_EQ(forwards.more(20), 2);
}

TEST(SearchPager, EmptyKeySendsNothingAndStopsMoreUntilTheNextSearch)
{
    SearchPager pager(1, true);
    pager.start(QStringLiteral("abc"), kStart, 0);
    pager.answered(45, 0);
    EXPECT_FALSE(pager.start(QString(), kStart, 0));
    // The empty key leaves the pager ready, but more stays false until a real search starts.
    EXPECT_TRUE(pager.searchReady());
    EXPECT_FALSE(pager.more(0));
    EXPECT_EQ(pager.start(QStringLiteral("def"), kStart, 0), 1);
}

TEST(SearchPager, MoreBeforeTheFirstAnswerIsJudgedByThePreviousSearch)
{
    SearchPager pager(1, true);
    pager.start(QStringLiteral("old"), kStart, 0);
    pager.answered(45, 0);
    pager.start(QStringLiteral("new"), kStart, 0);
    // The new search has no answer yet, so 0 rows are judged against the old total of 45. The page
    // count continues from the new start, giving 2.
    EXPECT_EQ(pager.more(0), 2);
    EXPECT_EQ(pager.currentKey(), QStringLiteral("new"));
}

TEST(SearchPager, RowsAndTotalCompareUnsigned)
{
    SearchPager pager(0, false);
    pager.start(QStringLiteral("k"), kStart, 0);
    pager.answered(-1, 0); // read as 4294967295
    // 100 is below the huge unsigned total, so page 1 goes out. A total of 0 then stops at 0 rows.
    EXPECT_EQ(pager.more(100), 1);
    pager.answered(0, 0);
    EXPECT_FALSE(pager.more(0));
}

TEST(SearchPager, ALostAnswerBlocksOnlyUntilTimeoutOrReconnect)
{
    SearchPager pager(1, true);
    pager.start(QStringLiteral("k"), kStart, 3);
    // The block ends exactly at kAnswerWaitMs; one millisecond short still holds.
    EXPECT_FALSE(pager.canStart(kStart + SearchPager::kAnswerWaitMs - 1, 3));
    EXPECT_TRUE(pager.canStart(kStart + SearchPager::kAnswerWaitMs, 3));
    // A connection count other than the one passed to start lifts the block at once.
    EXPECT_TRUE(pager.canStart(kStart + 1, 4)) << "the connection was made anew";

    // The new start records its own time and connection, so the block applies again from kStart +
    // 2.
    ASSERT_EQ(pager.start(QStringLiteral("again"), kStart + 2, 4), 1);
    EXPECT_FALSE(pager.canStart(kStart + 3, 4));
}

} // namespace
