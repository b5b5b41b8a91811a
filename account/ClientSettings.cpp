/*
 * Reads and writes the client settings as an INI file and decides whether a time falls in the
 * quiet hours. Loading starts from a default-built ClientSettings and replaces each field only
 * when its key holds a readable value, so one bad key never spoils the others; saving writes every
 * key and reports the file's status after sync.
 */
#include "account/ClientSettings.h"

#include <QSettings>

namespace {

const QString kTimeFormat = QStringLiteral("HH:mm");

QTime timeOr(const QSettings &ini, const QString &key, QTime fallback)
{
    // A missing value, or one that does not parse as HH:mm, keeps the fallback.
    const QTime time = QTime::fromString(ini.value(key).toString(), kTimeFormat);
    return time.isValid() ? time : fallback;
}

// QSettings reads "true"/"false" and numbers; anything else keeps the default.
bool flagOr(const QSettings &ini, const QString &key, bool fallback)
{
    const QString text = ini.value(key).toString().trimmed().toLower();
    // Compared after trimming and lower-casing, so " TRUE " counts; "yes" or "2" keeps the
    // fallback.
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return fallback;
}

} // namespace

bool QuietHours::contains(QTime time) const
{
    // Equal ends mean no quiet hours rather than the whole day.
    if (!enabled || from == to)
        return false;
    if (from < to)
        return time >= from && time < to;
    // Crossing midnight: with 22:00 to 07:00, 23:30 and 06:59 are quiet, 07:00 and 12:00 are not.
    return time >= from || time < to;
}

QString clientSettingsPath(const QString &baseDir)
{
    return baseDir + QStringLiteral("settings.ini");
}

ClientSettings loadClientSettings(const QString &path)
{
    const QSettings ini(path, QSettings::IniFormat);
    const ClientSettings defaults;
    ClientSettings settings;
    settings.showCounts = flagOr(ini, QStringLiteral("reminders/showCounts"), defaults.showCounts);
    settings.quiet.enabled = flagOr(ini, QStringLiteral("reminders/quietHours"), defaults.quiet.enabled);
    settings.quiet.from = timeOr(ini, QStringLiteral("reminders/quietFrom"), defaults.quiet.from);
    settings.quiet.to = timeOr(ini, QStringLiteral("reminders/quietTo"), defaults.quiet.to);
    settings.systemNotifications =
        flagOr(ini, QStringLiteral("reminders/systemNotifications"), defaults.systemNotifications);
    settings.autostart = flagOr(ini, QStringLiteral("startup/autostart"), defaults.autostart);
    settings.tls = flagOr(ini, QStringLiteral("connection/tls"), defaults.tls);
    // The authority path is only trimmed, not checked here; a missing key gives the empty default.
    settings.caFile = ini.value(QStringLiteral("connection/ca"), defaults.caFile).toString().trimmed();
    return settings;
}

bool saveClientSettings(const QString &path, const ClientSettings &settings)
{
    QSettings ini(path, QSettings::IniFormat);
    ini.setValue(QStringLiteral("reminders/showCounts"), settings.showCounts);
    ini.setValue(QStringLiteral("reminders/quietHours"), settings.quiet.enabled);
    ini.setValue(QStringLiteral("reminders/quietFrom"), settings.quiet.from.toString(kTimeFormat));
    ini.setValue(QStringLiteral("reminders/quietTo"), settings.quiet.to.toString(kTimeFormat));
    ini.setValue(QStringLiteral("reminders/systemNotifications"), settings.systemNotifications);
    ini.setValue(QStringLiteral("startup/autostart"), settings.autostart);
    ini.setValue(QStringLiteral("connection/tls"), settings.tls);
    ini.setValue(QStringLiteral("connection/ca"), settings.caFile);
    ini.sync();
    return ini.status() == QSettings::NoError;
}
