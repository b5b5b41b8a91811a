/*
 * Runs the kestrel-cli executable as a child process against a LocalService filled with the demo
 * account, and checks its exit statuses, messages, output formats and watch mode. SetUp starts the
 * service and writes good and bad password files into a temporary directory. prepare gives the
 * child an environment that puts its config folder there and points it at the service's loopback
 * ports. run polls the child with WaitUntil so this thread can keep serving it, then collects the
 * status and both streams. Terminal lends a child a pseudo-terminal, and CliTlsTest and
 * CliRemindTest repeat the fixture with a TLS-only service or loopback webhooks.
 */
#include "account/AccountState.h"
#include "cli/TextWidth.h"
#include "net/MsgHeader.h"
#include "service/demo/DemoData.h"
#include "service/search/AdReader.h"
#include "service/store/AccountStore.h"
#include "service/store/AdWriter.h"
#include "tests/support/CannedHttpServer.h"
#include "tests/support/CaseName.h"
#include "tests/support/DomainCheckCases.h"
#include "tests/support/ServiceTestSupport.h"
#include "tests/support/StoreResults.h"
#include "tests/support/TcpRelay.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/WaitUntil.h"
#include "webproto/WebProtocol.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ServiceTest;

namespace {

// Result of one child run. status is the exit code after a normal exit and stays -1 if the child
// crashed or was killed. out and err hold all of stdout and stderr, decoded as UTF-8.
struct CliRun {
    int status = -1;
    QString out;
    QString err;
};

// A pseudo-terminal for a child: it becomes the child's controlling terminal
// (what /dev/tty opens), and the standard streams named get it too. What the
// child writes to it is read from the master side.
class Terminal {
public:
    Terminal()
    {
        // O_NOCTTY keeps the test process from taking this terminal as its own controlling one. If
        // any of the three steps fails, slaveName stays empty and isValid reports it.
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
            slaveName = ::ptsname(master);
        // Non-blocking, so read() can drain the master without hanging once nothing is pending.
        if (master >= 0)
            ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Terminal()
    {
        if (master >= 0)
            ::close(master);
    }
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    bool isValid() const { return !slaveName.empty(); }

    // For QProcess::setChildProcessModifier: a session of its own with this
    // terminal; stdout and stderr on it when asked.
    std::function<void()> attach(bool outputs) const
    {
        // Copied into the returned function so it does not refer to this object; the function runs
        // in the child, between fork and exec.
        const std::string name = slaveName;
        return [name, outputs] {
            ::setsid();
            // Opened after setsid, which leaves the child a session leader with no controlling
            // terminal; only then can TIOCSCTTY make this terminal its controlling one. Exit code
            // 125 marks a child that could not open it.
            const int fd = ::open(name.c_str(), O_RDWR);
            if (fd < 0)
                ::_exit(125);
            ::ioctl(fd, TIOCSCTTY, 0);
            // With outputs false, only the controlling terminal changes: /dev/tty is this
            // terminal, while stdin, stdout and stderr stay the QProcess pipes.
            if (outputs) {
                ::dup2(fd, STDOUT_FILENO);
                ::dup2(fd, STDERR_FILENO);
            }
            // Closed only if it is not itself a standard stream, so an fd that landed on 0, 1 or 2
            // is kept as that stream.
            if (fd > STDERR_FILENO)
                ::close(fd);
        };
    }

    // Everything written to the terminal so far.
    QByteArray read()
    {
        char buffer[4096];
        // Reads until the non-blocking master has nothing left (read returns -1) or reports end or
        // error. It then returns all that has gathered so far, not just the new bytes.
        for (;;) {
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got <= 0)
                break;
            written.append(buffer, got);
        }
        return written;
    }

private:
    int master = -1;
    std::string slaveName;
    // Only ever appended to, never cleared.
    QByteArray written;
};

// Waits for a program attached to the terminal to end, reading what it shows
// meanwhile (a full terminal would hold it up); kills it at the deadline.
bool endsOnTerminal(QProcess &process, Terminal &terminal)
{
    // Reading inside the predicate keeps draining the master while waiting; a child blocked on a
    // full terminal would otherwise never reach NotRunning. After 20000 ms the child is killed and
    // reaped.
    const bool ended = WaitUntil(
        [&] {
            terminal.read();
            return process.state() == QProcess::NotRunning;
        },
        20000);
    if (!ended) {
        process.kill();
        process.waitForFinished();
    }
    return ended;
}

// The lines a terminal shows for what was written to it: a carriage return
// goes back to the line's start, ESC [ K erases to its end, other text
// overwrites.
QStringList screenLines(const QByteArray &written)
{
    // Starts with one empty line so that text before any newline has a line to go into. Example:
    // "ab\ncd" gives two lines, and "abc\r\x1b[K" gives one empty line.
    QStringList lines{QString()};
    qsizetype column = 0;
    const QString text = QString::fromUtf8(written);
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Taken afresh on each pass, because a newline appends a new last line.
        QString &line = lines.last();
        const QChar c = text[i];
        if (c == u'\r') {
            column = 0;
        } else if (c == u'\n') {
            lines.append(QString());
            column = 0;
        } else if (c == u'\x1b' && text.mid(i, 3) == QStringLiteral("\x1b[K")) {
            line.truncate(column);
            i += 2;
        } else {
            // Pads with spaces up to the column, then replaces the character there. Example: "abc"
            // then '\r' then 'X' gives "Xbc"; line "ab" at column 4 with 'x' gives "ab  x".
            line = line.left(column).leftJustified(column, u' ') + c + line.mid(column + 1);
            ++column;
        }
    }
    return lines;
}

// The demo account on a service of the test's own; the program runs as a
// child with its config folder in a temporary directory.
class CliTest : public ::testing::Test {
protected:
    // The order matters. configure runs before start so subclasses can change the options. The
    // demo data, dated today, is filled only once the service runs. The tests compare the program
    // with the service's own data rather than with fixed values.
    void SetUp() override
    {
        // Some cases give a wrong password and the next ones log in right after
        // with the right one: no back-off between attempts here (the service's
        // own tests hold it to its delays). The lock after ten failures stays.
        service.options.limits.loginFirstDelayMs = 0;
        configure(service.options);
        ASSERT_TRUE(service.start());
        ASSERT_TRUE(DemoData(7, QDate::currentDate()).fill(service->accounts(), service->adWriter()));
        ASSERT_TRUE(config.isValid());
        // Each file ends in a newline, so passing cases show that the program takes the password
        // without it.
        writeFile(QStringLiteral("good"), DemoData::kPassword);
        writeFile(QStringLiteral("bad"), QStringLiteral("not-the-password"));
    }

    // Before the service starts.
    virtual void configure(ServiceOptions &) {}

    // The first JSON line a running watch prints.
    static QJsonObject firstLine(QProcess &watch)
    {
        // Collects stdout until a newline arrives and parses only what precedes it. If no newline
        // came, the whole output is parsed; an empty or partial line gives an empty object, which
        // callers check with isEmpty.
        QByteArray out;
        EXPECT_TRUE(WaitUntil([&] {
            out += watch.readAllStandardOutput();
            return out.contains('\n');
        })) << "no line; stderr: "
            << QString::fromUtf8(watch.readAllStandardError()).toStdString();
        return QJsonDocument::fromJson(out.left(out.indexOf('\n'))).object();
    }

