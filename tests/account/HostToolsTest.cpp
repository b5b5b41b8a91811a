/*
 * Checks the host helpers: where the client's data folder goes, how host names become addresses,
 * the running program's own paths, and the desktop launcher's text and file. clientDataDir and
 * desktopEntryText take every input as an argument, so they are compared with exact strings.
 * CreateDesktopShortcut is checked by writing into a temporary folder and comparing the file with
 * desktopEntryText of the real executable.
 */
#include "account/HostTools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The launcher's file name, used to find the file CreateDesktopShortcut writes.
const QString kLauncher = QString::fromUtf16(kShortcutName) + QStringLiteral(".desktop");

QString read(const QString &path)
{
    QFile file(path);
    // An unreadable or absent file reads as empty text.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// Where the client keeps its files: beside a writable executable (a build
// tree, a portable copy) as it always has; else the user's data folder.
TEST(ClientDataDir, BesideAWritableExecutableElseTheUsersDataFolder)
{
    struct Case {
        const char *what;
        bool writable;
        const char *xdg;
        const char *expected;
    };
    const Case cases[] = {
        {"build tree", true, "/home/u/data", "/opt/build/"},
        {"installed, XDG set", false, "/home/u/data", "/home/u/data/Vorlant/"},
        {"installed, XDG unset", false, "", "/home/u/.local/share/Vorlant/"},
        {"installed, XDG relative (ignored)", false, "data", "/home/u/.local/share/Vorlant/"},
        {"installed, XDG with a trailing slash", false, "/home/u/data/", "/home/u/data/Vorlant/"},
    };
    // The arguments are the executable's folder, whether it is writable, the XDG data value and
    // the home folder. An unwritable folder falls back to an absolute XDG value, else to home's
    // .local/share; in each case the application folder and exactly one trailing slash are
    // appended.
    for (const Case &c : cases)
        EXPECT_EQ(clientDataDir(QStringLiteral("/opt/build/"), c.writable, QString::fromLatin1(c.xdg),
                                QStringLiteral("/home/u")),
                  QString::fromLatin1(c.expected))
            << c.what;
}

TEST(ResolveHost, DigitsAndDotsStayAsTheyAre)
{
    // Text made only of digits and dots, even empty text or an impossible address like 999.1,
    // skips resolution and comes back unchanged.
    for (const char *host : {"10.1.2.3", "....", "999.1", ""})
        EXPECT_EQ(ResolveHost(host), QString::fromLatin1(host));
}

TEST(ResolveHost, NameGivesItsIPv4Address)
{
    // Needs a resolver that maps localhost to the IPv4 loopback address.
    EXPECT_EQ(ResolveHost("localhost"), QStringLiteral("127.0.0.1"));
}

TEST(ResolveHost, UnusableNameGivesEmptyText)
{
    // Malformed names are refused before any resolver is asked.
    EXPECT_EQ(ResolveHost("bad..name"), QString());
    EXPECT_EQ(ResolveHost("a b"), QString());
}

TEST(ExecutablePaths, DirectoryOfTheRunningProgram)
{
    EXPECT_EQ(executablePath(), QCoreApplication::applicationFilePath());
    // executableDir carries a trailing slash, unlike applicationDirPath.
    EXPECT_EQ(executableDir(), QCoreApplication::applicationDirPath() + '/');
    EXPECT_TRUE(QFileInfo(executablePath()).isExecutable());
}

TEST(DesktopEntry, PlainPath)
{
    // Path is the executable's folder with a trailing slash, and an Exec value without reserved
    // characters stays unquoted.
    EXPECT_EQ(desktopEntryText("/opt/vorlant/kestrel"),
              QStringLiteral("[Desktop Entry]\nType=Application\nName=Vorlant-\u9ad8\u9636\u7248\n"
                             "Comment=Vorlant-\u9ad8\u9636\u7248\nExec=/opt/vorlant/kestrel\n"
                             "Path=/opt/vorlant/\nTerminal=false\n"));
}

TEST(DesktopEntry, ReservedCharactersAreQuoted)
{
    const QString text = desktopEntryText(QStringLiteral("/home/a b/$x\"y`z\\w/100%/\u4e2d/run"));
    // Inside quotes ", `, $ and \ get a backslash, which the string value
    // doubles again; % is doubled so that it is not a field code.
    EXPECT_TRUE(
        text.contains(QStringLiteral("\nExec=\"/home/a b/\\\\$x\\\\\"y\\\\`z\\\\\\\\w/100%%/\u4e2d/run\"\n")))
        << qPrintable(text);
    // The Path value is not quoted: only the backslash is doubled, and % stays single.
    EXPECT_TRUE(text.contains(QStringLiteral("\nPath=/home/a b/$x\"y`z\\\\w/100%/\u4e2d/\n")))
        << qPrintable(text);
}

TEST(DesktopShortcut, WrittenAndRewrittenInTheDesktopFolder)
{
    QTemporaryDir desktop;
    ASSERT_TRUE(desktop.isValid());
    const QString launcher = QDir(desktop.path()).filePath(kLauncher);

    ASSERT_TRUE(CreateDesktopShortcut(desktop.path()));
    const QString first = read(launcher);
    EXPECT_EQ(first, desktopEntryText(executablePath()));
    EXPECT_TRUE(first.contains("\nExec=" + executablePath() + "\n")) << qPrintable(first);
    EXPECT_TRUE(first.contains("\nPath=" + executableDir() + "\n")) << qPrintable(first);
    // The launcher is made executable as well as written.
    EXPECT_TRUE(QFileInfo(launcher).isExecutable());

    { // a stale launcher from an earlier start is replaced
        QFile stale(launcher);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly | QIODevice::Truncate));
        stale.write("[Desktop Entry]\nExec=/old/place\n");
    }
    ASSERT_TRUE(CreateDesktopShortcut(desktop.path()));
    EXPECT_EQ(read(launcher), first);
    // Rewriting leaves no temporary or backup file beside the launcher, hidden ones included.
    EXPECT_EQ(QDir(desktop.path()).entryList(QDir::Files | QDir::Hidden), QStringList({kLauncher}));
}

TEST(DesktopShortcut, NoDesktopFolderNoLauncher)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString missing = QDir(home.path()).filePath("Desktop");
    // A missing folder is not created, and an empty path fails as well.
    EXPECT_FALSE(CreateDesktopShortcut(missing));
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_FALSE(CreateDesktopShortcut(QString()));
}
