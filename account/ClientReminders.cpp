/*
 * Ties the settings, the reminder record and the autostart entry together for the main window:
 * load reads the settings and the record, take records each change and picks its pop-up text,
 * apply saves new settings and touches the autostart entry only when that choice flipped.
 */
#include "account/ClientReminders.h"

#include "account/Autostart.h"
#include "account/HostTools.h"

#include <QDateTime>

using namespace MainWindowLogic;

ClientReminders::Files ClientReminders::filesFor(const QString &baseDir)
{
    return {clientSettingsPath(baseDir), reminderRecordPath(baseDir), autostartEntryPath(), executablePath()};
}

ClientReminders::ClientReminders(Files files) : paths(std::move(files)), reminders(paths.record)
{
}

void ClientReminders::load()
{
    current = loadClientSettings(paths.settings);
    reminders.load();
}

ClientReminders::Telling ClientReminders::take(const AccountData &state, const AdsChange &change, qint64 now)
{
    Telling telling;
    // Quiet hours are judged on the local time of `now`; the change is still recorded, marked
    // quiet, but gets no pop-up text.
    telling.quiet = current.quiet.contains(QDateTime::fromSecsSinceEpoch(now).time());
    // A record that cannot be written keeps the entries and writes them with the next change.
    reminders.add(reminderEntriesFor(state, change, now, telling.quiet));
    if (!telling.quiet)
        telling.popupText = current.showCounts ? popupTextFor(state, change.changed, change.counts)
                                               : popupTextFor(state, change.changed);
    return telling;
}

QString ClientReminders::apply(const ClientSettings &next)
{
    const bool autostartChanged = next.autostart != current.autostart;
    current = next;
    QStringList failed;
    if (!saveClientSettings(paths.settings, next))
        failed << QStringLiteral("设置未能保存到 %1。").arg(paths.settings);
    // Both steps are tried even when the other fails, and each failure adds one line for the user.
    if (autostartChanged && !setAutostart(paths.autostartEntry, next.autostart, paths.executable))
        failed << (next.autostart ? QStringLiteral("开机启动项未能写入 %1。")
                                  : QStringLiteral("开机启动项 %1 未能删除。"))
                      .arg(paths.autostartEntry);
    return failed.join(u'\n');
}
