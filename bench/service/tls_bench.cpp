// TLS against plain TCP on the same service, in one run:
//  - searches: 20 clients on loopback log in and page through ad searches,
//    first in clear and then over TLS, each on a fresh service over the same
//    database (1,000,000 ads unless --ads says otherwise), in rounds of
//    alternating order (--rounds, 2 by default): p50 and p99 from a
//    request's send to its answer, and TLS against plain (the target: a TLS
//    p50 no more than 1.2 times the plain one). Both use the same client
//    code, so that they differ only in the encryption.
//  - idle connections: 1,000 data connections logged in and then silent, in
//    clear and then over TLS: what setting them up cost, the service's CPU
//    time while they sit for an interval, and the memory they hold (the
//    clients' ends live in this process too, on a thread of their own).
//
//   bench_tls [--ads N] [--clients N] [--searches N] [--rounds N] [--idle N] [--idle-seconds N]
//   (--ads 0 or --idle 0 leaves that part out)
#include "bench/service/IdleConnections.h"
#include "bench/service/SearchLoad.h"
#include "bench/service/SocketSearchClient.h"
#include "bench/support/CommandLine.h"
#include "bench/support/MemoryFigures.h"
#include "service/Service.h"
#include "service/ServiceLog.h"
#include "service/demo/DemoData.h"
#include "service/store/AccountStore.h"
#include "service/store/AdWriter.h"
#include "service/store/Database.h"
#include "tests/support/ServiceTestSupport.h"
#include "tests/support/TestApplication.h"
#include "tests/support/TestCertificates.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <sys/resource.h>
#include <utility>

namespace {

using namespace SearchLoad;

struct Settings {
    int ads = 1000000;
    int clients = 20;
    int searches = 60;
    int rounds = 2;
    int idle = 1000;
    int idleSeconds = 10;
    TestCertificates::Issued identity;
    QSslConfiguration trusting;
};

ServiceOptions serviceOptions(const Settings &settings, const QString &databasePath)
{
    ServiceOptions options;
    options.webPort = 0;
    options.dataPort = 0;
    options.tlsWebPort = 0;
    options.tlsDataPort = 0;
    options.tlsCertFile = settings.identity.certificateFile;
    options.tlsKeyFile = settings.identity.keyFile;
    options.databasePath = databasePath;
    options.limits = ServiceTest::LocalService::testLimits();
    return options;
}

bool storeAds(const QString &path, int adCount)
{
    Database db;
    if (!db.open(path))
        return false;
    AdWriter writer(db);
    AccountStore accounts(db);
    const Clock::time_point start = Clock::now();
    DemoData generated(42, QDate::currentDate(), DemoData::gamesFor(adCount));
    if (!generated.writeAds(writer, adCount) ||
        !accounts.save(ServiceTest::sampleAccount(QString::fromUtf8(kUser), QString::fromUtf8(kPassword))))
        return false;
    std::printf("  %d ads stored in %.1f s\n", adCount, msSince(start) / 1000.0);
    return true;
}

// One search run on a fresh service over the database: in clear, or over
// TLS with a client that trusts the service's certificate.
std::optional<Run> searchRun(const Settings &settings, const QString &path, bool tls, int searches)
{
    Service service(serviceOptions(settings, path));
    if (!service.start()) {
        std::fprintf(stderr, "the service did not start: %s\n", qPrintable(service.errorString()));
        return std::nullopt;
    }
    const quint16 port = tls ? service.tlsDataPort() : service.dataPort();
    const std::optional<QSslConfiguration> encryption =
        tls ? std::optional<QSslConfiguration>(settings.trusting) : std::nullopt;
    return searchWhileServing([&] { return std::make_unique<SocketSearchClient>(port, encryption); },
                              settings.clients, searches);
}

void printRatio(const char *what, double tls, double plain, double target = 0)
{
    std::printf("    %-26s TLS %7.2f ms  plain %7.2f ms  ratio %5.2fx", what, tls, plain,
                plain > 0 ? tls / plain : 0.0);
    if (target > 0)
        std::printf("  (target <= %.2fx: %s)", target,
                    plain > 0 && tls <= target * plain ? "met" : "NOT met");
    std::printf("\n");
}

bool measureSearches(const Settings &settings)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ads.sqlite"));
    std::printf("\nsearches, %d clients, %d pages each\n", settings.clients, settings.searches);
    if (!storeAds(path, settings.ads))
        return false;
    // Every key and page once, in clear: the database file read into memory
    // before either side is measured.
    std::printf("  warm-up (plain):\n");
    const std::optional<Run> warm = searchRun(settings, path, false, int(std::size(kKeys)) * kPagesPerKey);
    if (!warm)
        return false;
    print("searching", warm->steady.count ? warm->steady : warm->firstPass);

