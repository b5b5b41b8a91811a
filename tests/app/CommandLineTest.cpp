#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

// --help and --version are answered on the terminal without a display: with
// no X server and no platform named, the window's start would abort.
TEST(ClientCommandLine, HelpAndVersionNeedNoDisplay)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    const struct {
        const char *argument;
        const char *expected;
    } cases[] = {{"--help", "Usage: kestrel"}, {"-h", "--version"}, {"--version", "kestrel (Vorlant) "}};
    for (const auto &c : cases) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(KESTREL_CLIENT_EXE), {QString::fromLatin1(c.argument)});
        ASSERT_TRUE(process.waitForFinished(30000)) << c.argument;
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << c.argument;
        EXPECT_EQ(process.exitCode(), 0) << c.argument;
        EXPECT_TRUE(process.readAllStandardOutput().contains(c.expected)) << c.argument;
    }
}

} // namespace
