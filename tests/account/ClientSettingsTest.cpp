/*
 * Checks the client's saved options and two helpers. loadClientSettings and saveClientSettings
 * round-trip a ClientSettings through settings.ini in the account directory; missing files and
 * unreadable values fall back to defaults, and an unwritable path reports failure.
 * QuietHours::contains decides whether a time of day falls in a quiet span. ConnectionWatch
 * reports when data turns stale after a long drop and when it is current again. The autostart
 * functions place, write and remove a desktop launcher for the program.
 */
#include "account/ClientSettings.h"

#include "account/Autostart.h"
#include "account/ConnectionWatch.h"
#include "account/HostTools.h"
#include "tests/support/AccountFiles.h"
#include "tests/support/CaseName.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using TestSupport::AccountDirTest;

namespace {

using Settings = AccountDirTest;

TEST_F(Settings, WithoutAFileEveryOptionIsOff)
{
    const ClientSettings settings = loadClientSettings(clientSettingsPath(state.baseDir));
    EXPECT_EQ(settings, ClientSettings{});
    EXPECT_FALSE(settings.showCounts);
    EXPECT_FALSE(settings.quiet.enabled);
    EXPECT_FALSE(settings.systemNotifications);
    EXPECT_FALSE(settings.autostart);
    EXPECT_FALSE(settings.tls) << "in clear unless turned on";
    EXPECT_TRUE(settings.caFile.isEmpty());
    // Loading must not create the file as a side effect.
    EXPECT_FALSE(QFile::exists(clientSettingsPath(state.baseDir))) << "reading writes nothing";
}

TEST_F(Settings, WhatIsSavedComesBack)
{
    ClientSettings settings;
    settings.showCounts = true;
    settings.quiet = {true, QTime(23, 30), QTime(6, 15)};
    settings.systemNotifications = true;
    settings.autostart = true;
    settings.tls = true;
    // A path with spaces and non-ASCII characters must survive the round trip unchanged.
    settings.caFile = QStringLiteral("/home/u/证书 目录/ca.pem");
    const QString file = clientSettingsPath(state.baseDir);
    ASSERT_TRUE(saveClientSettings(file, settings));
    EXPECT_EQ(loadClientSettings(file), settings);
    const QByteArray written = contents(QStringLiteral("settings.ini"));
    EXPECT_TRUE(written.contains("quietFrom=23:30"));
    // tls must be written after the [connection] header, that is, inside that section.
    EXPECT_GT(written.indexOf("\ntls=true"), written.indexOf("[connection]\n")) << written.constData();

    // Saving defaults over a file that held true values must read back as defaults, so old values
    // do not linger.
    settings = ClientSettings{};
    ASSERT_TRUE(saveClientSettings(file, settings));
    EXPECT_EQ(loadClientSettings(file), ClientSettings{});
}

TEST_F(Settings, UnreadableValuesKeepTheirDefaults)
{
    // showCounts=perhaps and autostart=yes are not read as true, 25:99 is not a time, and 05:00
    // is; quietHours=1 counts as on, and the stray binary line is ignored.
    put(QStringLiteral("settings.ini"), "[reminders]\nshowCounts=perhaps\nquietHours=1\nquietFrom=25:99\n"
                                        "quietTo=05:00\n\x01\xff garbage line\n[startup]\nautostart=yes\n");
    const ClientSettings settings = loadClientSettings(clientSettingsPath(state.baseDir));
    EXPECT_FALSE(settings.showCounts);
    EXPECT_TRUE(settings.quiet.enabled);
    EXPECT_EQ(settings.quiet.from, QuietHours{}.from);
    EXPECT_EQ(settings.quiet.to, QTime(5, 0));
    EXPECT_FALSE(settings.autostart);
}

TEST_F(Settings, AFileThatCannotBeWrittenIsReported)
{
    // A plain file where the folder should be makes the settings path impossible to create.
    put(QStringLiteral("plain-file"), "not a folder");
    EXPECT_FALSE(saveClientSettings(path(QStringLiteral("plain-file/settings.ini")), ClientSettings{}));
}

struct QuietCase {
    const char *name;
    bool enabled;
    QTime from;
    QTime to;
    QTime at;
    bool quiet;
};

class QuietHoursTable : public ::testing::TestWithParam<QuietCase> {};

TEST_P(QuietHoursTable, Contains)
{
    const QuietCase &c = GetParam();
    // Extra parentheses keep the braced initializer's commas from splitting the macro arguments.
    EXPECT_EQ((QuietHours{c.enabled, c.from, c.to}.contains(c.at)), c.quiet);
}

// The cases pin a half-open span [from, to): from counts, to does not. When from is after to, the
// span wraps past midnight, so 22:00–07:00 covers 23:00, 00:00 and 06:59 but not 07:00 or noon.
// Equal times mean no quiet hours at all.
INSTANTIATE_TEST_SUITE_P(
    QuietHours, QuietHoursTable,
    ::testing::Values(QuietCase{"off", false, QTime(0, 0), QTime(23, 59), QTime(12, 0), false},
                      QuietCase{"dayStart", true, QTime(12, 0), QTime(14, 0), QTime(12, 0), true},
                      QuietCase{"dayInside", true, QTime(12, 0), QTime(14, 0), QTime(13, 59, 59), true},
                      QuietCase{"dayEndIsNotQuiet", true, QTime(12, 0), QTime(14, 0), QTime(14, 0), false},
                      QuietCase{"dayBefore", true, QTime(12, 0), QTime(14, 0), QTime(11, 59), false},
                      QuietCase{"nightBeforeMidnight", true, QTime(22, 0), QTime(7, 0), QTime(23, 0), true},
                      QuietCase{"nightMidnight", true, QTime(22, 0), QTime(7, 0), QTime(0, 0), true},
                      QuietCase{"nightMorning", true, QTime(22, 0), QTime(7, 0), QTime(6, 59), true},
                      QuietCase{"nightEnd", true, QTime(22, 0), QTime(7, 0), QTime(7, 0), false},
                      QuietCase{"nightNoon", true, QTime(22, 0), QTime(7, 0), QTime(12, 0), false},
                      QuietCase{"equalTimesAreNoQuietHours", true, QTime(8, 0), QTime(8, 0), QTime(8, 0),
                                false}),
    CaseName{});

TEST(ConnectionWatch, DataIsStaleOnlyAfterMoreThanTenSecondsDownAndAtOnceCurrentAgain)
{
    ConnectionWatch watch;
    // observe returns true only when staleness changes. The drop starts at 101; at 111 it has
    // lasted 10 seconds, not more than ten, and at 112 it has lasted 11, which turns it stale.
    EXPECT_FALSE(watch.observe(true, 100));
    EXPECT_FALSE(watch.observe(false, 101));
    EXPECT_FALSE(watch.observe(false, 111));
    EXPECT_FALSE(watch.dataStale()) << "ten seconds is not more than ten";
    EXPECT_TRUE(watch.observe(false, 112));
    EXPECT_TRUE(watch.dataStale());
    // Still down at 500, but staleness was already reported, so no second change is signalled.
    EXPECT_FALSE(watch.observe(false, 500)) << "said once";
    // Coming back reports the change at once, with no grace time.
    EXPECT_TRUE(watch.observe(true, 501));
    EXPECT_FALSE(watch.dataStale());

    // A short drop does not count toward the next one.
    EXPECT_FALSE(watch.observe(false, 600));
    EXPECT_FALSE(watch.observe(true, 605));
    EXPECT_FALSE(watch.observe(false, 606));
    EXPECT_FALSE(watch.observe(false, 616));
    // The reconnect at 605 resets the count: the new drop starts at 606 and turns stale at 617, 11
    // seconds later.
    EXPECT_TRUE(watch.observe(false, 617));
}

TEST(ConnectionWatch, NeverConnectedSinceTheStartIsStaleAfterTheGraceTime)
{
    ConnectionWatch watch;
    EXPECT_FALSE(watch.observe(false, 0));
    // With no connection ever seen, time counts from the first observation at 0, so 11 is past the
    // grace time.
    EXPECT_TRUE(watch.observe(false, 11));
}

TEST(Autostart, EntryGoesUnderXdgConfigHomeOrDotConfig)
{
    EXPECT_EQ(autostartEntryPath(QStringLiteral("/x/conf"), QStringLiteral("/home/u")),
              QStringLiteral("/x/conf/autostart/vorlant.desktop"));
    EXPECT_EQ(autostartEntryPath(QString(), QStringLiteral("/home/u")),
              QStringLiteral("/home/u/.config/autostart/vorlant.desktop"));
    // A relative XDG_CONFIG_HOME is ignored and the home directory's .config is used, as if the
    // variable were unset.
    EXPECT_EQ(autostartEntryPath(QStringLiteral("relative/conf"), QStringLiteral("/home/u")),
              QStringLiteral("/home/u/.config/autostart/vorlant.desktop"));
}

TEST(Autostart, WritesTheLauncherOfTheProgramAndRemovesIt)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    const QString path = autostartEntryPath();
    // The variable is read only inside autostartEntryPath and is unset right after, so later tests
    // see the real environment.
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(path, config.filePath(QStringLiteral("autostart/vorlant.desktop")));

