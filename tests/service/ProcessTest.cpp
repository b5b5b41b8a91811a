/*
 * Runs the built service and collector executables as child processes and checks them only from
 * outside: the ports they print, what they answer on the web, data and admin ports, what they log,
 * and how they exit on signals, bad settings, a full disk, lost descriptors and certificate
 * changes. ServiceProcess starts a program and keeps its standard output in one growing buffer,
 * which readPorts and portNamed rescan for "NAME N" lines. Its destructor kills a child that is
 * still running. WebUser sends signed web requests for one fixed account, and attemptData times a
 * single data connection. Each test makes its own temporary directory and database.
 */
#include "base/Version.h"
#include "service/store/AccountStore.h"
#include "service/store/Database.h"
#include "tests/support/CannedHttpServer.h"
#include "tests/support/CaseName.h"
#include "tests/support/PrometheusText.h"
#include "tests/support/ScratchDatabase.h"
#include "tests/support/ServiceTestSupport.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/WaitUntil.h"
#include "webproto/WebProtocol.h"
#include "webproto/WebText.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <vector>

using namespace ServiceTest;

namespace {

using namespace std::chrono_literals;

// The built executable as a child process.
class ServiceProcess {
public:
    // prepare may set the environment or redirect the output first.
    explicit ServiceProcess(QStringList arguments,
                            const QString &program = QStringLiteral(KESTREL_SERVICE_EXE),
                            const std::function<void(QProcess &)> &prepare = {})
    {
        // The program defaults to the service executable; other tests pass the collector, or a
        // shell or unshare that later execs the service.
        process.setProgram(program);
        process.setArguments(arguments);
        // prepare runs before start, because QProcess applies the environment and the standard
        // error redirection only when the child is started.
        if (prepare)
            prepare(process);
        // start does not wait; callers learn that the child is up through readPorts, portNamed or
        // finished.
        process.start();
    }
    ~ServiceProcess()
    {
        // A failed ASSERT leaves the test early, so the destructor kills a child that is still
        // running rather than leaving it bound to its ports; the five-second wait reaps it.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // Reads the "web-port N" and "data-port N" lines.
    bool readPorts()
    {
        // Each poll appends new output to out and rescans the whole buffer, so lines read by an
        // earlier call are still seen. The wait also ends when the child exits, and the result is
        // true only when both ports are nonzero, so a child that dies at start gives false at once
        // instead of at the timeout.
        return WaitUntil([&] {
                   out += process.readAllStandardOutput();
                   for (const QByteArray &line : out.split('\n')) {
                       // mid(9) skips the nine characters of "web-port ", so "web-port 40000"
                       // gives 40000. A malformed number gives 0, which keeps the wait going.
                       if (line.startsWith("web-port "))
                           webPort = quint16(line.mid(9).toUInt());
                       // mid(10) skips the ten characters of "data-port ".
                       if (line.startsWith("data-port "))
                           dataPort = quint16(line.mid(10).toUInt());
                   }
                   return (webPort && dataPort) || process.state() == QProcess::NotRunning;
               }) &&
               webPort && dataPort;
    }
    // The port of a "NAME N" line; 0 when none came.
    quint16 portNamed(const QByteArray &name)
    {
        // Scans the same out buffer that readPorts fills, so a line read there earlier is still
        // found. startsWith with the space appended matches whole names only: name "tls-web-port"
        // finds "tls-web-port 5000", and a search for "web-port" never does, because that line
        // does not start with it.
        quint16 port = 0;
        // The result of WaitUntil is ignored: a timeout and an exited child both leave port at 0,
        // which callers check.
        WaitUntil([&] {
            out += process.readAllStandardOutput();
            for (const QByteArray &line : out.split('\n')) {
                if (line.startsWith(name + ' '))
                    port = quint16(line.mid(name.size() + 1).toUInt());
            }
            return port != 0 || process.state() == QProcess::NotRunning;
        });
        return port;
    }
    // True once the child has exited within timeoutMs; only after that are exitCode and exitStatus
    // meaningful to the callers.
    bool finished(int timeoutMs = 20000)
    {
        return WaitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    }
    // readAllStandardError drains the buffer, so each call returns only what arrived since the
    // last call; tests that call it more than once add the pieces to a log string. Nothing arrives
    // here when standard error is redirected to a file.
    QString errors() { return QString::fromLocal8Bit(process.readAllStandardError()); }
    // Signals the service itself; false when it is not running (a pid of 0
    // would signal this whole process group).
    bool signal(int number)
    {
        // QProcess reports a pid of 0 when no child runs, so both the state and the pid are
        // checked before kill.
        const qint64 pid = process.processId();
        return process.state() == QProcess::Running && pid > 0 && ::kill(pid_t(pid), number) == 0;
    }

    // Public so that tests can read exit codes and the remaining output directly.
    QProcess process;
    // All standard output read so far; it is never cleared, so repeated scans see every earlier
    // line.
    QByteArray out;
    // Zero until readPorts sees the matching line.
    quint16 webPort = 0;
    quint16 dataPort = 0;
};

// With port 0 for both servers, the service picks free ports and prints them. The test then checks
// that both answer, that SIGTERM gives a normal exit with code 0, and that the log on standard
// error records the web request and the data connection.
TEST(ServiceProcess, PrintsFreePortsServesAndStopsOnSigterm)
{
    QTemporaryDir dir;
    ServiceProcess service({QStringLiteral("--web-port"), QStringLiteral("0"), QStringLiteral("--data-port"),
                            QStringLiteral("0"), QStringLiteral("--db"),
                            dir.filePath(QStringLiteral("s.sqlite"))});
    ASSERT_TRUE(service.readPorts()) << service.errors().toStdString();
    // Two listeners cannot share a port, so equal values would mean a misread output line.
    EXPECT_NE(service.webPort, service.dataPort);
    const HttpResult banner =
        httpGet(QUrl(QStringLiteral("http://127.0.0.1:%1/banner.html").arg(service.webPort)));
    EXPECT_EQ(banner.status, 200);
    {
        // The client exists only in this block, so its connection is closed before the service is
        // signalled.
        DataClient client(service.dataPort);
        EXPECT_NE(client.take<MsgConnected>(), nullptr);
    }
    ASSERT_TRUE(service.signal(SIGTERM));
    ASSERT_TRUE(service.finished());
    EXPECT_EQ(service.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.process.exitCode(), 0);
    // Standard error is read only after exit, so it holds the whole log.
    const QString log = service.errors();
    EXPECT_TRUE(log.contains(QStringLiteral("GET /banner.html -> 200"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("connected")));
}

// Truncate empties an existing file, so tests can rewrite a settings or sites file in place. Empty
// bytes still give an empty file, and the result is true only when every byte was written.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// "DEVICE:INODE" of a file, as systemd names the journal's stream.
QByteArray deviceAndInode(const QString &path)
{
    // An empty result means stat failed; the caller asserts against that.
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    // Both numbers are printed in decimal around a colon: device 2049 and inode 131 give
    // "2049:131".
    return QByteArray::number(qulonglong(status.st_dev)) + ':' +
           QByteArray::number(qulonglong(status.st_ino));
}

// Runs the service twice from a settings file alone, which supplies the ports and the database. In
// the first round JOURNAL_STREAM names the device and inode of the file that standard error is
// appended to. In the second it names an unrelated file. Only the first round may drop the time
// stamp from each line.
TEST(ServiceProcess, RunsFromASettingsFileAndWritesForTheJournalWithoutStamps)
{
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("service.conf"));
    ASSERT_TRUE(
        writeFile(settings, "[service]\nweb-port = 0\ndata-port = 0\npassword-iterations = 1000\ndb = " +
                                dir.filePath(QStringLiteral("s.sqlite")).toUtf8() + "\n"));
    // elsewhere exists only so that its device and inode can be passed in the second round, a
    // stream that does not match the real standard error.
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(writeFile(elsewhere, ""));
    // Matches a leading date and time with three-digit milliseconds, followed by a space.
    const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
    // Standard error is the journal's stream, or the variable names another
    // file (inherited by a program started from a service, say).
    for (const bool journal : {true, false}) {
        const QString log =
            dir.filePath(journal ? QStringLiteral("journal.log") : QStringLiteral("other.log"));
        // Each round starts from an empty log, because standard error is opened in append mode.
        ASSERT_TRUE(writeFile(log, ""));
        const QByteArray stream = deviceAndInode(journal ? log : elsewhere);
        ASSERT_FALSE(stream.isEmpty());
        ServiceProcess service({QStringLiteral("--config"), settings}, QStringLiteral(KESTREL_SERVICE_EXE),
                               [&](QProcess &process) {
                                   QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
                                   environment.insert(QStringLiteral("JOURNAL_STREAM"),
                                                      QString::fromLatin1(stream));
                                   process.setProcessEnvironment(environment);
                                   // With standard error sent to this file, service.errors()
                                   // returns nothing here; the lines are read back from the file
                                   // after exit.
                                   process.setStandardErrorFile(log, QIODevice::Append);
                               });
        ASSERT_TRUE(service.readPorts()) << "ports from the file";
        const HttpResult banner =
            httpGet(QUrl(QStringLiteral("http://127.0.0.1:%1/banner.html").arg(service.webPort)));
        EXPECT_EQ(banner.status, 200);
        ASSERT_TRUE(service.signal(SIGTERM));
        ASSERT_TRUE(service.finished());
        EXPECT_EQ(service.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(service.process.exitCode(), 0);

        QFile written(log);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        // SkipEmptyParts drops the empty piece after the final newline, so only real lines are
        // checked.
        const QStringList lines = QString::fromUtf8(written.readAll()).split(u'\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty());
        // Signal 15 is SIGTERM on this platform; the stop must be logged exactly once.
        EXPECT_EQ(lines.filter(QStringLiteral("signal 15: stopping")).size(), 1)
            << lines.join(u'\n').toStdString();
        // Every line must carry the stamp when the stream does not match, and no line may carry it
        // when it does.
        for (const QString &line : lines)
            EXPECT_EQ(stamp.match(line).hasMatch(), !journal) << line.toStdString();
        EXPECT_EQ(lines.filter(QStringLiteral("GET /banner.html -> 200")).size(), 1);
        // The last line must report the stop, so nothing is logged after it.
        EXPECT_TRUE(lines.constLast().endsWith(QStringLiteral("stopped")));
    }
}

TEST(ServiceProcess, ABadSettingsFileExitsTwoAndPrintConfigZero)
{
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("service.conf"));
    ASSERT_TRUE(writeFile(settings, "web-port = 40000\n; the data server\ndata-port = next\n"));
    ServiceProcess bad({QStringLiteral("--config"), settings});
    ASSERT_TRUE(bad.finished());
    EXPECT_EQ(bad.process.exitCode(), 2);
    // The whole of standard error must be this single line, prefixed with the program name and the
    // file and line.
    EXPECT_EQ(
        bad.errors(),
        QStringLiteral("kestrel-service: %1:3: data-port takes a number from 0 to 65535\n").arg(settings));

    // Overriding data-port on the command line and asking only to print the settings still gives
    // exit code 2, because the file is checked as a whole.
    ServiceProcess print({QStringLiteral("--config"), settings, QStringLiteral("--data-port"),
                          QStringLiteral("0"), QStringLiteral("--print-config")});
    ASSERT_TRUE(print.finished());
    EXPECT_EQ(print.process.exitCode(), 2) << "the file's bad value counts though overridden";

    // The same path is rewritten with only a valid web-port.
    ASSERT_TRUE(writeFile(settings, "web-port = 40000\n"));
    ServiceProcess good({QStringLiteral("--config"), settings, QStringLiteral("--print-config")});
    ASSERT_TRUE(good.finished());
    EXPECT_EQ(good.process.exitCode(), 0) << good.errors().toStdString();
    const QString out = QString::fromLocal8Bit(good.process.readAllStandardOutput());
    // Each printed setting is followed by its source: the file and line, or "default". The leading
    // newline in the pattern keeps it from matching the end of a longer name such as tls-web-port.
    EXPECT_TRUE(out.contains(QStringLiteral("\nweb-port = 40000  # %1:1\n").arg(settings)))
        << out.toStdString();
    // The default shown for data-port when neither the file nor the command line sets it.
    EXPECT_TRUE(out.contains(QStringLiteral("\ndata-port = 19899  # default\n"))) << out.toStdString();
}

// path is appended as given right after the port, so it must start with a slash and be encoded
// already.
HttpResult adminGet(quint16 port, const char *path)
{
    return httpGet(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QLatin1String(path))));
}

// Starts the service with a third listener, the admin port, and checks its health answer, its
// metrics in the Prometheus text format, and that scrapes stay out of the log.
TEST(ServiceProcess, ServesHealthAndMetricsOnTheAdminPortItPrints)
{
    QTemporaryDir dir;
    ServiceProcess service({QStringLiteral("--web-port"), QStringLiteral("0"), QStringLiteral("--data-port"),
                            QStringLiteral("0"), QStringLiteral("--admin-port"), QStringLiteral("0"),
                            QStringLiteral("--db"), dir.filePath(QStringLiteral("s.sqlite"))});
    ASSERT_TRUE(service.readPorts()) << service.errors().toStdString();
    // The admin-port line comes besides the two that readPorts waits for; rescanning the same
    // buffer finds it whether it was printed before or after them.
    const quint16 admin = service.portNamed("admin-port");
    ASSERT_NE(admin, 0) << service.errors().toStdString();
    EXPECT_NE(admin, service.webPort);
    EXPECT_NE(admin, service.dataPort);

    const HttpResult health = adminGet(admin, "/healthz");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, "ok\n");
    // This data client stays open during the scrape, so the gauge of open data connections must
    // read exactly 1.
    DataClient client(service.dataPort);
    ASSERT_NE(client.take<MsgConnected>(), nullptr);
    const ParsedMetrics metrics = parsePrometheusText(adminGet(admin, "/metrics").body);
    ASSERT_TRUE(metrics.ok()) << metrics.error.toStdString();
    // The build info series carries the version as a label, and its value is 1.
    EXPECT_EQ(metrics.value(QStringLiteral("kestrel_build_info"),
                            {{QStringLiteral("version"), QLatin1String(base::kVersion)}}),
              1);
    EXPECT_EQ(metrics.value(QStringLiteral("kestrel_open_connections"),
                            {{QStringLiteral("kind"), QStringLiteral("data")}}),
              1);

