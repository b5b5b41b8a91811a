/*
 * Helpers that build the ad search's key from its typed text and chosen date and time, fill the
 * choice boxes, and format cell and status texts.
 */
#include "search/SearchKeys.h"

#include "webproto/WebAddress.h"

namespace SearchKeys {

QString trimSlashes(const QString &typed)
{
    return WebAddress::trimSlashes(typed);
}

QString withChoice(const QString &key, const QString &choice)
{
    // An empty choice, or any entry containing "不选择", leaves the key unchanged; otherwise the
    // choice is appended after a backslash.
    if (choice.isEmpty() || choice.contains(QStringLiteral("不选择")))
        return key;
    return key + QLatin1Char('\\') + choice;
}

QString adSearchKey(const QString &plain, const QString &date, const QString &time)
{
    if (plain.isEmpty())
        return plain;
    // The date is appended before the time: "abc", "05/01", "20:30" gives "abc\05/01\20:30". An
    // empty plain key stays empty, so a choice is never sent on its own.
    return withChoice(withChoice(plain, date), time);
}

QStringList dateChoices(const QDate &today)
{
    QStringList out{QStringLiteral("不选择日期")};
    // Ten dates, today and the nine days after it, each formatted as month/day.
    for (int day = 0; day < 10; ++day)
        out.append(today.addDays(day).toString(QStringLiteral("MM/dd")));
    return out;
}

QStringList timeChoices()
{
    QStringList out{QStringLiteral("不选择时间")};
    // Runs over half-hour steps 14 to 47, which gives 07:00, 07:30 up to 23:30; three fixed
    // entries follow.
    for (int halfHours = 7 * 2; halfHours < 24 * 2; ++halfHours)
        out.append(QStringLiteral("%1:%2")
                       .arg(halfHours / 2, 2, 10, QLatin1Char('0'))
                       .arg(halfHours % 2 == 0 ? QStringLiteral("00") : QStringLiteral("30")));
    out.append({QStringLiteral("全天固顶"), QStringLiteral("通宵"), QStringLiteral("通宵固顶")});
    return out;
}

QString clipCellText(const QString &text)
{
    // Text longer than kMaxCellText is replaced by a single dash rather than shortened.
    return text.size() > kMaxCellText ? QStringLiteral("-") : text;
}

QString requestedStatus(qsizetype rows, qint32 total)
{
    return QStringLiteral("已请求：%1条/共：%2条").arg(rows).arg(total);
}

} // namespace SearchKeys