    // Starts a prepared watch and waits until it says it is watching.
    static void startWatching(QProcess &watch)
    {
        // Waits until the watch writes "watching" to stderr or exits; the second assert tells the
        // two apart and shows what it wrote. An ASSERT in a helper only returns from the helper,
        // so callers wrap it in ASSERT_NO_FATAL_FAILURE.
        watch.start();
        QString err;
        ASSERT_TRUE(WaitUntil([&] {
            err += QString::fromUtf8(watch.readAllStandardError());
            return err.contains(QStringLiteral("watching")) || watch.state() == QProcess::NotRunning;
        }));
        ASSERT_EQ(watch.state(), QProcess::Running) << err.toStdString();
    }

    void writeFile(const QString &name, const QString &text)
    {
        // An ASSERT failure here ends only this helper.
        QFile file(config.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8() + '\n');
    }

    QStringList asDemo(QStringList arguments) const
    {
        // The credentials go after the caller's arguments, so the command word stays first.
        return arguments << QStringLiteral("--user") << DemoData::kUser << QStringLiteral("--password-file")
                         << config.filePath(QStringLiteral("good"));
    }

    void prepare(QProcess &process, const QStringList &arguments)
    {
        // The child inherits this process's environment, with XDG_CONFIG_HOME pointed into the
        // temporary directory. That is why saved credentials land under config/Kestrel/kestrel-cli
        // there, as the login test checks. KESTREL_HOST and the two port variables name the
        // running service.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("KESTREL_HOST"), QStringLiteral("127.0.0.1"));
        environment.insert(QStringLiteral("KESTREL_WEB_PORT"), QString::number(service->webPort()));
        environment.insert(QStringLiteral("KESTREL_DATA_PORT"), QString::number(service->dataPort()));
        process.setProcessEnvironment(environment);
        process.setProgram(QStringLiteral(KESTREL_CLI_EXE));
        process.setArguments(arguments);
    }

    // Runs the program to its end while this thread's event loop serves it.
    CliRun run(const QStringList &arguments, int timeoutMs = 20000)
    {
        // Started asynchronously and polled with WaitUntil rather than a blocking wait, since the
        // service the child talks to is served by this thread's event loop. On timeout the
        // arguments are reported and the child is killed, which gives status -1.
        QProcess process;
        prepare(process, arguments);
        process.start();
        CliRun result;
        const bool ended = WaitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
        EXPECT_TRUE(ended) << arguments.join(u' ').toStdString();
        if (!ended) {
            process.kill();
            process.waitForFinished();
        }
        result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    QJsonArray json(const QStringList &arguments)
    {
        // A non-zero status or unparsable output is reported, but the possibly empty array is
        // still returned, so the caller's own size checks fail as well.
        const CliRun result = run(QStringList(arguments) << QStringLiteral("--json"));
        EXPECT_EQ(result.status, 0) << result.err.toStdString();
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(result.out.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << result.out.toStdString();
        return document.array();
    }

    QStringList listedUrls()
    {
        QStringList urls;
        for (const QJsonValue &row : json(asDemo({QStringLiteral("list")})))
            urls.append(row[QStringLiteral("url")].toString());
        return urls;
    }

    // Total a search answer's first page names, asked through the client's own worker.
    template <class Request, class Answer> int totalOf(const QString &key, int index)
    {
        // Asks the data server directly through a DataClient, apart from the program, so its count
        // is the reference the program's output is compared with. Only the ad search gets adweb
        // set. -1 means no answer of type Answer arrived.
        DataClient client(service->dataPort());
        EXPECT_TRUE(client.logIn(DemoData::kUser, DemoData::kPassword));
        Request request;
        request.body.set_key(key.toStdString());
        request.body.set_index(index);
        if constexpr (std::is_same_v<Request, MsgUserSearchAdsReq>)
            request.body.set_adweb("1");
        client.send(request);
        const std::unique_ptr<Answer> answer = client.take<Answer>();
        return answer ? answer->body.count() : -1;
    }

    static quint16 closedPort()
    {
        // Listens on a free loopback port only to learn its number. The server closes when this
        // returns, so a program sent to that port is expected to be refused.
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        return server.serverPort(); // free again once the server is gone
    }

    // Captures the service's log; the outage test counts accepted logins through it.
    LogCapture log;
    LocalService service;
    QTemporaryDir config;
};

// After one login, list runs with no credentials at all, so it can only succeed through the file
// that login kept. The file must be mode 0600. Widening it to 0640 makes the program refuse with
// status 1 and no output, and logout removes the file.
TEST_F(CliTest, LoginKeepsTheCredentialsInAFileOnlyItsOwnerMayRead)
{
    const CliRun login = run({QStringLiteral("login"), QStringLiteral("--user"), DemoData::kUser,
                              QStringLiteral("--password-file"), config.filePath(QStringLiteral("good"))});
    ASSERT_EQ(login.status, 0) << login.err.toStdString();
    const QString kept = config.filePath(QStringLiteral("config/Kestrel/kestrel-cli/credentials"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(kept).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    QFile file(kept);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(DemoData::kPassword.toUtf8().left(3) + "\n")) << "kept encoded";

    const CliRun list = run({QStringLiteral("list")});
    EXPECT_EQ(list.status, 0) << list.err.toStdString();
    EXPECT_TRUE(list.out.startsWith(QStringLiteral("监控的网址"))) << list.out.toStdString();

    ASSERT_EQ(::chmod(QFile::encodeName(kept).constData(), 0640), 0);
    const CliRun exposed = run({QStringLiteral("list")});
    EXPECT_EQ(exposed.status, 1);
    EXPECT_TRUE(exposed.err.contains(QStringLiteral("may be read or changed by others")))
        << exposed.err.toStdString();
    EXPECT_TRUE(exposed.out.isEmpty());

    EXPECT_EQ(run({QStringLiteral("logout")}).status, 0);
    EXPECT_FALSE(QFile::exists(kept));
    const CliRun after = run({QStringLiteral("list")});
    EXPECT_EQ(after.status, 1);
    EXPECT_TRUE(after.err.contains(QStringLiteral("not logged in"))) << after.err.toStdString();
}

TEST_F(CliTest, VersionAndHelpNeedNoService)
{
    // Both spellings must print the same banner with status 0, though no credentials are given.
    for (const char *argument : {"--version", "-v"}) {
        const CliRun version = run({QString::fromLatin1(argument)});
        EXPECT_EQ(version.status, 0) << argument;
        EXPECT_TRUE(version.out.startsWith(QStringLiteral("kestrel-cli (Vorlant) "))) << argument;
    }
    const CliRun help = run({QStringLiteral("--help")});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("COMMAND --help")));
}

// Each case pins an exit status and a stderr text, with stdout left empty. Status 1 is a refusal
// by the service, including a wrong password or an unknown address. Status 2 is a usage error in
// the arguments. Status 3 is a server that cannot be reached.
TEST_F(CliTest, ExitStatusesTellRefusalUsageAndUnreachableApart)
{
    const QString bad = config.filePath(QStringLiteral("bad"));
    // Both servers say so, the data server without the exclamation mark.
    const QString wrong = QStringLiteral("用户名或密码错误");
    struct Case {
        const char *name;
        QStringList arguments;
        int status;
        QString message;
    };
    const std::vector<Case> cases = {
        {"WrongPasswordAtLogin",
         {QStringLiteral("login"), QStringLiteral("--user"), DemoData::kUser,
          QStringLiteral("--password-file"), bad},
         1,
         wrong},
        {"WrongPasswordForList",
         {QStringLiteral("list"), QStringLiteral("--user"), DemoData::kUser,
          QStringLiteral("--password-file"), bad},
         1,
         wrong},
        {"WrongPasswordForSearch",
         {QStringLiteral("search"), QStringLiteral("1.76"), QStringLiteral("--user"), DemoData::kUser,
          QStringLiteral("--password-file"), bad},
         1,
         wrong},
        {"WebUnreachable",
         asDemo({QStringLiteral("list"), QStringLiteral("--web-port"), QString::number(closedPort())}), 3,
         QStringLiteral("cannot be reached")},
        {"DataUnreachable",
         asDemo({QStringLiteral("sites"), QStringLiteral("--data-port"), QString::number(closedPort())}), 3,
         QStringLiteral("cannot be reached")},
        {"UnknownCommand", {QStringLiteral("frobnicate")}, 2, QStringLiteral("unknown command")},
        {"NoCommand", {}, 2, QStringLiteral("no command")},
        {"MissingKey", asDemo({QStringLiteral("search")}), 2, QStringLiteral("usage")},
        {"UnknownOption", asDemo({QStringLiteral("list"), QStringLiteral("--frob")}), 2,
         QStringLiteral("frob")},
        {"BadTime",
         asDemo({QStringLiteral("search"), QStringLiteral("x"), QStringLiteral("--time"),
                 QStringLiteral("07:15")}),
         2, QStringLiteral("--time")},
        {"BadPort", asDemo({QStringLiteral("sites"), QStringLiteral("--data-port"), QStringLiteral("0")}), 2,
         QStringLiteral("not a port")},
        {"JsonAndCsv", asDemo({QStringLiteral("list"), QStringLiteral("--json"), QStringLiteral("--csv")}), 2,
         QStringLiteral("exclude")},
        {"UnknownReminder",
         asDemo({QStringLiteral("add"), QStringLiteral("http://a.com"), QStringLiteral("--remind"),
                 QStringLiteral("loud")}),
         2, QStringLiteral("--remind")},
        {"RemoveUnknown", asDemo({QStringLiteral("remove"), QStringLiteral("http://never.example")}), 1,
         QStringLiteral("该网址不在监控列表中。")},
    };
    // All cases share one test, so SCOPED_TRACE labels each failure with its case's name.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun result = run(c.arguments);
        EXPECT_EQ(result.status, c.status) << result.err.toStdString();
        EXPECT_TRUE(result.err.contains(c.message)) << result.err.toStdString();
        EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
    }
}