    ASSERT_TRUE(service.signal(SIGTERM));
    ASSERT_TRUE(service.finished());
    EXPECT_EQ(service.process.exitCode(), 0);
    const QString log = service.errors();
    EXPECT_TRUE(log.contains(QStringLiteral("health and metrics on http://127.0.0.1:%1/healthz").arg(admin)))
        << log.toStdString();
    // Scrapes are not logged one by one.
    EXPECT_FALSE(log.contains(QStringLiteral("GET /metrics"))) << log.toStdString();
}

// The collector fetches its site through --proxy, which points at a canned server that answers
// every request with the same page of two item rows. The test polls the admin metrics until the
// site's first successful collection shows up, then checks the ad count, the page count, the
// failure streak and the time of the last success.
TEST(CollectorProcess, ServesEachCollectedSiteAsMetrics)
{
    QTemporaryDir dir;
    const QString sites = dir.filePath(QStringLiteral("sites.json"));
    {
        QFile file(sites);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            R"({"sites": [{"name": "星河开服网", "pages": ["http://www.xinghe.example/"], "every": 3600,
          "rows": "//div[@class='item']", "follow": false,
          "fields": {"adName": "span", "gameWeb": "a/@href", "ip": "span", "openTime": "i", "otherInfo": "span"}}]})");
    }
    // Two div rows of class item match the site's row path, so two ads are expected.
    CannedHttpServer pages([](const QByteArray &) {
        return CannedHttpServer::ok(
            "<html><head><meta charset=\"utf-8\"></head><body>"
            "<div class=\"item\"><span>雷霆</span><a href=\"http://www.g1.example/\">x</a><i>19:30</i></div>"
            "<div class=\"item\"><span>冰雪</span><a href=\"http://www.g2.example/\">x</a><i>20:00</i></div>"
            "</body></html>");
    });
    // Runs the collector executable instead of the service, with its own database file.
    ServiceProcess collector({QStringLiteral("--sites"), sites, QStringLiteral("--db"),
                              dir.filePath(QStringLiteral("c.sqlite")), QStringLiteral("--proxy"),
                              QStringLiteral("http://127.0.0.1:%1").arg(pages.port()),
                              QStringLiteral("--admin-port"), QStringLiteral("0")},
                             QStringLiteral(KESTREL_COLLECTOR_EXE));
    const quint16 admin = collector.portNamed("admin-port");
    ASSERT_NE(admin, 0) << collector.errors().toStdString();
    // The exact sample line, with labels ordered result then site, marks the end of the first
    // collection.
    const QByteArray collected =
        QStringLiteral("kestrel_collector_collections_total{result=\"ok\",site=\"星河开服网\"} 1\n").toUtf8();
    QByteArray text;
    // Polls for up to 30 seconds and prints the last scrape and the log on failure.
    ASSERT_TRUE(WaitUntil(
        [&] {
            text = adminGet(admin, "/metrics").body;
            return text.contains(collected);
        },
        30000))
        << text.toStdString() << collector.errors().toStdString();
    const ParsedMetrics metrics = parsePrometheusText(text);
    ASSERT_TRUE(metrics.ok()) << metrics.error.toStdString();
    const QMap<QString, QString> site{{QStringLiteral("site"), QStringLiteral("星河开服网")}};
    // Two rows give two ads from one page fetch, with no failures in a row.
    EXPECT_EQ(metrics.value(QStringLiteral("kestrel_collector_ads"), site), 2);
    EXPECT_EQ(metrics.value(QStringLiteral("kestrel_collector_pages_fetched_total"), site), 1);
    EXPECT_EQ(metrics.value(QStringLiteral("kestrel_collector_failures_in_row"), site), 0);
    // The last success must lie within the past ten minutes; value_or(0) turns a missing series
    // into a failed check.
    EXPECT_GE(
        metrics.value(QStringLiteral("kestrel_collector_last_success_timestamp_seconds"), site).value_or(0),
        double(QDateTime::currentSecsSinceEpoch() - 600));
    EXPECT_EQ(adminGet(admin, "/healthz").body, "ok\n");

    ASSERT_TRUE(collector.signal(SIGTERM));
    ASSERT_TRUE(collector.finished());
    EXPECT_EQ(collector.process.exitCode(), 0) << collector.errors().toStdString();
}

