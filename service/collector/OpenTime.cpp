#include "service/collector/OpenTime.h"

#include <QRegularExpression>

namespace {

// Full-width digits, colons and slashes as their ASCII forms; white space
// collapsed.
QString folded(const QString &text)
{
    QString out = text.simplified();
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        if ((u >= 0xFF10 && u <= 0xFF19) || u == 0xFF1A || u == 0xFF0F || u == 0xFF0D)
            c = QChar(u - 0xFEE0);
    }
    return out;
}

// The month and day nearest to `today`, in its year, the one before or the
// one after.
QDate nearestDay(int month, int day, const QDate &today)
{
    QDate best;
    for (int year = today.year() - 1; year <= today.year() + 1; ++year) {
        const QDate candidate(year, month, day);
        if (candidate.isValid() &&
            (!best.isValid() || qAbs(today.daysTo(candidate)) < qAbs(today.daysTo(best))))
            best = candidate;
    }
    return best;
}

struct DayPart {
    QDate day;
    qsizetype length = 0; // characters of the text it took
};

// The day the text starts with; the day of the collection, taking nothing,
// when it names none; an invalid day when it names an impossible one.
DayPart readDay(const QString &text, const QDate &today)
{
    static const QRegularExpression withYear(
        QStringLiteral("^(\\d{4})\\s*[-/.年]\\s*(\\d{1,2})\\s*[-/.月]\\s*(\\d{1,2})\\s*[日号]?"));
    static const QRegularExpression chinese(QStringLiteral("^(\\d{1,2})\\s*月\\s*(\\d{1,2})\\s*[日号]?"));
    static const QRegularExpression numeric(QStringLiteral("^(\\d{1,2})\\s*[-/.]\\s*(\\d{1,2})(?![\\d:])"));
    static const QRegularExpression relative(QStringLiteral("^(今日|今天|明日|明天)"));

    QRegularExpressionMatch match = withYear.match(text);
    if (match.hasMatch())
        return {QDate(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt()),
                match.capturedLength()};
    match = chinese.match(text);
    if (!match.hasMatch())
        match = numeric.match(text);
    if (match.hasMatch())
        return {nearestDay(match.captured(1).toInt(), match.captured(2).toInt(), today),
                match.capturedLength()};
    match = relative.match(text);
    if (match.hasMatch())
        return {match.captured(1).startsWith(u'今') ? today : today.addDays(1), match.capturedLength()};
    return {today, 0};
}

// The slot the rest of the text starts with; empty when none.
QString readSlot(const QString &rest)
{
    for (const QString &word :
         {QStringLiteral("全天固顶"), QStringLiteral("通宵固顶"), QStringLiteral("通宵")})
        if (rest.startsWith(word))
            return word;
    static const QRegularExpression colon(QStringLiteral("^(\\d{1,2})\\s*:\\s*(\\d{2})"));
    static const QRegularExpression words(QStringLiteral("^(\\d{1,2})\\s*[点时]\\s*(半|\\d{1,2})?\\s*分?"));
    QRegularExpressionMatch match = colon.match(rest);
    if (!match.hasMatch())
        match = words.match(rest);
    if (!match.hasMatch())
        return QString();
    const int hour = match.captured(1).toInt();
    const int minute = match.captured(2) == QStringLiteral("半") ? 30 : match.captured(2).toInt();
    if (hour > 23 || minute > 59)
        return QString();
    if (hour < 7)
        return QStringLiteral("通宵");
    return QStringLiteral("%1:%2")
        .arg(hour, 2, 10, QLatin1Char('0'))
        .arg(minute < 30 ? 0 : 30, 2, 10, QLatin1Char('0'));
}

} // namespace

QString OpenTime::text() const
{
    return QStringLiteral("%1月%2日/%3")
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.day(), 2, 10, QLatin1Char('0'))
        .arg(slot);
}

std::optional<OpenTime> OpenTime::parse(const QString &text, const QDate &today)
{
    const QString t = folded(text);
    const DayPart day = readDay(t, today);
    if (!day.day.isValid())
        return std::nullopt;
    static const QRegularExpression separators(QStringLiteral("^[\\s/,，、]*"));
    QString rest = t.mid(day.length);
    rest.remove(separators);
    const QString slot = readSlot(rest);
    if (slot.isEmpty())
        return std::nullopt;
    return OpenTime{day.day, slot};
}