    const QString program = QStringLiteral("/opt/Vorlant 高阶/kestrel");
    ASSERT_TRUE(setAutostart(path, true, program)) << "the autostart folder is made";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    EXPECT_TRUE(text.startsWith(desktopEntryText(program)));
    // The program path holds a space, so Exec must quote it.
    EXPECT_TRUE(text.contains(QStringLiteral("Exec=\"/opt/Vorlant 高阶/kestrel\"\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("X-GNOME-Autostart-enabled=true\n")));
    // Read back as an ini file, the group "Desktop Entry" must carry Type=Application.
    const QSettings entry(path, QSettings::IniFormat);
    EXPECT_EQ(entry.value(QStringLiteral("Desktop Entry/Type")).toString(), QStringLiteral("Application"));

    ASSERT_TRUE(setAutostart(path, false, program));
    EXPECT_FALSE(QFile::exists(path));
    // Removing an entry that is already gone still returns true.
    EXPECT_TRUE(setAutostart(path, false, program)) << "nothing to remove is no failure";
}

TEST(Autostart, AFolderThatCannotBeMadeIsReported)
{
    QTemporaryDir dir;
    // A plain file named "file" makes it impossible to create the autostart folder under it.
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(setAutostart(dir.filePath(QStringLiteral("file/autostart/vorlant.desktop")), true,
                              QStringLiteral("/usr/bin/kestrel")));
}

} // namespace