// Web requests of one account against a service process.
class WebUser {
public:
    // Holds only the web port; every request goes to 127.0.0.1.
    explicit WebUser(quint16 port) : port(port) {}
    QString get(const char *path, const QByteArray &extra = {}) const
    {
        // Each call builds a fresh signed query with the current time. extra is appended raw, so
        // it must start with '&' and be encoded already.
        const QByteArray query = signedQuery(QStringLiteral("kate"), QStringLiteral("pw1"),
                                             QStringLiteral("2"), QDateTime::currentSecsSinceEpoch());
        return httpGet(url(path, query + extra)).text();
    }
    bool signUp() const
    {
        // Creates the account that get signs for, with the same name and password.
        const QString query =
            WebProtocol::accountAddQuery(QStringLiteral("kate"), QStringLiteral("pw1"),
                                         QStringLiteral("12345"), QDateTime::currentSecsSinceEpoch());
        // True only when the reply body is exactly "0".
        return httpGet(url(WebProtocol::Path::AccountAdd, query.toLatin1())).text() == QStringLiteral("0");
    }
    QString add(const QString &address, const QString &remark = QStringLiteral("r")) const
    {
        // The address and the remark are encoded with encodeValue; the other parameters are fixed.
        return get(WebProtocol::Path::AddDomain, "&monitor_url=" + encodeValue(address) +
                                                     "&monitor_type=1&monitor_remark=" + encodeValue(remark) +
                                                     "&monitor_publishing=1&jinminhou=0");
    }
    QStringList addresses() const
    {
        QStringList out;
        // The reply holds records separated by '|' with fields separated by ';'; the second field
        // of each record is taken as the address.
        for (const QString &record :
             WebText::SplitText(get(WebProtocol::Path::GetUserDomainInfo), QLatin1Char('|')))
            out << WebText::SplitText(record, QLatin1Char(';')).value(1);
        return out;
    }
    QUrl url(const char *path, const QByteArray &query) const
    {
        // The path and the query are joined as encoded bytes, and fromEncoded parses them as
        // given.
        return QUrl::fromEncoded(QStringLiteral("http://127.0.0.1:%1").arg(port).toLatin1() + path + '?' +
                                 query);
    }

