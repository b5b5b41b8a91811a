// kestrel-collector: reads publishing-site list pages by the operator's site
// definitions into the database; with --dry-run it prints what each
// definition extracts instead.
#include "service/Metrics.h"
#include "service/ReloadSignal.h"
#include "service/ServiceLimits.h"
#include "service/ServiceLog.h"
#include "service/StopSignals.h"
#include "service/admin/AdminServer.h"
#include "service/collector/Collector.h"
#include "service/collector/CollectorMetrics.h"
#include "service/collector/CollectorOptions.h"
#include "service/collector/DryRun.h"
#include "service/collector/PageFetcher.h"
#include "service/collector/RedirectRecorder.h"
#include "service/collector/SiteDefinition.h"
#include "service/collector/SiteReload.h"
#include "service/store/AdWriter.h"
#include "service/store/Database.h"
#include "service/store/SiteLeases.h"

#include <QCoreApplication>
#include <QDate>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// Writes the text and a newline through qPrintable, in the local 8-bit encoding, without flushing;
// callers flush stdout where order matters.
void printLine(std::FILE *to, const QString &text)
{
    std::fputs(qPrintable(text + QLatin1Char('\n')), to);
}

// Runs the chosen definitions once through a fetcher with default limits and no database. It
// prints the results as JSON or a table on stdout and the failures on stderr, then exits with the
// run's exit code.
int dryRun(QCoreApplication &app, const CollectorOptions &options, const QList<SiteDefinition> &sites)
{
    PageFetcher fetcher(FetchLimits{}, options.proxy);
    DryRun run(fetcher, sites, QDate::currentDate());
    QObject::connect(&run, &DryRun::siteCollected, [](const SiteCollection &collection) {
        if (!collection.ok())
            printLine(stderr,
                      QStringLiteral("kestrel-collector: %1: %2").arg(collection.site, collection.failure));
    });
    // This callback runs when every site is done; app.exit inside it ends the app.exec() below.
    run.start([&] {
        const QByteArray out = options.json ? DryRun::json(run.results()) : DryRun::table(run.results());
        std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
        std::fflush(stdout);
        app.exit(run.exitCode());
    });
    return app.exec();
}