    // Rounds in the order plain, TLS, then TLS, plain, and so on, so that
    // whatever drifts over the run (other work on the machine, the caches)
    // weighs on both alike; each side's figures are the means over the rounds.
    Run sums[2];
    size_t failed = 0;
    for (int round = 0; round < settings.rounds; ++round) {
        for (const bool tls : {round % 2 == 1, round % 2 == 0}) {
            std::printf("  round %d, %s:\n", round + 1, tls ? "TLS" : "plain");
            const std::optional<Run> run = searchRun(settings, path, tls, settings.searches);
            if (!run)
                return false;
            print("logging in at once", run->logins);
            print("first pass", run->firstPass);
            print("searching after it", run->steady);
            failed += run->steady.failed;
            Run &sum = sums[tls];
            for (auto [into, from] :
                 {std::pair{&sum.logins, &run->logins}, std::pair{&sum.firstPass, &run->firstPass},
                  std::pair{&sum.steady, &run->steady}}) {
                into->p50 += from->p50 / settings.rounds;
                into->p99 += from->p99 / settings.rounds;
            }
        }
    }
    std::printf("  TLS against plain, means over %d rounds:\n", settings.rounds);
    const Run &plain = sums[0];
    const Run &tls = sums[1];
    printRatio("logging in, p50", tls.logins.p50, plain.logins.p50);
    printRatio("first pass, p50", tls.firstPass.p50, plain.firstPass.p50);
    printRatio("first pass, p99", tls.firstPass.p99, plain.firstPass.p99);
    printRatio("searching after it, p50", tls.steady.p50, plain.steady.p50, 1.2);
    printRatio("searching after it, p99", tls.steady.p99, plain.steady.p99);
    return failed == 0;
}

double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0);
}

// The calling thread's CPU time: the service's, run on this thread's loop.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

