/*
 * Checks OpenTime::parse against a table of opening times in the forms sites write, each read
 * relative to a given collection day. A case gives the expected OpenTime::text(), or an empty
 * string when parse must refuse the text, and optionally the year the parsed day must fall in. The
 * one parameterised test runs every case through parse and compares the stored text, checking the
 * year only where a case sets it, which pins down how day-less dates and relative words cross a
 * year boundary.
 */
#include "service/collector/OpenTime.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One table row: the gtest name, the raw text, the day it is read against, the expected stored
// text and an optional year check.
struct OpenTimeCase {
    const char *name;
    QString text;
    // The collection's day; relative words, a bare time and a date without a year are all resolved
    // against it.
    QDate today;
    QString stored; // OpenTime::text(); empty: not understood
    int year = 0;   // the year the day falls in, when it matters
};

class OpenTimeTest : public testing::TestWithParam<OpenTimeCase> {};

TEST_P(OpenTimeTest, ReadsTheFormsSitesWrite)
{
    const OpenTimeCase &c = GetParam();
    const std::optional<OpenTime> open = OpenTime::parse(c.text, c.today);
    if (c.stored.isEmpty()) {
        // The streamed message is only built when the expectation fails, that is when open holds a
        // value, so the dereference runs only to show what was wrongly accepted.
        EXPECT_FALSE(open) << open->text().toStdString();
        return;
    }
    ASSERT_TRUE(open);
    EXPECT_EQ(open->text(), c.stored);
    // Zero leaves the year unchecked; cases set it where the year is the point, as around new
    // year.
    if (c.year) {
        EXPECT_EQ(open->day.year(), c.year);
    }
}

// Every case without a day of its own is read on this date, so 今日 gives 12月10日 and 明日 gives 12月11日
// in the expected text.
const QDate kDay(2026, 12, 10);
// Both boundary days make a day-less date choose across years: from 2026-12-31, 01-02 is two days
// ahead in 2027, and from 2027-01-01, 12月30日 is two days back in 2026.
const QDate kNewYearsEve(2026, 12, 31);
const QDate kNewYearsDay(2027, 1, 1);

