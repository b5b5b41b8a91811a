/*
 * Builds and writes the XDG autostart entry: its path from the environment or the home folder, its
 * text from the launcher entry plus the autostart key.
 */
#include "account/Autostart.h"

#include "account/HostTools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QString autostartEntryPath(const QString &xdgConfigHome, const QString &home)
{
    // A relative XDG_CONFIG_HOME is invalid and must be ignored.
    const QString config = !xdgConfigHome.isEmpty() && QDir::isAbsolutePath(xdgConfigHome)
                               ? xdgConfigHome
                               : QDir(home).filePath(QStringLiteral(".config"));
    return QDir(config).filePath(QStringLiteral("autostart/vorlant.desktop"));
}

QString autostartEntryPath()
{
    return autostartEntryPath(qEnvironmentVariable("XDG_CONFIG_HOME"), QDir::homePath());
}

QString autostartEntryText(const QString &executable)
{
    return desktopEntryText(executable) + QStringLiteral("X-GNOME-Autostart-enabled=true\n");
}

bool setAutostart(const QString &path, bool on, const QString &executable)
{
    // Turning it off succeeds when no file is there, so removing twice is not an error.
    if (!on)
        return !QFileInfo::exists(path) || QFile::remove(path);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
    // write leaves the old entry as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(autostartEntryText(executable).toUtf8());
    return file.commit();
}