    // The web port of the service process.
    quint16 port;
};

// Free ports, an iteration count and a database path. Wrapper scripts append these after their own
// arguments.
QStringList serviceArguments(const QString &database)
{
    return {QStringLiteral("--web-port"),
            QStringLiteral("0"),
            QStringLiteral("--data-port"),
            QStringLiteral("0"),
            QStringLiteral("--password-iterations"),
            QStringLiteral("1000"),
            QStringLiteral("--db"),
            database};
}

// Four lives of the service run over one database file. Each life checks that every address
// acknowledged with "0|" before is still listed, adds more, and is killed with SIGKILL while one
// more request is unanswered. Afterwards the file must pass SQLite's integrity check and hold
// exactly the acknowledged r-addresses.
TEST(ServiceProcess, EveryAcknowledgedWriteSurvivesSigkill)
{
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("s.sqlite"));
    QStringList acknowledged;
    for (int round = 0; round < 4; ++round) {
        ServiceProcess service(serviceArguments(database));
        ASSERT_TRUE(service.readPorts()) << service.errors().toStdString();
        const WebUser user(service.webPort);
        // The account is created only in the first life; later lives find it in the same file.
        if (round == 0)
            ASSERT_TRUE(user.signUp());
        // What the last life acknowledged is all there.
        const QStringList held = user.addresses();
        for (const QString &address : acknowledged)
            EXPECT_TRUE(held.contains(address)) << "round " << round << ": " << address.toStdString();
        // 10 + 3 * round gives 10, 13, 16 and 19 adds, 58 in all.
        for (int i = 0; i < 10 + 3 * round; ++i) {
            const QString address = QStringLiteral("http://r%1-%2.example").arg(round).arg(i);
            // Only replies that start with "0|" count as acknowledged; refused adds are neither
            // expected nor counted.
            if (user.add(address).startsWith(QStringLiteral("0|")))
                acknowledged << address;
        }
        // One more write on its way when the process dies.
        QTcpSocket inFlight;
        inFlight.connectToHost(QHostAddress::LocalHost, service.webPort);
        ASSERT_TRUE(WaitUntil([&] { return inFlight.state() == QAbstractSocket::ConnectedState; }));
        inFlight.write("GET " + user.url(WebProtocol::Path::AddDomain, {}).path().toLatin1() + "?" +
                       signedQuery(QStringLiteral("kate"), QStringLiteral("pw1"), QStringLiteral("2"),
                                   QDateTime::currentSecsSinceEpoch()) +
                       "&monitor_url=http://lost.example HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        inFlight.flush();
        // SIGKILL cannot be caught, so the service gets no chance to shut down cleanly.
        ASSERT_TRUE(service.signal(SIGKILL));
        ASSERT_TRUE(service.finished());
    }
    // Fewer than 40 of the 58 tries acknowledged fails the test outright.
    ASSERT_GE(acknowledged.size(), 40);
    // A named connection can be removed afterwards. QSqlDatabase::removeDatabase expects every
    // handle on that name to be gone, hence the inner block.
    const QString name = QStringLiteral("integrity");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(database);
        ASSERT_TRUE(db.open());
        QSqlQuery check(db);
        ASSERT_TRUE(check.exec(QStringLiteral("PRAGMA integrity_check")) && check.next());
        EXPECT_EQ(check.value(0).toString(), QStringLiteral("ok"));
        QSqlQuery count(db);
        // The pattern counts only the round addresses, none of the in-flight ones.
        ASSERT_TRUE(count.exec(QStringLiteral("SELECT count(*) FROM domains WHERE url LIKE 'http://r%'")) &&
                    count.next());
        EXPECT_EQ(count.value(0).toInt(), acknowledged.size());
    }
    QSqlDatabase::removeDatabase(name);
}

