/*
 * Starts the built client executable, whose path comes from the KESTREL_CLIENT_EXE macro, as a
 * child process, and checks its exit status and output streams. One test strips the display
 * variables and expects --help, -h and --version to exit 0 with their text on standard output. The
 * other runs under the offscreen platform with unusable authority options and expects exit code 2,
 * a prefixed message on standard error and nothing on standard output.
 */
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// --help and --version are answered on the terminal without a display: with
// no X server and no platform named, the window's start would abort.
TEST(ClientCommandLine, HelpAndVersionNeedNoDisplay)
{
    // A copy of the test's environment without any display or platform variable, so a run that
    // tried to open a window could not.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    // Each entry is its own run; --help is run twice to check two parts of its text, and -h must
    // also print the options list.
    const struct {
        const char *argument;
        const char *expected;
    } cases[] = {{"--help", "Usage: kestrel"},
                 {"-h", "--version"},
                 {"--help", "--ca FILE"},
                 {"--version", "kestrel (Vorlant) "}};
    for (const auto &c : cases) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(KESTREL_CLIENT_EXE), {QString::fromLatin1(c.argument)});
        // Each run is bounded to 30 s, so a hanging child fails the test instead of stalling it.
        ASSERT_TRUE(process.waitForFinished(30000)) << c.argument;
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << c.argument;
        EXPECT_EQ(process.exitCode(), 0) << c.argument;
        EXPECT_TRUE(process.readAllStandardOutput().contains(c.expected)) << c.argument;
    }
}

// A TLS choice the program cannot keep ends it before any window, with why on
// standard error: it never goes on in clear.
TEST(ClientCommandLine, AnUnusableAuthorityEndsTheProgram)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A file framed like PEM but holding no certificate; `missing` is never created.
    const QString notPem = dir.filePath(QStringLiteral("not-a-certificate.pem"));
    QFile file(notPem);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("-----BEGIN NOTHING-----\nabc\n-----END NOTHING-----\n");
    file.close();
    const QString missing = dir.filePath(QStringLiteral("missing.pem"));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Offscreen lets a run that wrongly got past the option checks start without a display, so the
    // checks below, rather than a platform abort, decide the case.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const struct {
        const char *name;
        QStringList arguments;
        QByteArray message; // after "kestrel: " on standard error
    } cases[] = {
        {"missing file", {QStringLiteral("--tls"), QStringLiteral("--ca"), missing}, "--ca: cannot read"},
        {"no certificate in it",
         {QStringLiteral("--tls"), QStringLiteral("--ca"), notPem},
         "--ca: " + notPem.toUtf8() + " holds no PEM"},
        {"no file named", {QStringLiteral("--tls"), QStringLiteral("--ca")}, "--ca needs a file"},
        {"authority without TLS", {QStringLiteral("--ca"), notPem}, "--ca needs --tls"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(KESTREL_CLIENT_EXE), c.arguments);
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        // Exit code 2 in every case, including --ca given without --tls.
        EXPECT_EQ(process.exitCode(), 2);
        const QByteArray error = process.readAllStandardError();
        EXPECT_TRUE(error.contains(QByteArray("kestrel: ") + c.message)) << error.constData();
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    }
}

} // namespace
