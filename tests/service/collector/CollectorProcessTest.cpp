// kestrel-collector running until stopped, as systemd runs it: a settings
// file, SIGHUP to read the sites again, SIGTERM to stop.
#include "tests/support/CannedHttpServer.h"
#include "tests/support/WaitUntil.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(KESTREL_COLLECTOR_PAGES "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

CannedHttpServer::Reply page(const QString &name)
{
    const QByteArray body = fixture(name);
    return {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                QByteArray::number(body.size()) + "\r\n\r\n" + body,
            false, false};
}

const QByteArray kZhaofuPage = "http://www.zhaofu.example/new/";
const QByteArray kXinghePage = "http://www.xinghe.example/";

// Two sites of the fixture pages, read every 10 s (the shortest interval),
// their game addresses not followed.
const QByteArray kZhaofu = R"({"name": "找服网", "pages": ["http://www.zhaofu.example/new/"], "every": 10,
  "follow": false, "rows": "//div[@class='item']",
  "fields": {"adName": "span[@class='name']", "gameWeb": "a[@class='web']/@href", "ip": "span[@class='ip']",
             "openTime": "span[@class='time']", "otherInfo": "span[@class='note']"}})";
const QByteArray kXinghe = R"({"name": "星河开服网", "pages": ["http://www.xinghe.example/"], "every": 10,
  "follow": false, "rows": "//table[@id='kf']//tr[td]",
  "fields": {"adName": "td[1]", "gameWeb": "td[1]//a/@href", "ip": "td[2]", "openTime": "td[3]",
             "otherInfo": "td[4]"}})";

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The built kestrel-collector as a child process, its log read as it comes.
class CollectorProcess {
public:
    explicit CollectorProcess(const QStringList &arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("http_proxy"));
        environment.remove(QStringLiteral("JOURNAL_STREAM"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(KESTREL_COLLECTOR_EXE), arguments);
    }
    ~CollectorProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // Waits for a log line holding the text (after `from` characters of the log).
    bool logs(const QString &text, qsizetype from = 0, int timeoutMs = 30000)
    {
        return WaitUntil(
                   [&] {
                       readLog();
                       return log.indexOf(text, from) >= 0 || process.state() == QProcess::NotRunning;
                   },
                   timeoutMs) &&
               log.indexOf(text, from) >= 0;
    }
    const QString &readLog()
    {
        log += QString::fromUtf8(process.readAllStandardError());
        return log;
    }
    // False when it is not running: a pid of 0 would signal this whole group.
    bool signal(int number)
    {
        const qint64 pid = process.processId();
        return process.state() == QProcess::Running && pid > 0 && ::kill(pid_t(pid), number) == 0;
    }
    bool finished(int timeoutMs = 20000)
    {
        return WaitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    }

    QProcess process;
    QString log;
};

class CollectorRunTest : public testing::Test {
protected:
    QString path(const char *name) const { return dir.filePath(QLatin1String(name)); }
    static QString proxyOf(const CannedHttpServer &server)
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(server.port());
    }

    QTemporaryDir dir;
};

TEST_F(CollectorRunTest, ASettingsFileRunsItAndSigtermStopsItWithAFetchUnderway)
{
    // The page never comes: SIGTERM finds the collection underway.
    CannedHttpServer server([](const QByteArray &) { return CannedHttpServer::silent(); });
    ASSERT_TRUE(writeFile(path("sites.json"), "{\"sites\": [" + kZhaofu + "]}"));
    ASSERT_TRUE(writeFile(path("collector.conf"), "# as the package installs it\n[collector]\nsites = " +
                                                      path("sites.json").toUtf8() +
                                                      "\ndb = " + path("ads.sqlite").toUtf8() + "\n"));
    CollectorProcess collector(
        {QStringLiteral("--config"), path("collector.conf"), QStringLiteral("--proxy"), proxyOf(server)});
    ASSERT_TRUE(collector.logs(QStringLiteral("collector: 1 sites from"))) << collector.log.toStdString();
    ASSERT_TRUE(WaitUntil([&] { return server.targets().contains(kZhaofuPage); }, 30000));

    ASSERT_TRUE(collector.signal(SIGTERM));
    ASSERT_TRUE(collector.finished()) << "still running after SIGTERM";
    EXPECT_EQ(collector.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(collector.process.exitCode(), 0) << collector.readLog().toStdString();
    const QStringList lines = collector.readLog().split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.constLast().endsWith(QStringLiteral("collector: stopping")))
        << collector.log.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"))
                    .match(lines.constLast())
                    .hasMatch())
        << "stamped away from the journal";
}

