// The collector at scale: 1,000 publishing sites of 200 rows each (200,000
// ads a round; --sites and --rows change it), served from loopback by a page
// server on its own thread that stands in as the proxy in front of them. In
// one run:
//  - the baseline: one round of fetching every page and nothing else;
//  - rounds of collecting every site into an SQLite file (a fiftieth of the
//    rows change between rounds): each round's time against the sites'
//    60 s interval (it keeps up when it ends well within it), the CPU it took
//    on this process's own threads (the page server's left out) as a share
//    of one core over the interval (target under 20 %), and resident memory
//    after each round (flat from the second round on);
//  - 20 clients paging through ad searches on the service (2 search threads)
//    while it collects those sites round after round, against the same
//    clients on the same ads with nothing collecting: p50 and p99 per page
//    (target p99 under 50 ms while collecting).
//
//   bench_collector_round [--sites N] [--rows N] [--rounds N] [--clients N] [--searches N]
#include "bench/service/SearchLoad.h"
#include "bench/support/CommandLine.h"
#include "bench/support/MemoryFigures.h"
#include "service/Service.h"
#include "service/ServiceLog.h"
#include "service/collector/Collector.h"
#include "service/collector/CollectorThread.h"
#include "service/collector/PageFetcher.h"
#include "service/collector/SiteDefinition.h"
#include "service/store/AccountStore.h"
#include "service/store/AdWriter.h"
#include "service/store/Database.h"
#include "service/web/HttpRequestParser.h"
#include "tests/support/ServiceTestSupport.h"
#include "tests/support/TestApplication.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <future>
#include <memory>
#include <sys/resource.h>

namespace {

using namespace SearchLoad;

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QString siteHost(int site)
{
    return QStringLiteral("www.site%1.example").arg(site);
}

// The list page of one site in one round: a GBK table of `rows` ads, a
// fiftieth of them renamed from one round to the next.
QByteArray listPage(int site, int rows, int round)
{
    const QDate today = QDate::currentDate();
    QString html = QStringLiteral("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                                  "charset=gb2312\"></head><body><table id=\"kf\">"
                                  "<tr><th>服务器名</th><th>线路</th><th>开区时间</th><th>介绍</th></tr>\n");
    for (int row = 0; row < rows; ++row) {
        const QDate day = today.addDays(row % 5);
        const int slot = 14 + row % 34; // half hours from 07:00
        const int version = (row + site) % 50 == round % 50 ? round : 0;
        html += QStringLiteral("<tr><td><a href=\"http://game%1.example/\">传奇%2-%3区 第%4版</a></td>"
                               "<td>双线%5区</td><td>%6月%7日/%8:%9</td><td>今日新开 独家首发</td></tr>\n")
                    .arg((site * 37 + row) % 20000)
                    .arg(site)
                    .arg(row)
                    .arg(version)
                    .arg(row % 9)
                    .arg(day.month())
                    .arg(day.day())
                    .arg(slot / 2, 2, 10, QLatin1Char('0'))
                    .arg(slot % 2 ? QStringLiteral("30") : QStringLiteral("00"));
    }
    html += QStringLiteral("</table></body></html>");
    QStringEncoder gbk("GBK");
    return gbk.encode(html);
}

// Answers "GET http://www.siteN.example/" with site N's page of the current
// round, one request per connection, on a thread of its own; counts the CPU
// it takes so that it can be left out of the collector's.
class PageServer : public QThread {
public:
    explicit PageServer(int rows) : rows(rows)
    {
        std::future<void> ready = listening.get_future();
        start();
        ready.wait();
    }
    ~PageServer() override
    {
        quit();
        wait();
    }
    quint16 port() const { return listeningPort; }
    void setRound(int next) { round = next; }
    double cpuSeconds() const { return cpuMicros.load() / 1e6; }
    QNetworkProxy proxy() const { return {QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port()}; }

protected:
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        listeningPort = server.serverPort();
        listening.set_value();
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                auto parser = std::make_shared<HttpRequestParser>();
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, parser] {
                    const double started = threadCpuSeconds();
                    parser->feed(socket->readAll());
                    const HttpRequestParser::Result next = parser->next();
                    if (next.status == HttpRequestParser::Status::NeedMore)
                        return;
                    // A proxy is asked for the full address (or the path and a Host).
                    const QByteArray &path = next.request.path;
                    const QString host = path.startsWith('/')
                                             ? QString::fromLatin1(next.request.header("host"))
                                             : QUrl(QString::fromLatin1(path)).host();
                    bool ok = host.startsWith(QLatin1String("www.site"));
                    const int site = ok ? host.mid(8, host.indexOf(QLatin1Char('.'), 8) - 8).toInt(&ok) : -1;
                    const QByteArray body =
                        ok ? listPage(site, rows, round.load()) : QByteArray("no such page");
                    socket->write(
                        (ok ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
                        QByteArray("Content-Type: text/html\r\nConnection: close\r\nContent-Length: ") +
                        QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    socket->disconnectFromHost();
                    QObject::disconnect(socket, &QTcpSocket::readyRead, socket, nullptr);
                    cpuMicros += qint64((threadCpuSeconds() - started) * 1e6);
                });
            }
        });
        exec();
    }