// Runs this thread's event loop (the service's) until done() or the time is up.
template <class Done> bool serveUntil(Done done, int timeoutMs)
{
    const Clock::time_point start = Clock::now();
    QEventLoop loop;
    while (!done()) {
        if (msSince(start) > timeoutMs)
            return false;
        loop.processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

void serveFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct IdleFigures {
    double setUpSeconds = 0;
    double setUpServiceCpuMs = 0;
    double setUpProcessCpuMs = 0;
    double idleServiceCpuMs = 0;
    double idleProcessCpuMs = 0;
    long residentKb = 0;
    long heapKb = 0;
    int lost = 0;
};

std::optional<IdleFigures> idleRun(const Settings &settings, Service &service, bool tls)
{
    IdleFigures f;
    const MemoryFigures before = MemoryFigures::now();
    const double serviceAtStart = threadCpuMs();
    const double processAtStart = processCpuMs();
    const Clock::time_point start = Clock::now();
    {
        IdleConnections connections(tls ? service.tlsDataPort() : service.dataPort(),
                                    tls ? std::optional<QSslConfiguration>(settings.trusting) : std::nullopt,
                                    settings.idle, QString::fromUtf8(kUser), QString::fromUtf8(kPassword));
        if (!serveUntil([&] { return connections.settled(); }, 300000) ||
            connections.counts().loggedIn != settings.idle) {
            std::fprintf(stderr, "only %d of %d connections logged in (%d failed)\n",
                         connections.counts().loggedIn.load(), settings.idle,
                         connections.counts().failed.load());
            return std::nullopt;
        }
        f.setUpSeconds = msSince(start) / 1000.0;
        f.setUpServiceCpuMs = threadCpuMs() - serviceAtStart;
        f.setUpProcessCpuMs = processCpuMs() - processAtStart;
        // Their login answers and lists taken; then nothing more moves.
        serveFor(1000);
        const MemoryFigures held = MemoryFigures::now();
        f.residentKb = held.residentKb - before.residentKb;
        f.heapKb = held.heapInUseKb - before.heapInUseKb;

        const double serviceIdle = threadCpuMs();
        const double processIdle = processCpuMs();
        serveFor(settings.idleSeconds * 1000);
        f.idleServiceCpuMs = threadCpuMs() - serviceIdle;
        f.idleProcessCpuMs = processCpuMs() - processIdle;
        f.lost = connections.counts().lost;
    }
    if (!serveUntil([&] { return service.openConnections() == 0; }, 60000))
        std::fprintf(stderr, "%d connections still open\n", service.openConnections());
    return f;
}

bool measureIdle(const Settings &settings)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("idle.sqlite"));
    std::printf("\n%d idle data connections, logged in, for %d s\n", settings.idle, settings.idleSeconds);
    ServiceOptions options = serviceOptions(settings, path);
    options.limits.maxConnections = 2 * settings.idle + 100;
    options.limits.maxConnectionsPerAddress = options.limits.maxConnections;
    options.limits.dataIdleTimeoutMs =
        std::max(options.limits.dataIdleTimeoutMs, 4 * settings.idleSeconds * 1000);
    Service service(options);
    if (!service.start() || !service.accounts().save(ServiceTest::sampleAccount(
                                QString::fromUtf8(kUser), QString::fromUtf8(kPassword)))) {
        std::fprintf(stderr, "the service did not start: %s\n", qPrintable(service.errorString()));
        return false;
    }
    std::optional<IdleFigures> runs[2];
    for (const bool tls : {false, true}) {
        runs[tls] = idleRun(settings, service, tls);
        if (!runs[tls])
            return false;
        const IdleFigures &f = *runs[tls];
        std::printf(
            "  %-5s set up in %5.2f s (service CPU %7.1f ms, process %7.1f ms); idle: service CPU %6.1f ms "
            "(%.3f%% of a core), process %6.1f ms; held by both ends: rss %+ld KB (%.1f KB each), heap %+ld "
            "KB; "
            "lost %d\n",
            tls ? "TLS" : "plain", f.setUpSeconds, f.setUpServiceCpuMs, f.setUpProcessCpuMs,
            f.idleServiceCpuMs, 100.0 * f.idleServiceCpuMs / (settings.idleSeconds * 1000.0),
            f.idleProcessCpuMs, f.residentKb, double(f.residentKb) / settings.idle, f.heapKb, f.lost);
    }
    const IdleFigures &plain = *runs[0];
    const IdleFigures &tls = *runs[1];
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf(
        "  TLS against plain: set-up service CPU %.2fx, idle service CPU %.2fx (%.1f against %.1f ms), "
        "resident memory held %.2fx\n",
        ratio(tls.setUpServiceCpuMs, plain.setUpServiceCpuMs),
        ratio(tls.idleServiceCpuMs, plain.idleServiceCpuMs), tls.idleServiceCpuMs, plain.idleServiceCpuMs,
        ratio(double(tls.residentKb), double(plain.residentKb)));
    return plain.lost + tls.lost == 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::unique_ptr<QCoreApplication> app = TestSupport::makeApplication(argc, argv, false);
    ServiceLog::setEnabled(qEnvironmentVariableIsSet("KESTREL_BENCH_LOG"));
    Settings settings;
    settings.ads = int(optionValue(argc, argv, "--ads", settings.ads));
    settings.clients = int(optionValue(argc, argv, "--clients", settings.clients));
    settings.searches = int(optionValue(argc, argv, "--searches", settings.searches));
    settings.rounds = std::max(1, int(optionValue(argc, argv, "--rounds", settings.rounds)));
    settings.idle = int(optionValue(argc, argv, "--idle", settings.idle));
    settings.idleSeconds = int(optionValue(argc, argv, "--idle-seconds", settings.idleSeconds));

    TestCertificates certificates;
    settings.identity = certificates.issue(QStringLiteral("bench"));
    if (!certificates.ok()) {
        std::fprintf(stderr, "no certificate: %s\n", qPrintable(certificates.error()));
        return 1;
    }
    settings.trusting = certificates.clientConfiguration();
    const bool searched = settings.ads <= 0 || measureSearches(settings);
    const bool idled = settings.idle <= 0 || measureIdle(settings);
    return searched && idled ? 0 : 1;
}
