// kestrel-collector running until stopped, as systemd runs it: a settings
// file, SIGHUP to read the sites again, SIGTERM to stop; and several of them
// sharing the sites of one PostgreSQL database.
#include "tests/support/CannedHttpServer.h"
#include "tests/support/ScratchDatabase.h"
#include "tests/support/WaitUntil.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>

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
const QByteArray kLanyuePage = "http://www.lanyue.example/new/";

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

// A third site of the same kind of page as the first.
const QByteArray kLanyue = R"({"name": "蓝月开服", "pages": ["http://www.lanyue.example/new/"], "every": 10,
  "follow": false, "rows": "//div[@class='item']",
  "fields": {"adName": "span[@class='name']", "gameWeb": "a[@class='web']/@href", "ip": "span[@class='ip']",
             "openTime": "span[@class='time']", "otherInfo": "span[@class='note']"}})";

// Milliseconds of a steady clock.
qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The three sites' pages, through a proxy of one collector's, with the time
// each request came.
class SiteProxy {
public:
    SiteProxy()
        : server([this](const QByteArray &target) {
              {
                  std::lock_guard guard(mutex);
                  arrivals[target].append(steadyMs());
              }
              if (target == kZhaofuPage || target == kLanyuePage)
                  return page(QStringLiteral("utf8_divs.html"));
              if (target == kXinghePage)
                  return page(QStringLiteral("gbk_table.html"));
              return CannedHttpServer::withStatus(404, "no such page");
          })
    {
    }
    QList<qint64> arrivalsOf(const QByteArray &url) const
    {
        std::lock_guard guard(mutex);
        const auto found = arrivals.find(url);
        return found == arrivals.end() ? QList<qint64>() : found->second;
    }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.port()); }

private:
    mutable std::mutex mutex;
    std::map<QByteArray, QList<qint64>> arrivals;
    CannedHttpServer server;
};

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

// Two collectors on one PostgreSQL database, each through a proxy of its
// own: a site is collected by one of them at a time, and when one is killed
// the other collects its sites at its first try after their claims ran out
// (a little over an interval after the killed one's last collection of
// each, two intervals after the start of one it was killed in).
TEST_F(CollectorRunTest, TwoCollectorsShareTheSitesAndOneTakesOverThoseOfAKilledOne)
{
    ScratchDatabase scratch{Backend::Postgres};
    if (!scratch.available())
        GTEST_SKIP() << scratch.why().toStdString();
    const QList<QByteArray> pages = {kZhaofuPage, kXinghePage, kLanyuePage};
    const QStringList names = {QStringLiteral("找服网"), QStringLiteral("星河开服网"),
                               QStringLiteral("蓝月开服")};
    constexpr qint64 kEveryMs = 10000;
    ASSERT_TRUE(
        writeFile(path("sites.json"), "{\"sites\": [" + kZhaofu + ", " + kXinghe + ", " + kLanyue + "]}"));
    SiteProxy first;
    SiteProxy second;
    const auto collect = [&](const SiteProxy &proxy) {
        return QStringList{QStringLiteral("--sites"), path("sites.json")} +
               QStringList{QStringLiteral("--db"), scratch.address()} +
               QStringList{QStringLiteral("--proxy"), proxy.address()};
    };
    const auto allAfter = [&](const SiteProxy &proxy, qint64 from) {
        return std::all_of(pages.begin(), pages.end(), [&](const QByteArray &url) {
            const QList<qint64> times = proxy.arrivalsOf(url);
            return !times.isEmpty() && times.last() > from;
        });
    };

    // The first has every site before the second starts.
    CollectorProcess a(collect(first));
    ASSERT_TRUE(a.logs(QStringLiteral("collector: 3 sites from"))) << a.log.toStdString();
    const QRegularExpressionMatch named =
        QRegularExpression(QStringLiteral("collector: 3 sites from .* as (\\S+)\n")).match(a.readLog());
    ASSERT_TRUE(named.hasMatch()) << a.log.toStdString();
    const QString aHolder = named.captured(1);
    ASSERT_TRUE(WaitUntil([&] { return allAfter(first, 0); }, 30000)) << a.readLog().toStdString();
    CollectorProcess b(collect(second));
    ASSERT_TRUE(b.logs(QStringLiteral("collector: 3 sites from"))) << b.log.toStdString();
    const qint64 bStarted = steadyMs();

    // Each site had its turn with the second running (whose first tries are
    // within an interval of its start). The first keeps what it collects
    // (unless its timers run late by more than the claims allow for).
    ASSERT_TRUE(WaitUntil(
        [&] {
            return std::all_of(pages.begin(), pages.end(), [&](const QByteArray &url) {
                QList<qint64> all = first.arrivalsOf(url) + second.arrivalsOf(url);
                return std::any_of(all.begin(), all.end(),
                                   [&](qint64 t) { return t > bStarted + kEveryMs + 1000; });
            });
        },
        40000))
        << a.readLog().toStdString();

    ASSERT_TRUE(a.signal(SIGKILL));
    const qint64 killed = steadyMs();
    ASSERT_TRUE(a.finished());
    QStringList aHad; // the sites it collected last
    for (int i = 0; i < pages.size(); ++i) {
        const QList<qint64> mine = first.arrivalsOf(pages[i]);
        const QList<qint64> others = second.arrivalsOf(pages[i]);
        if (others.isEmpty() || mine.last() > others.last())
            aHad.append(names[i]);
    }
    std::printf("  the killed collector had %lld of %lld sites\n", static_cast<long long>(aHad.size()),
                static_cast<long long>(pages.size()));
    EXPECT_TRUE(WaitUntil([&] { return allAfter(second, killed); }, 90000))
        << "the sites of the killed collector were not taken over\n"
        << b.readLog().toStdString();
    qint64 slowest = 0;
    for (int i = 0; i < pages.size(); ++i) {
        const QList<qint64> taken = second.arrivalsOf(pages[i]);
        const auto after = std::find_if(taken.begin(), taken.end(), [&](qint64 t) { return t > killed; });
        if (!aHad.contains(names[i]) || after == taken.end())
            continue;
        slowest = std::max(slowest, *after - killed);
        std::printf("  %s taken over %.1f s after the kill\n", qPrintable(names[i]),
                    (*after - killed) / 1000.0);
    }
    std::printf("  every site taken over within %.1f s (interval 10 s)\n", slowest / 1000.0);

    // Never collected twice within an interval (a timer may run a little
    // early) by either.
    for (const QByteArray &url : pages) {
        QList<qint64> all = first.arrivalsOf(url) + second.arrivalsOf(url);
        std::sort(all.begin(), all.end());
        for (qsizetype k = 1; k < all.size(); ++k)
            EXPECT_GE(all[k] - all[k - 1], kEveryMs * 9 / 10) << url.toStdString();
    }
    for (const QString &name : aHad)
        EXPECT_TRUE(b.logs(QStringLiteral("collector: %1: taken over from %2").arg(name, aHolder), 0, 5000))
            << b.log.toStdString();
    EXPECT_TRUE(b.signal(SIGTERM));
    EXPECT_TRUE(b.finished());
    EXPECT_EQ(b.process.exitCode(), 0);
    EXPECT_FALSE(b.readLog().contains(QStringLiteral("failed"))) << b.log.toStdString();
}

} // namespace