private:
    int rows;
    std::atomic<int> round{0};
    std::atomic<qint64> cpuMicros{0};
    quint16 listeningPort = 0;
    std::promise<void> listening;
};

QByteArray definitionsJson(int sites, int everySecs)
{
    QByteArray json = "{\"sites\": [";
    for (int i = 0; i < sites; ++i) {
        json += QStringLiteral("%1{\"name\": \"站%2\", \"pages\": [\"http://%3/\"], \"every\": %4,"
                               " \"rows\": \"//table[@id='kf']//tr[td]\", \"fields\": {\"adName\": \"td[1]\","
                               " \"gameWeb\": \"td[1]//a/@href\", \"ip\": \"td[2]\", \"openTime\": \"td[3]\","
                               " \"otherInfo\": \"td[4]\"}, \"follow\": false}")
                    .arg(i ? QStringLiteral(",") : QString())
                    .arg(i)
                    .arg(siteHost(i))
                    .arg(everySecs)
                    .toUtf8();
    }
    return json + "]}";
}

// Runs the event loop until done() is true.
void spinUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

struct RoundFigures {
    double seconds = 0;
    double cpuSeconds = 0; // this process's, the page server's left out
    int failed = 0;
};

RoundFigures fetchRound(PageServer &server, int sites)
{
    PageFetcher fetcher(FetchLimits{}, server.proxy());
    const double cpu = processCpuSeconds() - server.cpuSeconds();
    const Clock::time_point start = Clock::now();
    int next = 0;
    int running = 0;
    int done = 0;
    RoundFigures figures;
    std::function<void()> pump = [&] {
        while (running < Collector::kSitesAtOnce && next < sites) {
            ++running;
            fetcher.fetch(QUrl(QStringLiteral("http://%1/").arg(siteHost(next++))),
                          [&](const FetchResult &r) {
                              --running;
                              ++done;
                              figures.failed += r.ok() ? 0 : 1;
                              if (!r.ok() && figures.failed == 1)
                                  std::printf("  first failure: %s\n", qPrintable(r.error));
                              pump();
                          });
        }
    };
    pump();
    spinUntil([&] { return done == sites; });
    figures.seconds = msSince(start) / 1000.0;
    figures.cpuSeconds = processCpuSeconds() - server.cpuSeconds() - cpu;
    return figures;
}

RoundFigures collectRound(Collector &collector, PageServer &server, const QList<SiteDefinition> &sites)
{
    const double cpu = processCpuSeconds() - server.cpuSeconds();
    const Clock::time_point start = Clock::now();
    RoundFigures figures;
    bool finished = false;
    collector.collectOnce(sites, [&](const QList<SiteOutcome> &outcomes) {
        for (const SiteOutcome &o : outcomes)
            figures.failed += o.ok() ? 0 : 1;
        finished = true;
    });
    spinUntil([&] { return finished; });
    figures.seconds = msSince(start) / 1000.0;
    figures.cpuSeconds = processCpuSeconds() - server.cpuSeconds() - cpu;
    return figures;
}

bool measureRounds(PageServer &server, const QList<SiteDefinition> &sites, int rounds, const QString &path)
{
    const int count = int(sites.size());
    std::printf("\nrounds of %d sites (a 60 s interval each)\n", count);
    const RoundFigures baseline = fetchRound(server, count);
    std::printf("  baseline, fetching every page: %.2f s, CPU %.2f s, %d failed\n", baseline.seconds,
                baseline.cpuSeconds, baseline.failed);
    Database db;
    if (!db.open(path)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return false;
    }
    AdWriter writer(db);
    PageFetcher fetcher(FetchLimits{}, server.proxy());
    Collector collector(fetcher, writer);
    MemoryFigures second;
    MemoryFigures last;
    bool keptUp = true;
    double cpuShareMax = 0;
    for (int round = 1; round <= rounds; ++round) {
        server.setRound(round);
        const RoundFigures r = collectRound(collector, server, sites);
        last = MemoryFigures::now();
        if (round == 2)
            second = last;
        const double share = r.cpuSeconds / 60.0 * 100.0;
        cpuShareMax = round > 1 ? std::max(cpuShareMax, share) : cpuShareMax;
        keptUp = keptUp && r.seconds < 60.0 && r.failed == 0;
        std::printf("  round %d: %.2f s (%.2fx the bare fetch), CPU %.2f s = %.1f %% of one core over 60 s, "
                    "%d failed, rss %ld KB, heap %ld KB\n",
                    round, r.seconds, r.seconds / baseline.seconds, r.cpuSeconds, share, r.failed,
                    last.residentKb, last.heapInUseKb);
    }
    std::printf("  every site collected each interval: %s\n", keptUp ? "yes" : "NO");
    std::printf("  CPU after the first round: at most %.1f %% of one core (target < 20 %%): %s\n",
                cpuShareMax, cpuShareMax < 20 ? "ok" : "OVER");
    if (rounds >= 3)
        MemoryFigures::reportGrowth(second, last, "from the second round to the last", 8192);
    return true;
}