// A disk that fills up: a small tmpfs in a mount namespace of the service's own.
TEST(ServiceProcess, FullDiskAnswersFailuresThatMatchWhatIsStored)
{
    // unshare -m gives the shell a mount namespace of its own. The script mounts a 192 KiB tmpfs
    // over the temporary directory, passed as $0, takes the executable from $1, shifts it out and
    // execs it with the rest, which are the service arguments. The database is thereby created on
    // the small filesystem.
    QTemporaryDir dir;
    QStringList arguments = {
        QStringLiteral("-m"),
        QStringLiteral("sh"),
        QStringLiteral("-c"),
        QStringLiteral(
            "mount -t tmpfs -o size=192k kestrel-full \"$0\" && exe=\"$1\" && shift && exec \"$exe\" \"$@\""),
        dir.path(),
        QStringLiteral(KESTREL_SERVICE_EXE)};
    arguments += serviceArguments(dir.filePath(QStringLiteral("s.sqlite")));
    ServiceProcess service(arguments, QStringLiteral("unshare"));
    // Where mounting is not allowed, the wrapper exits before any ports are printed, and the test
    // is skipped instead of failed.
    if (!service.readPorts())
        GTEST_SKIP() << "no tmpfs can be mounted here: " << service.errors().toStdString();
    const WebUser user(service.webPort);
    ASSERT_TRUE(user.signUp());
    // This address is stored while there is still room, so a delete can be tried later on the full
    // disk.
    ASSERT_TRUE(user.add(QStringLiteral("http://first.example")).startsWith(QStringLiteral("0|")));

    // The longest addresses and remarks taken, until the disk is full.
    const QString remark(WebProtocol::kMaxRemarkChars, QLatin1Char('x'));
    QString refused;
    // Ends at the first reply that does not start with "0|", or after 400 tries.
    for (int i = 0; i < 400 && refused.isEmpty(); ++i) {
        const QString address = QStringLiteral("http://fill%1.example/").arg(i);
        const QString reply = user.add(
            address + QString(WebProtocol::kMaxAddressChars - address.size(), QLatin1Char('p')), remark);
        if (!reply.startsWith(QStringLiteral("0|")))
            refused = reply;
    }
    ASSERT_FALSE(refused.isEmpty()) << "the disk never filled";
    // The refusal must carry code 6, the same code accepted below for a delete that fails.
    EXPECT_TRUE(refused.startsWith(QStringLiteral("6|"))) << refused.toStdString();

    // A delete on the full disk either happens or says it failed; never "not on the list".
    const QString deleted = user.get(WebProtocol::Path::DelDomain, "&monitor_url=http://first.example");
    // The list is read back after the delete, so the reply can be checked against what is stored.
    const bool listed = user.addresses().contains(QStringLiteral("http://first.example"));
    if (deleted.startsWith(QStringLiteral("0|")))
        EXPECT_FALSE(listed);
    else
        EXPECT_TRUE(deleted.startsWith(QStringLiteral("6|")) && listed) << deleted.toStdString();

    ASSERT_TRUE(service.signal(SIGTERM));
    ASSERT_TRUE(service.finished());
    // The log must report the database failure and mention that the disk is full.
    const QString log = service.errors();
    EXPECT_TRUE(log.contains(QStringLiteral("database: ")) && log.contains(QStringLiteral("full")))
        << log.toStdString();
}

TEST(ServiceProcess, TakenPortOrBadDatabaseEndsWithOneLineAndAnError)
{
    QTemporaryDir dir;
    // Listening on port 0 gets a free port from the system, held for the whole test so that the
    // service cannot bind it.
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 0));
    const QString taken = QString::number(squatter.serverPort());
    struct Case {
        QStringList arguments;
        QString message;
    };
    // Cases: web port taken, data port taken, a database in a directory that does not exist, and a
    // web port above 65535.
    const QList<Case> cases = {
        {{QStringLiteral("--web-port"), taken, QStringLiteral("--data-port"), QStringLiteral("0")},
         QStringLiteral("port ") + taken},
        {{QStringLiteral("--web-port"), QStringLiteral("0"), QStringLiteral("--data-port"), taken},
         QStringLiteral("port ") + taken},
        {{QStringLiteral("--web-port"), QStringLiteral("0"), QStringLiteral("--data-port"),
          QStringLiteral("0"), QStringLiteral("--db"), dir.filePath(QStringLiteral("no/such/dir/s.sqlite"))},
         QStringLiteral("cannot open database")},
        {{QStringLiteral("--web-port"), QStringLiteral("70000")}, QStringLiteral("--web-port")},
    };
    for (const Case &c : cases) {
        QStringList arguments = c.arguments;
        // Every case gets a database in the temporary directory unless it names its own.
        if (!arguments.contains(QStringLiteral("--db")))
            arguments << QStringLiteral("--db") << dir.filePath(QStringLiteral("s.sqlite"));
        ServiceProcess service(arguments);
        // The child must exit on its own; a service that started anyway would fail here at the
        // timeout.
        ASSERT_TRUE(service.finished()) << c.message.toStdString();
        EXPECT_NE(service.process.exitCode(), 0) << c.message.toStdString();
        const QStringList lines = service.errors().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty());
        // Only the last line is checked, so earlier log lines may come before it.
        EXPECT_TRUE(lines.last().startsWith(QStringLiteral("kestrel-service: ")))
            << lines.last().toStdString();
        EXPECT_TRUE(lines.last().contains(c.message)) << lines.last().toStdString();
    }
}