// Only the service's success ("0|...") is success. Any other answer is a
// refusal, with the service's text or the HTTP status it answered with; only
// no answer at all is "cannot be reached".
TEST_F(CliTest, WebAnswersOtherThanSuccessAreRefusals)
{
    // A bare reply with the given status line and an empty body; the connection is closed after
    // it.
    const auto status = [](const QByteArray &line) {
        return CannedHttpServer::Reply{"HTTP/1.1 " + line +
                                       "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
    };
    const QString url = QStringLiteral("http://www.canned.example");
    const QStringList add{QStringLiteral("add"), url};
    const QStringList remove{QStringLiteral("remove"), url};
    struct Case {
        const char *name;
        QStringList arguments;
        CannedHttpServer::Reply reply;
        int status;
        QString message;
    };
    // An empty body reads as "empty reply" for add and remove but as "unreadable reply" for login.
    // A body without the code separator is quoted back. "7|" shows that a refusal without text is
    // reported with its code.
    const std::vector<Case> cases = {
        {"AddSaved", add, CannedHttpServer::ok("0|saved"), 0, QString()},
        {"RemoveSaved", remove, CannedHttpServer::ok("0|saved"), 0, QString()},
        {"AddEmptyReply", add, CannedHttpServer::ok(""), 1, QStringLiteral("empty reply")},
        {"RemoveEmptyReply", remove, CannedHttpServer::ok(""), 1, QStringLiteral("empty reply")},
        {"AddUnreadableReply", add, CannedHttpServer::ok("<html>busy</html>"), 1,
         QStringLiteral("unreadable reply: \"<html>busy</html>\"")},
        {"RemoveRefusedWithoutText", remove, CannedHttpServer::ok("7|"), 1, QStringLiteral("(code 7)")},
        {"AddHeadersTooLarge", add, status("431 Request Header Fields Too Large"), 1,
         QStringLiteral("refused the request: HTTP 431 Request Header Fields Too Large")},
        {"RemoveUnavailable", remove, status("503 Service Unavailable"), 1,
         QStringLiteral("HTTP 503 Service Unavailable")},
        {"ListUnavailable",
         {QStringLiteral("list")},
         status("503 Service Unavailable"),
         1,
         QStringLiteral("HTTP 503 Service Unavailable")},
        {"LoginHeadersTooLarge",
         {QStringLiteral("login")},
         status("431 Request Header Fields Too Large"),
         1,
         QStringLiteral("HTTP 431 Request Header Fields Too Large")},
        {"LoginEmptyReply",
         {QStringLiteral("login")},
         CannedHttpServer::ok(""),
         1,
         QStringLiteral("unreadable reply")},
    };
    // One server serves every case, with its handler swapped per case. The --web-port added after
    // the credentials sends only the web side to it; the data port stays the real service's.
    CannedHttpServer server([](const QByteArray &) { return CannedHttpServer::ok(""); });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.setHandler([reply = c.reply](const QByteArray &) { return reply; });
        const CliRun result = run(asDemo(QStringList(c.arguments)
                                         << QStringLiteral("--web-port") << QString::number(server.port())));
        EXPECT_EQ(result.status, c.status) << result.err.toStdString();
        EXPECT_TRUE(result.err.contains(c.message)) << result.err.toStdString();
        EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
    }
}

// "--password-file -" is standard input, even with a terminal attached:
// the password piped in is taken, nothing waits for typing.
TEST_F(CliTest, PasswordFileDashReadsStandardInputWithATerminalAttached)
{
    // attach(false) gives the child a controlling terminal but leaves its stdin a pipe. The
    // password is written and the pipe closed right after start, so a program that prompted on
    // /dev/tty instead would keep waiting and time out.
    Terminal terminal;
    ASSERT_TRUE(terminal.isValid());
    QProcess process;
    prepare(process, {QStringLiteral("list"), QStringLiteral("--json"), QStringLiteral("--user"),
                      DemoData::kUser, QStringLiteral("--password-file"), QStringLiteral("-")});
    process.setChildProcessModifier(terminal.attach(false));
    process.start();
    ASSERT_TRUE(process.waitForStarted());
    process.write(DemoData::kPassword.toUtf8() + '\n');
    process.closeWriteChannel();
    const bool ended = endsOnTerminal(process, terminal);
    ASSERT_TRUE(ended) << "still waiting; the terminal shows: " << terminal.read().toStdString();
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_TRUE(QJsonDocument::fromJson(process.readAllStandardOutput()).isArray());
}

