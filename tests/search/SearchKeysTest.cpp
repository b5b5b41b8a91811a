/*
 * Checks the plain helpers behind the search windows: key building, the date and time choice
 * lists, cell clipping and the status line. The parameterised suite runs each KeyCase through
 * trimSlashes, whose result is what history keeps. It then passes that result to adSearchKey with
 * the date and time texts, which gives the key sent. The other tests give one helper fixed inputs,
 * so none of them depends on the clock or on a window.
 */
#include "search/SearchKeys.h"

#include "tests/support/CaseName.h"

#include <gtest/gtest.h>

namespace {

// One row of the key table: the typed text, the date and time box texts and the two expected
// strings. CaseName turns name into the test's suffix.
struct KeyCase {
    const char *name;
    const char16_t *typed;
    const char16_t *date;
    const char16_t *time;
    const char16_t *sent;     // the key that goes out
    const char16_t *recorded; // what the history keeps
};

class AdKeyBuilding : public ::testing::TestWithParam<KeyCase> {};

TEST_P(AdKeyBuilding, TrimsTheTermsAndAddsTheChosenDateAndTime)
{
    const KeyCase &c = GetParam();
    // The trimmed terms feed both checks. They are the recorded value and also the input to
    // adSearchKey, so a trim fault shows in both expectations.
    const QString plain = SearchKeys::trimSlashes(QString::fromUtf16(c.typed));
    EXPECT_EQ(plain, QString::fromUtf16(c.recorded));
    EXPECT_EQ(SearchKeys::adSearchKey(plain, QString::fromUtf16(c.date), QString::fromUtf16(c.time)),
              QString::fromUtf16(c.sent));
}

// Only leading and trailing slashes go; inner slashes, backslashes and spaces stay. A date or time
// is joined with a backslash only when it is non-empty and not a "not chosen" text, and it is
// joined as it stands, leading space included. TypedNotChosenAddsNothing shows that even a date
// text that is not exactly the first date choice can add nothing. A key that trims to nothing
// stays empty despite its choices, so "///" with a date and a time gives "".
const KeyCase kKeyCases[] = {
    {"DateAndTime", u"1.76\\合击", u"03/26", u"10:30", u"1.76\\合击\\03/26\\10:30", u"1.76\\合击"},
    {"NoChoices", u"1.76\\合击", u"不选择日期", u"", u"1.76\\合击", u"1.76\\合击"},
    {"SlashesTrimmedInsideKept", u"//abc/def//", u"", u"", u"abc/def", u"abc/def"},
    {"SpacesKept", u" abc ", u"", u"", u" abc ", u" abc "},
    {"OnlySlashesIsEmpty", u"///", u"03/26", u"10:30", u"", u""},
    {"DateOnly", u"key", u"03/26", u"", u"key\\03/26", u"key"},
    {"TypedNotChosenAddsNothing", u"key", u"xyz不选择", u"不选择时间", u"key", u"key"},
    {"AllDayWord", u"key", u"", u"全天固顶", u"key\\全天固顶", u"key"},
    {"ChoiceTextNotTrimmed", u"key", u" 03/26", u"", u"key\\ 03/26", u"key"},
    {"BackslashesAreTerms", u"/冰雪\\1.76/", u"", u"通宵", u"冰雪\\1.76\\通宵", u"冰雪\\1.76"},
};

INSTANTIATE_TEST_SUITE_P(Keys, AdKeyBuilding, ::testing::ValuesIn(kKeyCases), CaseName());

TEST(SearchChoices, DatesRunTenDaysFromTodayAcrossTheYearEnd)
{
    // Entry 0 is the placeholder and entries 1 to 10 are ten consecutive days in MM/dd with no
    // year. Four steps from entry 1 reach the year's last day at entry 5, entry 6 wraps to the
    // next year and the last entry is four days later.
    const QStringList dates = SearchKeys::dateChoices(QDate(2026, 12, 27));
    ASSERT_EQ(dates.size(), 11);
    EXPECT_EQ(dates.first(), QStringLiteral("不选择日期"));
    EXPECT_EQ(dates.at(1), QStringLiteral("12/27"));
    EXPECT_EQ(dates.at(5), QStringLiteral("12/31"));
    EXPECT_EQ(dates.at(6), QStringLiteral("01/01"));
    EXPECT_EQ(dates.last(), QStringLiteral("01/05"));
}

TEST(SearchChoices, TimesAreTheHalfHoursFromSevenThenTheAllDayWords)
{
    QStringList times = SearchKeys::timeChoices();
    // 07:00 to 23:30 is 33 half-hour steps, so there are 34 marks at indexes 1 to 34. The three
    // all-day words follow at 35 to 37.
    ASSERT_EQ(times.size(), 1 + 34 + 3);
    EXPECT_EQ(times.at(0), QStringLiteral("不选择时间"));
    EXPECT_EQ(times.at(1), QStringLiteral("07:00"));
    EXPECT_EQ(times.at(2), QStringLiteral("07:30"));
    EXPECT_EQ(times.at(6), QStringLiteral("09:30"));
    EXPECT_EQ(times.at(34), QStringLiteral("23:30"));
    EXPECT_EQ(times.mid(35), (QStringList{"全天固顶", "通宵", "通宵固顶"}));
    // removeDuplicates returns how many entries it dropped, so 0 shows that every choice is
    // distinct.
    EXPECT_EQ(times.removeDuplicates(), 0);
}

TEST(SearchCells, TextsOverAHundredUnitsShowAsADash)
{
    // The limit is inclusive: 100 units pass unchanged and 101 become a single dash.
    EXPECT_EQ(SearchKeys::clipCellText(QString(100, QLatin1Char('x'))), QString(100, QLatin1Char('x')));
    EXPECT_EQ(SearchKeys::clipCellText(QString(101, QLatin1Char('x'))), QStringLiteral("-"));
    // Counted in UTF-16 units: 50 characters outside the BMP are 100 units.
    const QString wide = QString::fromUcs4(U"\U0001F600").repeated(50);
    EXPECT_EQ(SearchKeys::clipCellText(wide), wide);
    // One BMP character past the 100 units of surrogate pairs tips it over.
    EXPECT_EQ(SearchKeys::clipCellText(wide + QLatin1Char('x')), QStringLiteral("-"));
    // A null string passes through unchanged rather than becoming a dash.
    EXPECT_EQ(SearchKeys::clipCellText(QString()), QString());
}

TEST(SearchStatus, ShowsRowsAndTotal)
{
    EXPECT_EQ(SearchKeys::requestedStatus(20, 45), QStringLiteral("已请求：20条/共：45条"));
    // Nothing is clamped: a negative total prints as given.
    EXPECT_EQ(SearchKeys::requestedStatus(0, -1), QStringLiteral("已请求：0条/共：-1条"));
}

} // namespace