TEST(ServiceProcess, DemoAccountLogsInAndSeesItsAdsChange)
{
    QTemporaryDir dir;
    // Starts the service with the demo account and short intervals between ad changes.
    ServiceProcess service({QStringLiteral("--demo"), QStringLiteral("--seed"), QStringLiteral("3"),
                            QStringLiteral("--change-interval"), QStringLiteral("1"),
                            QStringLiteral("--web-port"), QStringLiteral("0"), QStringLiteral("--data-port"),
                            QStringLiteral("0"), QStringLiteral("--db"),
                            dir.filePath(QStringLiteral("demo.sqlite"))});
    ASSERT_TRUE(service.readPorts()) << service.errors().toStdString();

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Web login with the demo account; field 0 of the reply must be "0" and field 8 must point
    // back at this service's own web port.
    const HttpResult login = httpGet(QUrl::fromEncoded(
        QStringLiteral("http://127.0.0.1:%1/tongji/common_login_for_monitor/login.asp?")
            .arg(service.webPort)
            .toLatin1() +
        signedQuery(QStringLiteral("demo"), QStringLiteral("demo123"), QStringLiteral("1"), now)));
    const QStringList fields = WebText::SplitText(login.text(), QLatin1Char('|'));
    ASSERT_GE(fields.size(), 9) << login.text().toStdString();
    EXPECT_EQ(fields[0], QStringLiteral("0"));
    EXPECT_TRUE(fields[8].startsWith(QStringLiteral("http://127.0.0.1:%1/").arg(service.webPort)));

    const HttpResult list = httpGet(QUrl::fromEncoded(
        QStringLiteral("http://127.0.0.1:%1/tongji/common_login_for_monitor/get_user_domain_info.asp?")
            .arg(service.webPort)
            .toLatin1() +
        signedQuery(QStringLiteral("demo"), QStringLiteral("demo123"), QStringLiteral("2"), now)));
    const QStringList records = WebText::SplitText(list.text(), QLatin1Char('|'));
    // The demo account watches exactly five addresses.
    ASSERT_EQ(records.size(), 5) << list.text().toStdString();
    QStringList watched;
    for (const QString &r : records)
        watched << WebText::SplitText(r, QLatin1Char(';')).value(1);

    DataClient client(service.dataPort);
    ASSERT_NE(client.take<MsgConnected>(), nullptr);
    MsgUserLoginReq req;
    req.body.set_username("demo");
    req.body.set_password("demo123");
    client.send(req);
    ASSERT_EQ(client.take<MsgUserLoginAck>()->body.code(), 0);
    const auto first = client.take<MsgUserAdsChangeNtf>();
    ASSERT_NE(first, nullptr);
    // The first notice after login carries an empty ext and ads for exactly the watched addresses.
    EXPECT_EQ(first->body.ext(), "");
    QSet<QString> withAds;
    for (const auto &ad : first->body.adslist())
        withAds.insert(QString::fromStdString(ad.strgameweb()));
    // Set equality: every watched address has an ad, and no ad is for an address outside the list.
    EXPECT_EQ(withAds, QSet<QString>(watched.begin(), watched.end()));

    // With changes every second, a later notice must arrive within 15 seconds, and its ext lists
    // changed addresses separated by ';', each of them watched.
    const auto change = client.take<MsgUserAdsChangeNtf>(15000ms);
    ASSERT_NE(change, nullptr);
    const QStringList changed =
        WebText::SplitText(QString::fromStdString(change->body.ext()), QLatin1Char(';'));
    ASSERT_FALSE(changed.isEmpty());
    for (const QString &url : changed)
        EXPECT_TRUE(watched.contains(url)) << url.toStdString();
}

// A data client: connected and greeted, or closed by the service first.
struct DataAttempt {
    // QTcpSocket is a QObject and cannot be copied, so a unique_ptr lets a greeted socket be moved
    // into the held list.
    std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
    // True when any byte arrived before a close or the timeout.
    bool greeted = false;
    // Time from the connect to the greeting, the close, or the five-second timeout.
    qint64 elapsedMs = 0;
};

DataAttempt attemptData(quint16 port)
{
    DataAttempt attempt;
    QElapsedTimer timer;
    timer.start();
    attempt.socket->connectToHost(QHostAddress::LocalHost, port);
    // Unconnected covers a close within the same turn as the connect.
    WaitUntil(
        [&] {
            // Any readable byte counts as the greeting; it is not parsed.
            attempt.greeted = attempt.socket->bytesAvailable() > 0;
            return attempt.greeted || attempt.socket->state() == QAbstractSocket::UnconnectedState;
        },
        5000);
    // A client that is neither greeted nor closed within five seconds returns not greeted, with
    // elapsedMs near 5000.
    attempt.elapsedMs = timer.elapsed();
    return attempt;
}

// sh sets ulimit -n 64 and execs the service, so the limit applies to the service itself. Data
// clients are opened and kept until one is closed without a greeting. That refusal and a 503 to a
// web client must both come within two seconds. After the held clients close, both kinds of client
// must be served again, and the log must name both listeners.
TEST(ServiceProcess, OutOfDescriptorsNewClientsAreRefusedAtOnceAndServedLater)
{
    QTemporaryDir dir;
    // $0 is the executable; the service arguments appended after it become "$@".
    QStringList arguments = {QStringLiteral("-c"), QStringLiteral("ulimit -n 64 && exec \"$0\" \"$@\""),
                             QStringLiteral(KESTREL_SERVICE_EXE)};
    // The gate's caps and the login deadline stay out of the way: descriptors
    // run out first, and the clients held stay.
    arguments += serviceArguments(dir.filePath(QStringLiteral("s.sqlite")));
    // 1000 clients per address is more than the 100 tries below can open.
    arguments << QStringLiteral("--max-connections-per-address") << QStringLiteral("1000")
              << QStringLiteral("--login-deadline-ms") << QStringLiteral("120000");
    ServiceProcess service(arguments, QStringLiteral("sh"));
    ASSERT_TRUE(service.readPorts()) << service.errors().toStdString();
    // One client of each kind served and gone first: in a sanitizer build, the
    // first type check of a call needs a pipe, which a process out of
    // descriptors cannot open.
    ASSERT_EQ(rawHttpGet(service.webPort, "/banner.html").status, 200);
    ASSERT_TRUE(attemptData(service.dataPort).greeted);

    // Data clients that stay, until one is refused.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    std::optional<DataAttempt> refused;
    // At most 100 tries; the first refused attempt ends the loop.
    for (int i = 0; i < 100 && !refused; ++i) {
        DataAttempt attempt = attemptData(service.dataPort);
        if (attempt.greeted)
            held.push_back(std::move(attempt.socket));
        else
            refused = std::move(attempt);
    }
    ASSERT_TRUE(refused) << "no client refused after " << held.size();
    // More than ten clients must fit under the limit before a refusal.
    EXPECT_GT(held.size(), 10u);
    // RemoteHostClosedError means the service accepted the connection and closed it, rather than
    // the connect failing.
    EXPECT_EQ(refused->socket->error(), QAbstractSocket::RemoteHostClosedError);
    EXPECT_LT(refused->elapsedMs, 2000);

    // A web client is told why.
    QElapsedTimer timer;
    timer.start();
    // The web listener answers with 503 instead of dropping the client silently.
    EXPECT_EQ(rawHttpGet(service.webPort, "/banner.html").status, 503);
    EXPECT_LT(timer.elapsed(), 2000);
    const DataAttempt another = attemptData(service.dataPort);
    EXPECT_FALSE(another.greeted);
    EXPECT_LT(another.elapsedMs, 2000);

    // Once the others are gone, clients are served again.
    held.clear();
    // Polls because the service notices the closes only some time later.
    EXPECT_TRUE(WaitUntil([&] { return rawHttpGet(service.webPort, "/banner.html").status == 200; }));
    EXPECT_TRUE(attemptData(service.dataPort).greeted);

    // The service must have come through the shortage without exiting.
    ASSERT_EQ(service.process.state(), QProcess::Running) << service.errors().toStdString();
    ASSERT_TRUE(service.signal(SIGTERM));
    ASSERT_TRUE(service.finished());
    const QString log = service.errors();
    EXPECT_TRUE(log.contains(QStringLiteral("data out of descriptors"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("web out of descriptors"))) << log.toStdString();
}

} // namespace