// On a terminal the search shows how far it got; no row may start on that
// line, and none is lost to it.
TEST_F(CliTest, ProgressLineOnATerminalIsGoneBeforeTheRowsThatFollow)
{
    const QString key = QStringLiteral("1.76");
    // The reference count comes from the data server before the program runs. Over 40 ads means
    // several pages, going by the assertion's message.
    const int total = totalOf<MsgUserSearchAdsReq, MsgUserSearchAdsAck>(key, 1);
    ASSERT_GT(total, 40) << "three pages at least";
    Terminal terminal;
    ASSERT_TRUE(terminal.isValid());
    QProcess process;
    prepare(process, asDemo({QStringLiteral("search"), key, QStringLiteral("--csv")}));
    // attach(true) puts stdout and stderr on the terminal, so the progress line and the CSV rows
    // interleave there as a user would see them. screenLines replays carriage returns and erases
    // to recover what stays on screen.
    process.setChildProcessModifier(terminal.attach(true));
    process.start();
    const bool ended = endsOnTerminal(process, terminal);
    ASSERT_TRUE(ended);
    EXPECT_EQ(process.exitCode(), 0);
    const QByteArray written = terminal.read();
    const QString progress = QStringLiteral("已请求");
    ASSERT_TRUE(QString::fromUtf8(written).contains(progress)) << "a terminal gets the progress line";
    QStringList rows;
    // A line that still holds the progress text was either never erased or had a row written onto
    // it. Blank lines are skipped, and the rest must be exactly the header plus total rows.
    for (const QString &line : screenLines(written)) {
        EXPECT_FALSE(line.contains(progress)) << "left on the screen or run into: " << line.toStdString();
        if (!line.trimmed().isEmpty())
            rows.append(line);
    }
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_TRUE(rows.first().startsWith(QStringLiteral("site,game,"))) << rows.first().toStdString();
    EXPECT_EQ(rows.size(), total + 1) << "the header and every row, each on a line of its own";
}

TEST_F(CliTest, ListShowsTheAddressesWithTheirAdCountsAsTableAndJson)
{
    // The service's own list for the demo account, read directly. Each JSON row is matched to it
    // by url, so the order of rows is not checked.
    const QList<MonitoredAddress> stored =
        found(service->accounts().addresses(service->accounts().account(DemoData::kUser)->id));
    ASSERT_FALSE(stored.isEmpty());
    const QJsonArray rows = json(asDemo({QStringLiteral("list")}));
    ASSERT_EQ(rows.size(), stored.size());
    qint64 ads = 0;
    for (const QJsonValue &row : rows) {
        const auto found = std::find_if(stored.begin(), stored.end(), [&](const MonitoredAddress &a) {
            return a.url == row[QStringLiteral("url")].toString();
        });
        ASSERT_NE(found, stored.end()) << row[QStringLiteral("url")].toString().toStdString();
        EXPECT_EQ(row[QStringLiteral("remark")].toString(), found->remark);
        EXPECT_EQ(row[QStringLiteral("remind")].toString(), remindTypeText(found->remindType));
        EXPECT_EQ(row[QStringLiteral("sites")].toString(), found->publishing);
        EXPECT_TRUE(row[QStringLiteral("ads")].isDouble());
        // ads must be a JSON number; the sum over all rows only has to be positive for the demo
        // data.
        ads += row[QStringLiteral("ads")].toInteger();
    }
    EXPECT_GT(ads, 0) << "the demo's addresses have ads";

    // Table: every column starts at the same terminal column on every line,
    // Chinese text counting two.
    const CliRun table = run(asDemo({QStringLiteral("list")}));
    ASSERT_EQ(table.status, 0);
    const QStringList lines = table.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), stored.size() + 1);
    // Finds the first run of two spaces, skips every space after it and measures the display width
    // of what comes before. Example: "ab  x" gives 4, while two Chinese characters followed by two
    // spaces give 6.
    const auto remarkColumn = [](const QString &line) {
        const qsizetype gap = line.indexOf(QStringLiteral("  "));
        qsizetype start = gap;
        while (start < line.size() && line.at(start) == u' ')
            ++start;
        return cli::displayWidth(line.left(start));
    };
    for (const QString &line : lines)
        EXPECT_EQ(remarkColumn(line), remarkColumn(lines.first())) << line.toStdString();
}

TEST_F(CliTest, SearchesPageToTheEndOrTheLimitInEveryFormat)
{
    const QString key = QStringLiteral("1.76");
    // The full search must return exactly as many rows as the server's count, so the program must
    // page to the end. Every row must contain the key in its name or its game.
    const int total = totalOf<MsgUserSearchAdsReq, MsgUserSearchAdsAck>(key, 1);
    ASSERT_GT(total, 20) << "more than one page";
    const QJsonArray ads = json(asDemo({QStringLiteral("search"), key}));
    EXPECT_EQ(ads.size(), total);
    for (const QJsonValue &row : ads)
        EXPECT_TRUE(row[QStringLiteral("name")].toString().contains(key) ||
                    row[QStringLiteral("game")].toString().contains(key))
            << QJsonDocument(row.toObject()).toJson().toStdString();

    EXPECT_EQ(
        json(asDemo({QStringLiteral("search"), key, QStringLiteral("--limit"), QStringLiteral("25")})).size(),
        25);

    const CliRun table =
        run(asDemo({QStringLiteral("search"), key, QStringLiteral("--limit"), QStringLiteral("3")}));
    ASSERT_EQ(table.status, 0) << table.err.toStdString();
    const QStringList lines = table.out.split(u'\n', Qt::SkipEmptyParts);
    // Three rows plus a header. Stdout is a pipe here, so stderr must stay empty, with no progress
    // line.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("发布站"))) << lines[0].toStdString();
    EXPECT_TRUE(table.err.isEmpty()) << "no progress line without a terminal: " << table.err.toStdString();

    // The redirect and history searches are asked for page index 0, where the ad search used 1.
    // Their counts are the reference for the program's redirects and history commands.
    const QString term = QStringLiteral("http");
    const int redirects = totalOf<MsgUserSearchForwardReq, MsgUserSearchForwardAck>(term, 0);
    const int history = totalOf<MsgUserSearchHisReq, MsgUserSearchHisAck>(term, 0);
    ASSERT_GT(redirects, 0);
    ASSERT_GT(history, 0);
    EXPECT_EQ(json(asDemo({QStringLiteral("redirects"), term})).size(), redirects);
    EXPECT_EQ(json(asDemo({QStringLiteral("history"), term})).size(), history);

    const CliRun csv = run(asDemo({QStringLiteral("redirects"), term, QStringLiteral("--csv"),
                                   QStringLiteral("--limit"), QStringLiteral("2")}));
    ASSERT_EQ(csv.status, 0);
    EXPECT_EQ(csv.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts),
              (QStringList{QStringLiteral("from,from_domain,to,to_domain,updated")} +
               csv.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts).mid(1, 2)));
    EXPECT_EQ(csv.out.count(QStringLiteral("\r\n")), 3);
}

TEST_F(CliTest, SitesListsTheCatalogue)
{
    // The ad reader's catalogue is the reference: same order and the same ad count per site.
    const QList<SiteRecord> catalogue = found(service->adReader().catalogue());
    const QJsonArray rows = json(asDemo({QStringLiteral("sites")}));
    ASSERT_EQ(rows.size(), catalogue.size());
    for (int i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i][QStringLiteral("site")].toString(), catalogue[i].name);
        EXPECT_EQ(rows[i][QStringLiteral("ads")].toInteger(), catalogue[i].adCount);
    }
}