Run searchWhile(const QString &path, const QString &sitesFile, PageServer &server, int clients, int searches,
                bool collecting, int siteCount)
{
    ServiceOptions options;
    options.webPort = 0;
    options.dataPort = 0;
    options.databasePath = path;
    options.limits = ServiceTest::LocalService::testLimits();
    options.limits.searchThreads = 2;
    if (collecting) {
        options.collectSitesFile = sitesFile;
        options.collectProxy = server.proxy();
    }
    Service service(options);
    if (!service.start()) {
        std::fprintf(stderr, "the service did not start: %s\n", qPrintable(service.errorString()));
        return {};
    }
    int collections = 0;
    if (collecting) {
        // Counted here, on the clients' thread, as the collector runs on its own.
        QObject::connect(service.collector(), &CollectorThread::siteCollected, &service,
                         [&] { ++collections; });
        // The search begins once every site has been collected, so that what
        // it meets is collection at its steady pace.
        spinUntil([&] { return collections >= siteCount; });
    }
    // Rounds back to back while the clients search: each one starts as the
    // last ends, with a fiftieth of the rows changed.
    int round = 100;
    int roundStart = collections;
    if (collecting) {
        server.setRound(++round);
        service.collector()->run([](Collector &collector) { collector.collectNow(); });
    }
    // Every key and page once, by one client: what follows measures what
    // collecting does to searches, not the first search of a key (which
    // bench_search_load measures).
    searchWhileServing(service.dataPort(), 1, int(std::size(SearchLoad::kKeys)) * SearchLoad::kPagesPerKey);
    const int before = collections;
    Run run = searchWhileServing(service.dataPort(), clients, searches, [&] {
        if (collecting && collections - roundStart >= siteCount) {
            roundStart = collections;
            server.setRound(++round);
            service.collector()->run([](Collector &collector) { collector.collectNow(); });
        }
    });
    if (collecting)
        std::printf("    %d site collections while searching\n", collections - before);
    if (qEnvironmentVariableIsSet("KESTREL_BENCH_METRICS"))
        for (const QByteArray &line : service.metrics().render().split('\n'))
            if (line.startsWith("kestrel_search"))
                std::printf("    %s\n", line.constData());
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    const std::unique_ptr<QCoreApplication> app = TestSupport::makeApplication(argc, argv, false);
    ServiceLog::setEnabled(qEnvironmentVariableIsSet("KESTREL_BENCH_LOG"));
    const int sites = int(optionValue(argc, argv, "--sites", 1000));
    const int rows = int(optionValue(argc, argv, "--rows", 200));
    const int rounds = int(optionValue(argc, argv, "--rounds", 4));
    const int clients = int(optionValue(argc, argv, "--clients", 20));
    const int searches = int(optionValue(argc, argv, "--searches", 60));

    PageServer server(rows);
    QString why;
    const SiteDefinitions definitions =
        SiteDefinitions::parse(definitionsJson(sites, 60), QStringLiteral("bench"));
    if (!definitions.loaded()) {
        std::fprintf(stderr, "%s\n", qPrintable(definitions.error));
        return 1;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ads.sqlite"));
    if (!measureRounds(server, definitions.sites, rounds, path))
        return 1;

    // The service's own collector on the same sites; while the clients
    // search it collects round after round (the worst a 60 s interval can
    // come to with slow sites).
    const QString sitesFile = dir.filePath(QStringLiteral("sites.json"));
    QFile file(sitesFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(definitionsJson(sites, 60)) < 0)
        return 1;
    file.close();
    {
        Database db;
        AccountStore accounts(db);
        if (!db.open(path) || !accounts.save(ServiceTest::sampleAccount(QString::fromUtf8(kUser),
                                                                        QString::fromUtf8(kPassword))))
            return 1;
    }
    std::printf("\n%d clients searching the %d ads (2 search threads), each key searched once before\n",
                clients, sites * rows);
    std::printf("  with nothing collecting:\n");
    const Run quiet = searchWhile(path, sitesFile, server, clients, searches, false, sites);
    print("searching", quiet.steady);
    std::printf("  while the service collects every site, round after round:\n");
    const Run busy = searchWhile(path, sitesFile, server, clients, searches, true, sites);
    print("searching", busy.steady);
    std::printf("  p99 while collecting: %.1f ms (%.2fx the quiet p99; target < 50 ms): %s\n",
                busy.steady.p99, quiet.steady.p99 > 0 ? busy.steady.p99 / quiet.steady.p99 : 0.0,
                busy.steady.p99 < 50 ? "ok" : "OVER");
    return 0;
}