// Collects into the database: every site once, or each at its interval
// until SIGINT or SIGTERM, reading the sites file again at SIGHUP. On a
// server database the sites are shared with the other collectors there.
int collect(QCoreApplication &app, const CollectorOptions &options, const QList<SiteDefinition> &sites)
{
    MetricsRegistry metrics;
    Database db;
    db.countInto(metrics);
    if (!db.open(options.databasePath)) {
        printLine(stderr, QStringLiteral("kestrel-collector: cannot open database %1: %2")
                              .arg(Database::shownAddress(options.databasePath), db.errorString()));
        // Setup failures exit with status 2; a site that failed in the single-pass mode exits with
        // 1.
        return 2;
    }
    AdWriter writer(db);
    PageFetcher fetcher(FetchLimits{}, options.proxy);
    // Declared before the collector, so the claims outlive it, because locals are destroyed in
    // reverse order.
    const std::unique_ptr<SiteClaims> claims = SiteLeases::claimsFor(db);
    Collector collector(fetcher, writer);
    collector.shareSitesThrough(*claims);
    RedirectRecorder redirects(writer, options.allowPrivateTargets, options.proxy);
    // Each batch of new game addresses that the collector reports is handed to the recorder to
    // follow.
    QObject::connect(&collector, &Collector::newGameAddresses, &redirects, &RedirectRecorder::follow);
    if (options.once) {
        collector.collectOnce(sites, [&](const QList<SiteOutcome> &outcomes) {
            bool allCollected = true;
            for (const SiteOutcome &outcome : outcomes) {
                printLine(stdout, outcome.summary());
                allCollected = allCollected && outcome.ok();
            }
            std::fflush(stdout);
            // Where the new addresses lead is written before the end.
            const int status = allCollected ? 0 : 1;
            // While redirects are still being followed, the exit waits for the recorder's idle
            // signal. The status is captured by value because this callback has returned by then.
            if (redirects.pending() == 0)
                app.exit(status);
            else
                QObject::connect(&redirects, &RedirectRecorder::idle, &app,
                                 [&app, status] { app.exit(status); });
        });
        return app.exec();
    }
    // Only the long-running mode feeds collection metrics and may serve them.
    CollectorMetrics collected(metrics);
    collected.follow(collector);
    std::unique_ptr<AdminServer> admin;
    // The admin server exists only when a port was given; a failure to listen ends the service
    // with status 2 before any collecting starts.
    if (options.adminPort) {
        admin = std::make_unique<AdminServer>(metrics, ServiceLimits());
        admin->addHealthCheck(QStringLiteral("database"), AdminServer::databaseCheck(db));
        const QString host = options.adminHost.toString();
        if (!admin->listen(options.adminHost, *options.adminPort)) {
            printLine(stderr,
                      QStringLiteral("kestrel-collector: cannot listen on %1 port %2 for /healthz and "
                                     "/metrics: %3")
                          .arg(host)
                          .arg(*options.adminPort)
                          .arg(admin->errorString()));
            return 2;
        }
        // Read by scripts and tests that ask for a free port.
        printLine(stdout, QStringLiteral("admin-port %1").arg(admin->port()));
        std::fflush(stdout);
        ServiceLog::line(QStringLiteral("collector: health and metrics on http://%1:%2/healthz and /metrics")
                             .arg(host)
                             .arg(admin->port()));
    }
    StopSignals stop;
    // SIGINT or SIGTERM quits the loop, so app.exec() returns and the locals unwind normally.
    QObject::connect(&stop, &StopSignals::stopRequested, &app, [&](int) {
        ServiceLog::line(QStringLiteral("collector: stopping"));
        app.quit();
    });
    ReloadSignal reload;
    // The collector is the context object, so the reload runs in its thread and the connection
    // goes away with it.
    QObject::connect(&reload, &ReloadSignal::reloadRequested, &collector,
                     [&] { reloadSites(collector, options.sitesFile); });
    ServiceLog::line(
        QStringLiteral("collector: %1 sites from %2 into %3 as %4")
            .arg(sites.size())
            .arg(options.sitesFile, Database::shownAddress(options.databasePath), claims->holder()));
    // Sites are handed over last, once signals and logging are in place; a SIGHUP reload makes the
    // same call.
    collector.setSites(sites);
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrel-collector"));
    // Under systemd the journal stamps each line itself.
    ServiceLog::setStamped(!ServiceLog::isJournalStream(qgetenv("JOURNAL_STREAM"), STDERR_FILENO));

    QString error;
    bool exitNow = false;
    // The http_proxy environment variable is passed in. On failure, parse fills error and sets
    // exitNow when the text belongs on stdout with status 0; otherwise it is a usage error with
    // status 2.
    const std::optional<CollectorOptions> options =
        CollectorOptions::parse(app.arguments(), qEnvironmentVariable("http_proxy"), &error, &exitNow);
    if (!options) {
        if (exitNow) {
            printLine(stdout, error);
            return 0;
        }
        printLine(stderr, QStringLiteral("kestrel-collector: ") + error);
        return 2;
    }
    // A sites file that does not load stops the program at start, unlike at SIGHUP, where the old
    // sites are kept.
    const SiteDefinitions definitions = SiteDefinitions::load(options->sitesFile);
    if (!definitions.loaded()) {
        printLine(stderr, QStringLiteral("kestrel-collector: ") + definitions.error);
        return 2;
    }
    QList<SiteDefinition> chosen = definitions.sites;
    // A site option narrows the run to one named definition; an unknown name is an error.
    if (!options->site.isEmpty()) {
        const SiteDefinition *site = definitions.find(options->site);
        if (!site) {
            printLine(stderr, QStringLiteral("kestrel-collector: %1 has no site named %2")
                                  .arg(options->sitesFile, options->site));
            return 2;
        }
        chosen = {*site};
    }

    // Dry runs never open the database.
    return options->dryRun ? dryRun(app, *options, chosen) : collect(app, *options, chosen);
}