TEST_F(CliTest, AddModifyRemoveChangeTheServicesList)
{
    const QString url = QStringLiteral("http://www.cli-added.example");
    // Added with a trailing slash but looked up without it, so it is stored without the slash.
    // Without --all-days, near_days reads 是; modify with --all-days later turns it to 否, and the
    // remark is kept.
    ASSERT_EQ(run(asDemo({QStringLiteral("add"), url + QStringLiteral("/"), QStringLiteral("--remark"),
                          QStringLiteral("新服"), QStringLiteral("--remind"), QStringLiteral("qq")}))
                  .status,
              0);
    QJsonArray rows = json(asDemo({QStringLiteral("list")}));
    // Searches whatever rows holds when called, so reassigning rows after modify makes later calls
    // see the new list. An address not found gives an empty object.
    const auto rowOf = [&](const QString &address) {
        for (const QJsonValue &row : rows)
            if (row[QStringLiteral("url")].toString() == address)
                return row.toObject();
        return QJsonObject();
    };
    EXPECT_EQ(rowOf(url)[QStringLiteral("remark")].toString(), QStringLiteral("新服"));
    EXPECT_EQ(rowOf(url)[QStringLiteral("remind")].toString(), QStringLiteral("QQ提醒"));
    EXPECT_EQ(rowOf(url)[QStringLiteral("near_days")].toString(), QStringLiteral("是"));

    const QString moved = QStringLiteral("https://www.cli-moved.example");
    const CliRun modify = run(asDemo(
        {QStringLiteral("modify"), url, QStringLiteral("--url"), moved, QStringLiteral("--all-days")}));
    ASSERT_EQ(modify.status, 0) << modify.err.toStdString();
    rows = json(asDemo({QStringLiteral("list")}));
    EXPECT_TRUE(rowOf(url).isEmpty()) << "the old address went once the new one was taken";
    EXPECT_EQ(rowOf(moved)[QStringLiteral("remark")].toString(), QStringLiteral("新服")) << "kept";
    EXPECT_EQ(rowOf(moved)[QStringLiteral("near_days")].toString(), QStringLiteral("否"));

    // The address check refuses the ftp address with status 1 and kDomainMalformed. moved stays
    // listed, for the removal that follows.
    const CliRun refused =
        run(asDemo({QStringLiteral("modify"), moved, QStringLiteral("--url"), QStringLiteral("ftp://x")}));
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains(kDomainMalformed)) << refused.err.toStdString();

    ASSERT_EQ(run(asDemo({QStringLiteral("remove"), moved})).status, 0);
    EXPECT_FALSE(listedUrls().contains(moved));
}

// One table with the address dialog's test (tests/account/dialogs).
class CliDomainCheck : public CliTest, public ::testing::WithParamInterface<DomainCheckCase> {};

TEST_P(CliDomainCheck, AddMakesTheDialogsChecks)
{
    // Each case of the shared table gives the typed text and a reminder index into words, a
    // negative index passing an empty value after --remind. It also gives an optional remark and
    // either the expected error message or the address that should be stored.
    const DomainCheckCase &c = GetParam();
    static const QStringList words = {QStringLiteral("local"), QStringLiteral("qq"), QStringLiteral("both"),
                                      QStringLiteral("none")};
    QStringList arguments = {QStringLiteral("add"), c.typed, QStringLiteral("--remind"),
                             c.reminder < 0 ? QString() : words[c.reminder]};
    if (!c.remark.isEmpty())
        arguments << QStringLiteral("--remark") << c.remark;
    const CliRun result = run(asDemo(arguments));
    if (!c.message.isEmpty()) {
        EXPECT_EQ(result.status, 1);
        // The whole of stderr, trimmed, must be the program's prefix followed by the same message
        // the table holds for the dialog.
        EXPECT_EQ(result.err.trimmed(), QStringLiteral("kestrel-cli: ") + c.message);
        return;
    }
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    EXPECT_TRUE(listedUrls().contains(c.stored));
}

// CaseName serves as the name generator for each table entry.
INSTANTIATE_TEST_SUITE_P(Addresses, CliDomainCheck, ::testing::ValuesIn(domainCheckCases()), CaseName());