// The cases show the rounding rules: minutes fall to the half hour below, so 19:45 is stored as
// 19:30 and 19:29 as 19:00, and 00:00 and 06:59 are stored as 通宵 while 07:00 stays a time. Nearest
// year worked: from 2026-12-10, 06-10 is 183 days back in 2026 but 182 ahead in 2027, so 2027;
// 08-10 is 122 days back against 243 ahead, so 2026. The name field becomes the gtest case name.
INSTANTIATE_TEST_SUITE_P(
    Forms, OpenTimeTest,
    testing::Values(
        OpenTimeCase{"SlashForm", QStringLiteral("12月10日/19:30"), kDay, QStringLiteral("12月10日/19:30"),
                     2026},
        OpenTimeCase{"SpaceForm", QStringLiteral("12月10日 19:30"), kDay, QStringLiteral("12月10日/19:30")},
        OpenTimeCase{"HourAndMinuteWords", QStringLiteral("12月10日19点30分"), kDay,
                     QStringLiteral("12月10日/19:30")},
        OpenTimeCase{"HourWordAlone", QStringLiteral("12月10日19点"), kDay, QStringLiteral("12月10日/19:00")},
        OpenTimeCase{"HalfHourWord", QStringLiteral("12月10日19点半"), kDay,
                     QStringLiteral("12月10日/19:30")},
        OpenTimeCase{"DashedMonthDay", QStringLiteral("12-10 19:30"), kDay, QStringLiteral("12月10日/19:30")},
        OpenTimeCase{"FullDate", QStringLiteral("2026-12-10 19:30"), kDay, QStringLiteral("12月10日/19:30"),
                     2026},
        OpenTimeCase{"FullDateOfAnotherYearKeepsIt", QStringLiteral("2025-12-10 19:30"), kDay,
                     QStringLiteral("12月10日/19:30"), 2025},
        OpenTimeCase{"Today", QStringLiteral("今日19:30"), kDay, QStringLiteral("12月10日/19:30")},
        OpenTimeCase{"TodaySpaced", QStringLiteral("今天 19:30"), kDay, QStringLiteral("12月10日/19:30")},
        OpenTimeCase{"Tomorrow", QStringLiteral("明日19:30"), kDay, QStringLiteral("12月11日/19:30")},
        OpenTimeCase{"TomorrowSpaced", QStringLiteral("明天 20:00"), kDay, QStringLiteral("12月11日/20:00")},
        OpenTimeCase{"TimeAloneIsToday", QStringLiteral("19:30"), kDay, QStringLiteral("12月10日/19:30")},
        OpenTimeCase{"FullWidthDigits", QStringLiteral("１２月１０日　１９：３０"), kDay,
                     QStringLiteral("12月10日/19:30")},
        OpenTimeCase{"MinutesFallToTheirHalfHour", QStringLiteral("19:45"), kDay,
                     QStringLiteral("12月10日/19:30")},
        OpenTimeCase{"MinutesFallToTheHour", QStringLiteral("19:29"), kDay, QStringLiteral("12月10日/19:00")},
        OpenTimeCase{"Seven", QStringLiteral("07:00"), kDay, QStringLiteral("12月10日/07:00")},
        OpenTimeCase{"Midnight", QStringLiteral("00:00"), kDay, QStringLiteral("12月10日/通宵")},
        OpenTimeCase{"BeforeSeven", QStringLiteral("12月11日 06:59"), kDay, QStringLiteral("12月11日/通宵")},
        OpenTimeCase{"AllDayWord", QStringLiteral("全天固顶"), kDay, QStringLiteral("12月10日/全天固顶")},
        OpenTimeCase{"NightWord", QStringLiteral("通宵"), kDay, QStringLiteral("12月10日/通宵")},
        OpenTimeCase{"NightTopWord", QStringLiteral("通宵固顶"), kDay, QStringLiteral("12月10日/通宵固顶")},
        OpenTimeCase{"WordWithDay", QStringLiteral("12月12日/通宵固顶"), kDay,
                     QStringLiteral("12月12日/通宵固顶")},
        OpenTimeCase{"WordTomorrow", QStringLiteral("明天全天固顶"), kDay,
                     QStringLiteral("12月11日/全天固顶")},
        OpenTimeCase{"TrailingText", QStringLiteral("12月10日/19:30 火爆开启"), kDay,
                     QStringLiteral("12月10日/19:30")},
        // A day without a year is the one nearest to the collection's day.
        OpenTimeCase{"JanuaryFromNewYearsEve", QStringLiteral("01-02 19:30"), kNewYearsEve,
                     QStringLiteral("01月02日/19:30"), 2027},
        OpenTimeCase{"DecemberFromNewYearsDay", QStringLiteral("12月30日 19:30"), kNewYearsDay,
                     QStringLiteral("12月30日/19:30"), 2026},
        OpenTimeCase{"TomorrowOnNewYearsEve", QStringLiteral("明天 19:30"), kNewYearsEve,
                     QStringLiteral("01月01日/19:30"), 2027},
        OpenTimeCase{"FourMonthsBackStaysThisYear", QStringLiteral("08-10 19:30"), kDay,
                     QStringLiteral("08月10日/19:30"), 2026},
        OpenTimeCase{"SixMonthsAheadIsNextYear", QStringLiteral("06-10 19:30"), kDay,
                     QStringLiteral("06月10日/19:30"), 2027},
        OpenTimeCase{"LeapDayFindsItsYear", QStringLiteral("2月29日 19:30"), QDate(2028, 1, 5),
                     QStringLiteral("02月29日/19:30"), 2028},
        // What is not an opening time.
        OpenTimeCase{"Words", QStringLiteral("即将开放"), kDay, QString()},
        OpenTimeCase{"Empty", QString(), kDay, QString()},
        OpenTimeCase{"DayWithoutTime", QStringLiteral("12月10日"), kDay, QString()},
        OpenTimeCase{"HourPastTheDay", QStringLiteral("24:00"), kDay, QString()},
        OpenTimeCase{"MinutePastTheHour", QStringLiteral("19:60"), kDay, QString()},
        OpenTimeCase{"NoSuchDay", QStringLiteral("2月30日 19:30"), kDay, QString()},
        OpenTimeCase{"NoSuchMonth", QStringLiteral("13-01 19:30"), kDay, QString()}),
    [](const testing::TestParamInfo<OpenTimeCase> &info) { return std::string(info.param.name); });

} // namespace
