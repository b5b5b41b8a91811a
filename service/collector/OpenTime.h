#pragma once

#include <QDate>
#include <QString>

#include <optional>

// An ad's opening time as the store keeps it: a day and a slot, the slot a
// half hour from "07:00" to "23:30" or one of the words "全天固顶", "通宵",
// "通宵固顶".
struct OpenTime {
    QDate day;
    QString slot;

    // "12月10日/19:30", the form the ads show.
    QString text() const;
    bool operator==(const OpenTime &) const = default;

    // Reads the opening time a publishing site writes, with `today` (the day
    // of the collection) for the days it leaves out: "12月10日/19:30",
    // "12月10日 19:30", "12月10日19点30分", "12-10 19:30", "2026-12-10 19:30",
    // "今日/今天 19:30", "明日/明天 19:30", "19:30" alone (today), and the
    // three words with or without a day. Minutes fall to their half hour; a
    // time before 07:00 is "通宵"; a day without a year is the one nearest to
    // today. nullopt when the text holds none of these.
    static std::optional<OpenTime> parse(const QString &text, const QDate &today);
};