// The --exec command appends KESTREL_URL and KESTREL_ADS from its environment to hook.txt, so the
// file shows what the hook was given. The address is added through the web service, not the
// program, so the watch's line can only come from the data server's push.
TEST_F(CliTest, WatchPrintsAChangeMadeThroughTheWebServiceAsItHappens)
{
    const QString hookFile = config.filePath(QStringLiteral("hook.txt"));
    QProcess watch;
    prepare(watch,
            asDemo({QStringLiteral("watch"), QStringLiteral("--json"), QStringLiteral("--exec"),
                    QStringLiteral("printf '%s %s\\n' \"$KESTREL_URL\" \"$KESTREL_ADS\" >> ") + hookFile}));
    ASSERT_NO_FATAL_FAILURE(startWatching(watch));

    // Through the web service, as another client would: the demo's first game address.
    const QString url = DemoData(7, QDate::currentDate()).gameWebs().first();
    // The query carries the demo credentials signed with the current time, followed by the monitor
    // fields with the url encoded by encodeValue.
    const QUrl request = service.webUrl(
        QString::fromLatin1(WebProtocol::Path::AddDomain) + u'?' +
        QString::fromLatin1(signedQuery(DemoData::kUser, DemoData::kPassword, QStringLiteral("2"),
                                        QDateTime::currentSecsSinceEpoch())) +
        QStringLiteral("&monitor_url=") + QString::fromLatin1(encodeValue(url)) +
        QStringLiteral("&monitor_type=1&monitor_remark=watched&monitor_publishing=1&jinminhou=0"));
    ASSERT_EQ(httpGet(request).status, 200);
    // Pushed by the data server as it happens: the watch itself sends nothing
    // but a heartbeat every 30 s. The deadline leaves room for a loaded machine.
    const QJsonObject line = firstLine(watch);
    ASSERT_FALSE(line.isEmpty());
    EXPECT_EQ(line[QStringLiteral("url")].toString(), url);
    EXPECT_EQ(line[QStringLiteral("remark")].toString(), QStringLiteral("watched"));
    EXPECT_GT(line[QStringLiteral("ads")].toInteger(), 0);
    // The shell creates the file before it writes the line: wait for the line.
    const auto hooked = [&] {
        QFile hook(hookFile);
        return hook.open(QIODevice::ReadOnly) ? QString::fromUtf8(hook.readAll()) : QString();
    };
    ASSERT_TRUE(WaitUntil([&] { return hooked().contains(u'\n'); }));
    // The hook's line must show the same url and ad count as the JSON line, so both reach --exec
    // through its environment.
    EXPECT_EQ(hooked().trimmed(), url + u' ' + QString::number(line[QStringLiteral("ads")].toInteger()));

    // Only a signal ends it, and cleanly.
    ::kill(pid_t(watch.processId()), SIGTERM);
    // SIGTERM must end the watch with a normal exit and status 0, so the program handles the
    // signal instead of being killed by it.
    ASSERT_TRUE(WaitUntil([&] { return watch.state() == QProcess::NotRunning; }));
    EXPECT_EQ(watch.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(watch.exitCode(), 0);
}

// After an outage the data server lists every ad again without naming a
// change. The addresses whose ads differ from those held before are
// announced, like any change; after an outage in which nothing changed,
// nothing is.
TEST_F(CliTest, WatchAnnouncesWhatChangedWhileTheConnectionWasDown)
{
    const qint64 account = service->accounts().account(DemoData::kUser)->id;
    const QList<MonitoredAddress> addresses = found(service->accounts().addresses(account));
    ASSERT_GE(addresses.size(), 2);
    // One new ad instead of the address's ads, on a site it shows.
    const auto replaceAds = [&](const MonitoredAddress &address, const QString &name) {
        const QList<AdRecord> shown = found(service->adReader().adsForAddress(address, QDate::currentDate()));
        ASSERT_FALSE(shown.isEmpty()) << address.url.toStdString();
        ASSERT_TRUE(service->adWriter().replaceAdsOf(
            address.url, {makeAd(address.url, shown.first().site, name, 1, QStringLiteral("20:00"))}));
        ASSERT_EQ(found(service->adReader().adsForAddress(address, QDate::currentDate())).size(), 1);
        service->adsChanged({address.url});
    };

    // The watch connects through a TcpRelay in front of the data port. cut and restore then end
    // and allow its connection while the service keeps running.
    TcpRelay relay(service->dataPort());
    const QString hookFile = config.filePath(QStringLiteral("hook.txt"));
    QProcess watch;
    prepare(watch, asDemo({QStringLiteral("watch"), QStringLiteral("--json"), QStringLiteral("--data-port"),
                           QString::number(relay.port()), QStringLiteral("--exec"),
                           QStringLiteral("printf '%s\\n' \"$KESTREL_URL\" >> ") + hookFile}));
    watch.start();
    QString err;
    QByteArray out;
    const auto read = [&] {
        err += QString::fromUtf8(watch.readAllStandardError());
        out += watch.readAllStandardOutput();
    };
    const auto urls = [&] {
        QStringList lines;
        for (const QByteArray &line : out.split('\n'))
            if (!line.isEmpty())
                lines.append(QJsonDocument::fromJson(line).object()[QStringLiteral("url")].toString());
        return lines;
    };
    ASSERT_TRUE(WaitUntil([&] {
        read();
        return err.contains(QStringLiteral("watching")) || watch.state() == QProcess::NotRunning;
    }));
    ASSERT_EQ(watch.state(), QProcess::Running) << err.toStdString();
    // A change told before the outage: the watch holds the list of its login
    // (which comes ahead of any notification), so the outage has a before.
    replaceAds(addresses[1], QStringLiteral("断线前开的新区"));
    ASSERT_TRUE(WaitUntil([&] {
        read();
        return out.contains('\n');
    })) << err.toStdString();

    // The first address's ads change while the connection is down.
    relay.cut();
    replaceAds(addresses[0], QStringLiteral("断线时开的新区"));
    // A fixed 3000 ms of outage. A predicate that is never true makes WaitUntil return only at its
    // deadline.
    WaitUntil([] { return false; }, 3000); // the outage itself, not a wait for a result
    ASSERT_TRUE(relay.restore());
    // Reconnecting may take longer, hence 30000 ms. The second line must come from comparing the
    // relisted ads, since the first address's change was made while no notice could reach the
    // watch.
    ASSERT_TRUE(WaitUntil(
        [&] {
            read();
            return out.count('\n') >= 2;
        },
        30000))
        << err.toStdString();
    EXPECT_EQ(urls().join(u' ').toStdString(), (addresses[1].url + u' ' + addresses[0].url).toStdString());
    const QJsonObject line = QJsonDocument::fromJson(out.split('\n').value(1)).object();
    // The second line is the first address, with the single ad replaceAds left it.
    EXPECT_EQ(line[QStringLiteral("ads")].toInteger(), 1);
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(hookFile); }));

    // An outage in which nothing changes, then a change once it is over: the
    // change is the only line that follows.
    const auto logins = [&] { return log.matching(QStringLiteral("login demo accepted")).size(); };
    const qsizetype loginsBefore = logins();
    relay.cut();
    WaitUntil([] { return false; }, 3000);
    ASSERT_TRUE(relay.restore());
    ASSERT_TRUE(WaitUntil([&] { return logins() > loginsBefore; }, 30000)) << err.toStdString();
    replaceAds(addresses[1], QStringLiteral("恢复后开的新区"));
    ASSERT_TRUE(WaitUntil([&] {
        read();
        return out.count('\n') >= 3;
    })) << err.toStdString();
    // Exactly one new line, for addresses[1]: the relisting after the unchanged outage announced
    // nothing.
    EXPECT_EQ(urls().join(u' ').toStdString(),
              (addresses[1].url + u' ' + addresses[0].url + u' ' + addresses[1].url).toStdString())
        << err.toStdString();
    // A line that came before the change would have come before its line:
    // the list after a login is sent ahead of any later notification.
    const auto hooked = [&] {
        QFile hook(hookFile);
        return hook.open(QIODevice::ReadOnly)
                   ? QString::fromUtf8(hook.readAll()).split(u'\n', Qt::SkipEmptyParts)
                   : QStringList();
    };
    // The hook runs once per announced line, so the file ends with the same three urls in the same
    // order.
    ASSERT_TRUE(WaitUntil([&] { return hooked().size() >= 3; }));
    EXPECT_EQ(hooked().join(u' ').toStdString(),
              (addresses[1].url + u' ' + addresses[0].url + u' ' + addresses[1].url).toStdString());

    ::kill(pid_t(watch.processId()), SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return watch.state() == QProcess::NotRunning; }));
    EXPECT_EQ(watch.exitCode(), 0);
}

// The demo account on a service whose webhooks may be on loopback.
class CliRemindTest : public CliTest {
protected:
    void SetUp() override
    {
        // Set before the base SetUp starts the service, so the loopback receiver below is accepted
        // as a webhook.
        service.options.allowPrivateWebhooks = true;
        CliTest::SetUp();
    }
};

TEST_F(CliRemindTest, RemindSetsTestsAndTurnsOffTheWebhook)
{
    CannedHttpServer receiver([](const QByteArray &) { return CannedHttpServer::ok("ok"); });
    const QString hook = receiver.address() + QStringLiteral("/robot?key=abc");
    // Each of these is a usage error with status 2. An action is needed, --off and --test do not
    // go together, --format is not taken with --test, and xml is not a format.
    for (const QStringList &wrong :
         {QStringList{QStringLiteral("remind")},
          {QStringLiteral("remind"), QStringLiteral("--off"), QStringLiteral("--test")},
          {QStringLiteral("remind"), QStringLiteral("--test"), QStringLiteral("--format"),
           QStringLiteral("text")},
          {QStringLiteral("remind"), QStringLiteral("--webhook"), hook, QStringLiteral("--format"),
           QStringLiteral("xml")}})
        EXPECT_EQ(run(asDemo(wrong)).status, 2) << wrong.join(u' ').toStdString();

    CliRun result =
        run(asDemo({QStringLiteral("remind"), QStringLiteral("--webhook"), QStringLiteral("ftp://x.example/"),
                    QStringLiteral("--format"), QStringLiteral("text")}));
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.contains(QStringLiteral("http://或https://"))) << result.err.toStdString();

    result = run(asDemo({QStringLiteral("remind"), QStringLiteral("--webhook"), hook,
                         QStringLiteral("--format"), QStringLiteral("text")}));
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    result = run(asDemo({QStringLiteral("remind"), QStringLiteral("--test")}));
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    EXPECT_EQ(result.out.trimmed(), QStringLiteral("测试消息已送达"));
    // The test message reaches the receiver exactly once, at the hook's path and query. Its body
    // is a text-type JSON whose content names the user.
    ASSERT_EQ(receiver.bodies().size(), 1);
    EXPECT_EQ(receiver.targets().value(0), QByteArray("/robot?key=abc"));
    const QJsonObject body = QJsonDocument::fromJson(receiver.bodies().value(0)).object();
    EXPECT_EQ(body[QStringLiteral("msgtype")].toString(), QStringLiteral("text"));
    EXPECT_TRUE(body[QStringLiteral("text")][QStringLiteral("content")].toString().contains(DemoData::kUser));

    // After --off no webhook is set: --test is refused with status 1, and the receiver gets
    // nothing more.
    EXPECT_EQ(run(asDemo({QStringLiteral("remind"), QStringLiteral("--off")})).status, 0);
    result = run(asDemo({QStringLiteral("remind"), QStringLiteral("--test")}));
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.contains(QStringLiteral("尚未设置Webhook地址"))) << result.err.toStdString();
    EXPECT_EQ(receiver.bodies().size(), 1);
}

