/*
 * Finds where the client runs and keeps its files, resolves host names to IPv4 text, and writes a
 * desktop launcher. A launcher's Exec value passes two escapings in order: quoteExecArgument for
 * the command line, then escapeEntryValue for the key's string value. CreateDesktopShortcut writes
 * the result through QSaveFile, so a failed write leaves any earlier launcher in place.
 */
#include "account/HostTools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

namespace {

// A value of a desktop entry's string key: backslash escapes are read
// before anything else.
QString escapeEntryValue(QString value)
{
    // Backslashes go first, so the ones added for \n, \r and \t are not doubled again.
    value.replace(u'\\', QLatin1String("\\\\"));
    value.replace(u'\n', QLatin1String("\\n"));
    value.replace(u'\r', QLatin1String("\\r"));
    value.replace(u'\t', QLatin1String("\\t"));
    return value;
}

// One argument of an Exec key: quoted when it holds a reserved character,
// with the characters that stay special inside quotes escaped, and '%'
// doubled so that it is not taken for a field code.
QString quoteExecArgument(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    static const QString escapedInQuotes = QStringLiteral("\"`$\\");
    // An empty argument is quoted, so it is written as a pair of quotes rather than vanishing.
    bool needsQuotes = argument.isEmpty();
    QString escaped;
    for (const QChar c : argument) {
        if (reserved.contains(c))
            needsQuotes = true;
        if (escapedInQuotes.contains(c))
            escaped += u'\\';
        escaped += c;
    }
    // Example: /opt/my app/a$b has a space, so it becomes "/opt/my app/a\$b"; escapeEntryValue
    // later doubles that backslash.
    escaped.replace(u'%', QLatin1String("%%"));
    return needsQuotes ? u'"' + escaped + u'"' : escaped;
}

} // namespace

QString executablePath()
{
    // Without a QCoreApplication, the path comes from the /proc/self/exe link, which
    // canonicalFilePath resolves.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString executableDir()
{
    QString dir = QFileInfo(executablePath()).absolutePath();
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir;
}

QString clientDataDir(const QString &exeDir, bool exeDirWritable, const QString &xdgDataHome,
                      const QString &home)
{
    // A writable executable folder wins over any XDG setting.
    if (exeDirWritable)
        return exeDir;
    // The XDG rule: a relative $XDG_DATA_HOME is invalid and ignored.
    const QString base = !xdgDataHome.isEmpty() && QDir::isAbsolutePath(xdgDataHome)
                             ? xdgDataHome
                             : QDir(home).filePath(QStringLiteral(".local/share"));
    // Example: xdgDataHome "data" with home /home/u gives /home/u/.local/share/Vorlant/.
    return QDir::cleanPath(QDir(base).filePath(QStringLiteral("Vorlant"))) + u'/';
}

QString clientDataDir()
{
    const QString exeDir = executableDir();
    const QString chosen = clientDataDir(exeDir, QFileInfo(exeDir).isWritable(),
                                         qEnvironmentVariable("XDG_DATA_HOME"), QDir::homePath());
    // mkpath also makes missing parents; the path is returned whether or not it could be made.
    QDir().mkpath(chosen);
    return chosen;
}

QString ResolveHost(const QString &host)
{
    static const QString dotted = QStringLiteral("0123456789.");
    if (std::all_of(host.begin(), host.end(), [](QChar c) { return dotted.contains(c); }))
        return host;

    const QHostInfo info = QHostInfo::fromName(host);
    if (info.error() != QHostInfo::NoError)
        return QString();
    // Addresses are taken in the order the lookup gave them; a host with only IPv6 addresses gives
    // "".
    for (const QHostAddress &address : info.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address.toString();
    }
    return QString();
}

QString desktopEntryText(const QString &executable)
{
    const QString name = QString::fromUtf16(kShortcutName);
    QString dir = QFileInfo(executable).absolutePath();
    if (!dir.endsWith(u'/'))
        dir += u'/';
    // Path makes the launcher start the program in its own folder; Name and Comment both show the
    // shortcut name.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=%1\n"
                          "Comment=%1\n"
                          "Exec=%2\n"
                          "Path=%3\n"
                          "Terminal=false\n")
        .arg(escapeEntryValue(name), escapeEntryValue(quoteExecArgument(executable)), escapeEntryValue(dir));
}

bool CreateDesktopShortcut()
{
    return CreateDesktopShortcut(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
}

bool CreateDesktopShortcut(const QString &desktopDir)
{
    if (desktopDir.isEmpty() || !QFileInfo(desktopDir).isDir())
        return false; // the desktop folder is the user's to create, not ours
    QSaveFile file(QDir(desktopDir).filePath(QString::fromUtf16(kShortcutName) + QLatin1String(".desktop")));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(desktopEntryText(executablePath()).toUtf8());
    // File managers only start launchers that are marked executable.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                        QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                        QFileDevice::ExeOther);
    return file.commit();
}