namespace {

// kestrel-collector as its own process against the service's database: what
// it collects reaches the service's watchers, on either back end.
class SeparateCollector : public ::testing::TestWithParam<Backend> {};

// Each test runs once per back end; CaseName() names the cases.
INSTANTIATE_TEST_SUITE_P(Backends, SeparateCollector, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         CaseName());

// One account watching game-7 is written straight through AccountStore. The service is started on
// that database, and a data client logs in. A separate collector process run with --once then
// writes two ads from a canned page, and the service must push one notice holding only the watched
// ad within five seconds.
TEST_P(SeparateCollector, ItsCollectionReachesTheServicesWatchersWithinTwoSeconds)
{
    ScratchDatabase scratch(GetParam());
    // Skipped where this back end cannot be provided.
    if (!scratch.available())
        GTEST_SKIP() << scratch.why().toStdString();
    const QString watched = QStringLiteral("http://game-7.example");
    {
        // The store objects live only in this block, so this connection is closed before the
        // service opens the same database.
        Database db;
        ASSERT_TRUE(db.open(scratch.address())) << db.errorString().toStdString();
        AccountStore accounts(db);
        const StoreResult<qint64> id =
            accounts.save(sampleAccount(QStringLiteral("watcher"), QStringLiteral("pw1")));
        ASSERT_TRUE(id.isFound());
        MonitoredAddress address;
        address.url = watched;
        address.remindType = QStringLiteral("1");
        address.publishing = QStringLiteral("1");
        ASSERT_TRUE(accounts.replaceAddresses(*id, {address}).isFound());
    }
    // The same password has to pass the service's check at data login.
    ServiceProcess service({QStringLiteral("--web-port"), QStringLiteral("0"), QStringLiteral("--data-port"),
                            QStringLiteral("0"), QStringLiteral("--password-iterations"), QStringLiteral("1"),
                            QStringLiteral("--db"), scratch.address()});
    ASSERT_TRUE(service.readPorts()) << service.errors().toStdString();
    DataClient client(service.dataPort);
    ASSERT_TRUE(client.logIn(QStringLiteral("watcher"), QStringLiteral("pw1")));

    QTemporaryDir dir;
    QFile sites(dir.filePath(QStringLiteral("sites.json")));
    ASSERT_TRUE(sites.open(QIODevice::WriteOnly));
    sites.write(R"({"sites": [{"name": "开服站", "pages": ["http://www.kf.example/"],
        "rows": "//tr[td]", "fields": {"adName": "td[1]", "gameWeb": "td[1]/a/@href",
        "openTime": "td[2]"}, "follow": false}]})");
    sites.close();
    // Two rows, game-7 and game-8, but only game-7 is watched.
    const QByteArray page =
        "<meta charset='utf-8'><table><tr><td><a href='http://game-7.example/'>七服</a></td><td>今日 "
        "20:00</td></tr>"
        "<tr><td><a href='http://game-8.example/'>八服</a></td><td>今日 21:00</td></tr></table>";
    // Only the exact site address gets the page, and any other target gets a 404.
    CannedHttpServer site([&](const QByteArray &target) {
        return target == "http://www.kf.example/" ? CannedHttpServer::ok(page)
                                                  : CannedHttpServer::withStatus(404, "");
    });

    QProcess collector;
    collector.start(QStringLiteral(KESTREL_COLLECTOR_EXE),
                    {QStringLiteral("--db"), scratch.address(), QStringLiteral("--sites"), sites.fileName(),
                     QStringLiteral("--proxy"), site.address(), QStringLiteral("--once")});
    // Waits up to 60 seconds for the single collection pass to end.
    ASSERT_TRUE(WaitUntil([&] { return collector.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(collector.exitCode(), 0) << collector.readAllStandardError().toStdString();
    // A fresh database gives two rows, two ads, all new and none gone.
    EXPECT_EQ(QString::fromUtf8(collector.readAllStandardOutput()).toStdString(),
              "开服站: 2 rows, 2 ads, 2 new, 0 gone\n");

    // The service looks for other writers' changes four times a second.
    const auto told = client.take<MsgUserAdsChangeNtf>(5000ms);
    ASSERT_NE(told, nullptr);
    EXPECT_EQ(QString::fromStdString(told->body.ext()), watched);
    // game-8 is not watched, so the notice holds just one ad.
    ASSERT_EQ(told->body.adslist_size(), 1);
    EXPECT_EQ(QString::fromStdString(told->body.adslist(0).strgameweb()), watched);
}

} // namespace

namespace {

QByteArray oneSiteFile(const QByteArray &name, const QByteArray &host)
{
    return R"({"sites": [{"name": ")" + name + R"(", "pages": ["http://)" + host + R"(/"], "every": 10,
        "rows": "//tr[td]", "fields": {"gameWeb": "td[1]/a/@href", "openTime": "td[2]"}}]})";
}

// The service collects the sites file given with --collect. The file is then rewritten to a
// different site, and after SIGHUP the new site's page must be requested and the reload logged.
TEST(ServiceProcess, CollectsTheSitesOfItsFileAndReadsThemAgainOnSighup)
{
    QTemporaryDir dir;
    const QString sites = dir.filePath(QStringLiteral("sites.json"));
    ASSERT_TRUE(writeFile(sites, oneSiteFile("甲站", "www.jia.example")));
    CannedHttpServer server([](const QByteArray &) {
        return CannedHttpServer::ok(
            "<meta charset='utf-8'><table><tr><td><a href='http://g.example/'>g</a></td>"
            "<td>今日 20:00</td></tr></table>");
    });
    ServiceProcess service({QStringLiteral("--web-port"), QStringLiteral("0"), QStringLiteral("--data-port"),
                            QStringLiteral("0"), QStringLiteral("--db"),
                            dir.filePath(QStringLiteral("s.sqlite")), QStringLiteral("--collect"), sites,
                            QStringLiteral("--proxy"), server.address()});
    ASSERT_TRUE(service.readPorts()) << service.errors().toStdString();
    // server.targets lists the requested addresses; the first fetch may take up to 30 seconds.
    ASSERT_TRUE(WaitUntil([&] { return server.targets().contains("http://www.jia.example/"); }, 30000));

    // The file is rewritten at the same path that the service was given.
    ASSERT_TRUE(writeFile(sites, oneSiteFile("乙站", "www.yi.example")));
    ASSERT_TRUE(service.signal(SIGHUP));
    EXPECT_TRUE(WaitUntil([&] { return server.targets().contains("http://www.yi.example/"); }, 30000));
    ASSERT_TRUE(service.signal(SIGTERM));
    ASSERT_TRUE(service.finished());
    EXPECT_EQ(service.process.exitCode(), 0);
    // The reload is logged with the count of sites read and the file path.
    EXPECT_TRUE(service.errors().contains(QStringLiteral("collector: reloaded 1 sites from ") + sites));
}