// Each changed address is told with the ads that came and went since the
// ads held before, in every format: the counts in rows and --exec, the ads
// themselves in JSON. An ad listed on after a change is neither.
TEST_F(CliTest, WatchCountsTheAdsThatCameAndWent)
{
    // Two watches run side by side on one account: one prints JSON and calls a hook, the other
    // prints CSV. Each step replaces the address's ads and waits until both have printed that
    // step's line.
    const qint64 account = service->accounts().account(DemoData::kUser)->id;
    const QList<MonitoredAddress> addresses = found(service->accounts().addresses(account));
    ASSERT_FALSE(addresses.isEmpty());
    const MonitoredAddress &address = addresses.first();
    const QList<AdRecord> shown = found(service->adReader().adsForAddress(address, QDate::currentDate()));
    ASSERT_FALSE(shown.isEmpty());
    QStringList shownNames;
    for (const AdRecord &ad : shown)
        shownNames.append(ad.adName);
    // The address's ads become these, on a site it shows.
    const auto listAds = [&](const QStringList &names) {
        QList<AdRecord> ads;
        for (const QString &name : names)
            ads.append(makeAd(address.url, shown.first().site, name, 1, QStringLiteral("20:00")));
        ASSERT_TRUE(service->adWriter().replaceAdsOf(address.url, ads));
        service->adsChanged({address.url});
    };

    const QString hookFile = config.filePath(QStringLiteral("hook.txt"));
    QProcess json;
    prepare(json, asDemo({QStringLiteral("watch"), QStringLiteral("--json"), QStringLiteral("--exec"),
                          QStringLiteral("printf '%s %s +%s -%s\\n' \"$KESTREL_URL\" \"$KESTREL_ADS\" "
                                         "\"$KESTREL_ADDED\" \"$KESTREL_REMOVED\" >> ") +
                              hookFile}));
    QProcess csv;
    prepare(csv, asDemo({QStringLiteral("watch"), QStringLiteral("--csv")}));
    QByteArray jsonOut;
    QByteArray csvOut;
    QString err;
    const auto read = [&] {
        jsonOut += json.readAllStandardOutput();
        csvOut += csv.readAllStandardOutput();
        err += QString::fromUtf8(json.readAllStandardError() + csv.readAllStandardError());
    };
    for (QProcess *watch : {&json, &csv}) {
        watch->start();
        QString said;
        ASSERT_TRUE(WaitUntil([&] {
            said += QString::fromUtf8(watch->readAllStandardError());
            return said.contains(QStringLiteral("watching")) || watch->state() == QProcess::NotRunning;
        }));
        ASSERT_EQ(watch->state(), QProcess::Running) << said.toStdString();
    }
    const auto jsonLines = [&] {
        std::vector<QJsonObject> lines;
        for (const QByteArray &line : jsonOut.split('\n'))
            if (!line.isEmpty())
                lines.push_back(QJsonDocument::fromJson(line).object());
        return lines;
    };
    const auto namesIn = [](const QJsonValue &ads) {
        QStringList names;
        for (const QJsonValue &ad : ads.toArray())
            names.append(ad[QStringLiteral("name")].toString());
        names.sort();
        return names.join(u'|').toStdString();
    };

    struct Step {
        QStringList listed;
        QStringList added;
        QStringList removed;
    };
    // Each step gives the new ad list and the names expected to come and go relative to the step
    // before. Step one removes every original ad. Counting is per listing, not per name. In step
    // three the name already listed once, listed twice, counts once as added. In step four,
    // dropping one of its two listings counts once as removed.
    const std::vector<Step> steps = {
        {{QStringLiteral("新开一区")}, {QStringLiteral("新开一区")}, shownNames},
        {{QStringLiteral("新开一区"), QStringLiteral("新开二区")}, {QStringLiteral("新开二区")}, {}},
        {{QStringLiteral("新开二区"), QStringLiteral("新开二区")},
         {QStringLiteral("新开二区")},
         {QStringLiteral("新开一区")}},
        {{QStringLiteral("新开二区")}, {}, {QStringLiteral("新开二区")}},
    };
    QStringList expectedHook;
    QStringList expectedCsv;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step &step = steps[i];
        listAds(step.listed);
        ASSERT_TRUE(WaitUntil([&] {
            read();
            // The CSV watch prints its header first, so csvOut needs one line more than the JSON.
            return jsonLines().size() > i && csvOut.count('\n') > qsizetype(i + 1);
        })) << err.toStdString();
        // JSON line i belongs to step i. ads counts the listings, duplicates included, and added
        // and removed are the sizes of the two name lists.
        const QJsonObject line = jsonLines()[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(line[QStringLiteral("url")].toString(), address.url);
        EXPECT_EQ(line[QStringLiteral("ads")].toInteger(), step.listed.size());
        EXPECT_EQ(line[QStringLiteral("added")].toInteger(), step.added.size());
        EXPECT_EQ(line[QStringLiteral("removed")].toInteger(), step.removed.size());
        QStringList added = step.added;
        QStringList removed = step.removed;
        added.sort();
        removed.sort();
        EXPECT_EQ(namesIn(line[QStringLiteral("added_ads")]), added.join(u'|').toStdString());
        EXPECT_EQ(namesIn(line[QStringLiteral("removed_ads")]), removed.join(u'|').toStdString());
        // Each added ad carries the address as its game, the site replaceAds used and a non-empty
        // open value.
        for (const QJsonValue &ad : line[QStringLiteral("added_ads")].toArray()) {
            EXPECT_EQ(ad[QStringLiteral("game")].toString(), address.url);
            EXPECT_EQ(ad[QStringLiteral("site")].toString(), shown.first().site);
            EXPECT_FALSE(ad[QStringLiteral("open")].toString().isEmpty());
        }
        // The hook and CSV lines carry the same four values: url, listings, added and removed.
        expectedHook.append(QStringLiteral("%1 %2 +%3 -%4")
                                .arg(address.url)
                                .arg(step.listed.size())
                                .arg(step.added.size())
                                .arg(step.removed.size()));
        expectedCsv.append(QStringLiteral("%1,%2,%3,%4")
                               .arg(address.url)
                               .arg(step.listed.size())
                               .arg(step.added.size())
                               .arg(step.removed.size()));
    }

    // The rows: time, url, ads, added, removed, remark.
    const QStringList csvLines = QString::fromUtf8(csvOut).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(csvLines.size(), qsizetype(steps.size() + 1));
    EXPECT_EQ(csvLines[0].trimmed().toStdString(), "time,url,ads,added,removed,remark");
    QStringList rows;
    for (const QString &row : csvLines.mid(1))
        rows.append(row.section(u',', 1, 4));
    EXPECT_EQ(rows.join(u' ').toStdString(), expectedCsv.join(u' ').toStdString());

    const auto hooked = [&] {
        QFile hook(hookFile);
        return hook.open(QIODevice::ReadOnly)
                   ? QString::fromUtf8(hook.readAll()).split(u'\n', Qt::SkipEmptyParts)
                   : QStringList();
    };
    ASSERT_TRUE(WaitUntil([&] { return hooked().size() >= qsizetype(steps.size()); }));
    EXPECT_EQ(hooked().join(u' ').toStdString(), expectedHook.join(u' ').toStdString());

    for (QProcess *watch : {&json, &csv}) {
        ::kill(pid_t(watch->processId()), SIGTERM);
        ASSERT_TRUE(WaitUntil([&] { return watch->state() == QProcess::NotRunning; }));
        EXPECT_EQ(watch->exitCode(), 0);
    }
}