TEST_F(CollectorRunTest, SighupReadsTheSitesAgainAndABrokenFileKeepsThoseItHas)
{
    CannedHttpServer server([](const QByteArray &target) {
        if (target == kZhaofuPage)
            return page(QStringLiteral("utf8_divs.html"));
        if (target == kXinghePage)
            return page(QStringLiteral("gbk_table.html"));
        return CannedHttpServer::withStatus(404, "no such page");
    });
    const QString sites = path("sites.json");
    ASSERT_TRUE(writeFile(sites, "{\"sites\": [" + kZhaofu + "]}"));
    CollectorProcess collector({QStringLiteral("--sites"), sites, QStringLiteral("--db"), path("ads.sqlite"),
                                QStringLiteral("--proxy"), proxyOf(server)});
    ASSERT_TRUE(collector.logs(QStringLiteral("collector: 1 sites from"))) << collector.log.toStdString();
    ASSERT_TRUE(WaitUntil([&] { return server.targets().contains(kZhaofuPage); }, 30000));
    EXPECT_FALSE(server.targets().contains(kXinghePage));

    // A new site first in the file is read at once.
    ASSERT_TRUE(writeFile(sites, "{\"sites\": [" + kXinghe + ", " + kZhaofu + "]}"));
    qsizetype logSoFar = collector.readLog().size();
    ASSERT_TRUE(collector.signal(SIGHUP));
    EXPECT_TRUE(collector.logs(QStringLiteral("collector: reloaded 2 sites from ") + sites, logSoFar))
        << collector.log.toStdString();
    EXPECT_TRUE(WaitUntil([&] { return server.targets().contains(kXinghePage); }, 30000))
        << "the new site is fetched";

    // A site without its reading of the rows: the whole file is refused.
    ASSERT_TRUE(writeFile(sites, R"({"sites": [{"name": "新站", "pages": ["http://new.example/"]}]})"));
    logSoFar = collector.readLog().size();
    ASSERT_TRUE(collector.signal(SIGHUP));
    ASSERT_TRUE(collector.logs(QStringLiteral("collector: reload of ") + sites + QStringLiteral(" refused: "),
                               logSoFar))
        << collector.log.toStdString();
    EXPECT_TRUE(collector.logs(QStringLiteral("; keeping 2 sites"), logSoFar)) << collector.log.toStdString();
    // Both sites are read again at their interval; the refused one never.
    const qsizetype xinghe = server.targets().count(kXinghePage);
    const qsizetype zhaofu = server.targets().count(kZhaofuPage);
    EXPECT_TRUE(WaitUntil(
        [&] {
            const QList<QByteArray> targets = server.targets();
            return targets.count(kXinghePage) > xinghe && targets.count(kZhaofuPage) > zhaofu;
        },
        40000))
        << "the sites it had are still collected";
    EXPECT_FALSE(server.targets().contains("http://new.example/"));
    EXPECT_TRUE(collector.signal(SIGTERM));
    EXPECT_TRUE(collector.finished());
    EXPECT_EQ(collector.process.exitCode(), 0);
    EXPECT_FALSE(collector.readLog().contains(QStringLiteral("failed"))) << collector.log.toStdString();
}

} // namespace