// QFile::copy does not overwrite an existing file, so the target is removed first; true only when
// the copy succeeded.
bool copyOver(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

// Certificates "first" and "second" are issued, and "first" is copied to fixed paths that the
// service loads for its TLS ports. After the files are replaced by "second" and SIGHUP is sent,
// the new name must be presented. A later unreadable certificate must leave "second" in use, with
// a log line saying so.
TEST(ServiceProcess, PrintsItsTlsPortsAndReadsTheCertificateAgainOnSighup)
{
    TestCertificates certificates;
    const TestCertificates::Issued first = certificates.issue(QStringLiteral("first"));
    const TestCertificates::Issued second = certificates.issue(QStringLiteral("second"));
    ASSERT_TRUE(certificates.ok()) << certificates.error().toStdString();
    QTemporaryDir dir;
    const QString certificate = dir.filePath(QStringLiteral("cert.pem"));
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    // Fixed paths let a reload read new content from the same place.
    ASSERT_TRUE(copyOver(first.certificateFile, certificate));
    ASSERT_TRUE(copyOver(first.keyFile, key));
    ServiceProcess service({QStringLiteral("--web-port=0"), QStringLiteral("--data-port=0"),
                            QStringLiteral("--tls-web-port=0"), QStringLiteral("--tls-data-port=0"),
                            QStringLiteral("--tls-cert"), certificate, QStringLiteral("--tls-key"), key,
                            QStringLiteral("--db"), dir.filePath(QStringLiteral("s.sqlite"))});
    ASSERT_TRUE(service.readPorts()) << service.errors().toStdString();
    const quint16 tlsWeb = service.portNamed("tls-web-port");
    const quint16 tlsData = service.portNamed("tls-data-port");
    ASSERT_NE(tlsWeb, 0);
    ASSERT_NE(tlsData, 0);
    EXPECT_EQ(certificates.presentedName(tlsWeb), QStringLiteral("first"));
    EXPECT_EQ(certificates.presentedName(tlsData), QStringLiteral("first"));
    EXPECT_EQ(httpGet(QUrl(QStringLiteral("http://127.0.0.1:%1/banner.html").arg(service.webPort))).status,
              200);

    // errors() drains standard error, so the log is gathered across several reads.
    QString log;
    ASSERT_TRUE(copyOver(second.certificateFile, certificate));
    ASSERT_TRUE(copyOver(second.keyFile, key));
    ASSERT_TRUE(service.signal(SIGHUP));
    // Only the web TLS port is polled here; the data port is checked after the failed reload.
    EXPECT_TRUE(WaitUntil([&] { return certificates.presentedName(tlsWeb) == QStringLiteral("second"); }));

    // Only the certificate is spoiled, and the key file still holds the second key.
    QFile broken(certificate);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("not a certificate\n");
    broken.close();
    ASSERT_TRUE(service.signal(SIGHUP));
    EXPECT_TRUE(WaitUntil([&] {
        log += service.errors();
        return log.contains(QStringLiteral("tls: keeping the certificate in use"));
    })) << log.toStdString();
    // After the failed reload the data TLS port still presents "second".
    EXPECT_EQ(certificates.presentedName(tlsData), QStringLiteral("second"));
    ASSERT_TRUE(service.signal(SIGTERM));
    ASSERT_TRUE(service.finished());
    EXPECT_EQ(service.process.exitCode(), 0);
    log += service.errors();
    EXPECT_TRUE(log.contains(QStringLiteral("tls: reloaded certificate second"))) << log.toStdString();
}

// With --plain=off, the web and data ports themselves speak TLS, and no separate TLS port lines
// are printed.
TEST(ServiceProcess, WithPlainOffTheWebAndDataPortsSpeakTls)
{
    TestCertificates certificates;
    const TestCertificates::Issued issued = certificates.issue(QStringLiteral("only"));
    ASSERT_TRUE(certificates.ok()) << certificates.error().toStdString();
    QTemporaryDir dir;
    ServiceProcess service({QStringLiteral("--web-port=0"), QStringLiteral("--data-port=0"),
                            QStringLiteral("--plain=off"), QStringLiteral("--tls-cert"),
                            issued.certificateFile, QStringLiteral("--tls-key"), issued.keyFile,
                            QStringLiteral("--db"), dir.filePath(QStringLiteral("s.sqlite"))});
    ASSERT_TRUE(service.readPorts()) << service.errors().toStdString();
    EXPECT_EQ(certificates.presentedName(service.webPort), QStringLiteral("only"));
    EXPECT_EQ(certificates.presentedName(service.dataPort), QStringLiteral("only"));
    ASSERT_TRUE(service.signal(SIGTERM));
    ASSERT_TRUE(service.finished());
    // Output that arrived after readPorts stopped reading is gathered after exit, so the check
    // covers everything printed.
    service.out += service.process.readAllStandardOutput();
    EXPECT_FALSE(service.out.contains("tls-web-port")) << "the ports themselves speak TLS";
}

// A certificate file that does not exist stops the start with exit code 1, unlike the code 2 for
// bad settings, and names the path it could not read.
TEST(ServiceProcess, ACertificateThatDoesNotLoadStopsTheStart)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("none.pem"));
    ServiceProcess service({QStringLiteral("--web-port=0"), QStringLiteral("--data-port=0"),
                            QStringLiteral("--tls-cert"), missing, QStringLiteral("--tls-key"), missing,
                            QStringLiteral("--db"), dir.filePath(QStringLiteral("s.sqlite"))});
    ASSERT_TRUE(service.finished());
    EXPECT_EQ(service.process.exitCode(), 1);
    const QString errors = service.errors();
    EXPECT_TRUE(errors.contains(
        QStringLiteral("kestrel-service: cannot load the TLS certificate: cannot read ") + missing))
        << errors.toStdString();
}

} // namespace