// Reads the whole executable and searches its bytes. libQt6Core.so must be found, showing that
// library names can be found at all, so the absence of the Gui and Widgets names means neither is
// linked.
TEST(CliBinary, LinksNeitherQtGuiNorWidgets)
{
    QFile binary(QStringLiteral(KESTREL_CLI_EXE));
    ASSERT_TRUE(binary.open(QIODevice::ReadOnly));
    const QByteArray bytes = binary.readAll();
    // The dynamic section names each shared library it needs.
    EXPECT_TRUE(bytes.contains("libQt6Core.so")) << "the check reads the right names";
    EXPECT_FALSE(bytes.contains("libQt6Gui.so"));
    EXPECT_FALSE(bytes.contains("libQt6Widgets.so"));
}

} // namespace

namespace {

// A service that speaks TLS only, on its web and data ports, with a
// certificate from the test's own authority.
class CliTlsTest : public CliTest {
protected:
    // Runs inside SetUp before the service starts, so the service comes up TLS-only with a
    // certificate issued just now. The authority is checked before and after issue, since issue
    // may fail and subclasses replace it.
    void configure(ServiceOptions &options) override
    {
        ASSERT_TRUE(authority.ok()) << authority.error().toStdString();
        const TestCertificates::Issued identity = issue();
        ASSERT_TRUE(authority.ok()) << authority.error().toStdString();
        options.tlsCertFile = identity.certificateFile;
        options.tlsKeyFile = identity.keyFile;
        options.plain = false;
    }
    // The service's certificate.
    virtual TestCertificates::Issued issue() { return authority.issue(QStringLiteral("kestrel")); }

    // Adds --tls and the test authority as --ca after the demo credentials, so the program can
    // accept the service's certificate.
    QStringList overTls(const QStringList &arguments) const
    {
        return asDemo(arguments) << QStringLiteral("--tls") << QStringLiteral("--ca")
                                 << authority.authorityFile();
    }

    TestCertificates authority;
};

TEST_F(CliTlsTest, LoginListAddSearchAndWatchGoOverTls)
{
    // Login over TLS first; the later commands still give their credentials through overTls.
    const CliRun login = run(overTls({QStringLiteral("login")}));
    ASSERT_EQ(login.status, 0) << login.err.toStdString();

    QProcess watch;
    prepare(watch, overTls({QStringLiteral("watch"), QStringLiteral("--json")}));
    ASSERT_NO_FATAL_FAILURE(startWatching(watch));

    const QString url = DemoData(7, QDate::currentDate()).gameWebs().first();
    const CliRun add =
        run(overTls({QStringLiteral("add"), url, QStringLiteral("--remark"), QStringLiteral("加密")}));
    ASSERT_EQ(add.status, 0) << add.err.toStdString();

    // The data server's change notice reaches the watch through TLS.
    const QJsonObject line = firstLine(watch);
    ASSERT_FALSE(line.isEmpty());
    EXPECT_EQ(line[QStringLiteral("url")].toString(), url);
    EXPECT_EQ(line[QStringLiteral("remark")].toString(), QStringLiteral("加密"));
    ::kill(pid_t(watch.processId()), SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return watch.state() == QProcess::NotRunning; }));
    EXPECT_EQ(watch.exitCode(), 0);

    const CliRun list = run(overTls({QStringLiteral("list"), QStringLiteral("--json")}));
    ASSERT_EQ(list.status, 0) << list.err.toStdString();
    EXPECT_TRUE(list.out.contains(url)) << list.out.toStdString();

    const QString key = QStringLiteral("1.76");
    const CliRun search = run(overTls({QStringLiteral("search"), key, QStringLiteral("--json")}));
    ASSERT_EQ(search.status, 0) << search.err.toStdString();
    const QJsonArray ads = QJsonDocument::fromJson(search.out.toUtf8()).array();
    ASSERT_FALSE(ads.isEmpty()) << search.out.toStdString();
    for (const QJsonValue &row : ads)
        EXPECT_TRUE(row[QStringLiteral("name")].toString().contains(key) ||
                    row[QStringLiteral("game")].toString().contains(key));
}

// A client that does not speak TLS to a TLS-only service is told so, rather
// than waiting or taking the port for a broken one.
TEST_F(CliTlsTest, AClientInClearIsToldTheServiceSpeaksTlsOnly)
{
    struct Case {
        const char *name;
        QStringList arguments;
        int status;
        QString message;
    };
    // Without --tls, the web side is refused with status 1 and a hint, while the data side counts
    // as unreachable, status 3. --ca without --tls, an unreadable file, and a file without a PEM
    // certificate are usage errors, status 2.
    const std::vector<Case> cases = {
        {"WebService", asDemo({QStringLiteral("list")}), 1, QStringLiteral("speaks HTTPS only: use --tls")},
        {"DataServer", asDemo({QStringLiteral("sites")}), 3,
         QStringLiteral("did not greet in clear: if it speaks TLS only, use --tls")},
        {"CaWithoutTls", asDemo({QStringLiteral("sites"), QStringLiteral("--ca"), authority.authorityFile()}),
         2, QStringLiteral("--ca needs --tls")},
        {"CaNotReadable",
         asDemo({QStringLiteral("sites"), QStringLiteral("--tls"), QStringLiteral("--ca"),
                 config.filePath(QStringLiteral("missing.pem"))}),
         2, QStringLiteral("missing.pem")},
        {"CaNotACertificate",
         asDemo({QStringLiteral("sites"), QStringLiteral("--tls"), QStringLiteral("--ca"),
                 config.filePath(QStringLiteral("good"))}),
         2, QStringLiteral("holds no PEM certificate")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun result = run(c.arguments);
        EXPECT_EQ(result.status, c.status) << result.err.toStdString();
        EXPECT_TRUE(result.err.contains(c.message)) << result.err.toStdString();
        EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
    }
}

// A certificate the client cannot accept (TestCertificates::refusedCases).
class CliRefusedCertificate : public CliTlsTest,
                              public ::testing::WithParamInterface<TestCertificates::Refused> {
protected:
    // Each parameter issues the service's certificate from the test's authority or from the
    // unrelated stranger. The client still trusts only authority, through overTls.
    TestCertificates::Issued issue() override
    {
        EXPECT_TRUE(stranger.ok()) << stranger.error().toStdString();
        return GetParam().issue(authority, stranger);
    }
    TestCertificates stranger;
};

// Both the web and the data connection must fail with status 3. Stderr must hold the certificate
// prefix and the parameter's reason, matched without case, and stdout must stay empty.
TEST_P(CliRefusedCertificate, BothConnectionsAreRefusedWithTheReason)
{
    // list goes to the web service alone, sites to the data server alone.
    for (const QString &command : {QStringLiteral("list"), QStringLiteral("sites")}) {
        SCOPED_TRACE(command.toStdString());
        const CliRun result = run(overTls({command}));
        EXPECT_EQ(result.status, 3) << result.err.toStdString();
        EXPECT_TRUE(result.err.contains(QStringLiteral("证书无效: "))) << result.err.toStdString();
        EXPECT_TRUE(result.err.contains(GetParam().reason, Qt::CaseInsensitive)) << result.err.toStdString();
        EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Certificates, CliRefusedCertificate,
                         ::testing::ValuesIn(TestCertificates::refusedCases()),
                         [](const ::testing::TestParamInfo<TestCertificates::Refused> &info) {
                             // Each instance is named after its Refused case.
                             return std::string(info.param.name);
                         });

} // namespace
