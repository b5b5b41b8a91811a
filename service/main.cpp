/*
 * Runs the service process. It parses the command line, starts the Service and prints the ports it
 * listens on, then runs the event loop until a stop signal. SIGHUP reloads the collector's site
 * file and the TLS certificate. The exit code is 0 for an exit the options ask for, 2 for bad
 * options, 1 when the service cannot start, and otherwise what the event loop returns.
 */
#include "service/ReloadSignal.h"
#include "service/Service.h"
#include "service/ServiceLog.h"
#include "service/ServiceOptions.h"
#include "service/StopSignals.h"
#include "service/collector/Collector.h"
#include "service/collector/CollectorThread.h"
#include "service/collector/SiteReload.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

namespace {

void printLine(FILE *stream, const QString &text)
{
    // Flushed after each line, because stdout to a pipe is otherwise block-buffered and a reader
    // waiting for the port lines would not see them.
    const QByteArray bytes = text.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrel"));
    QCoreApplication::setApplicationName(QStringLiteral("kestrel-service"));
    // Under systemd the journal stamps each line itself.
    ServiceLog::setStamped(!ServiceLog::isJournalStream(qgetenv("JOURNAL_STREAM"), STDERR_FILENO));

    QString error;
    bool exitNow = false;
    const std::optional<ServiceOptions> options = ServiceOptions::parse(app.arguments(), &error, &exitNow);
    if (!options) {
        // exitNow means error holds text meant for stdout, followed by a successful exit.
        if (exitNow) {
            printLine(stdout, error);
            return 0;
        }
        printLine(stderr, QStringLiteral("kestrel-service: ") + error);
        return 2;
    }

    Service service(*options);
    if (!service.start()) {
        printLine(stderr, QStringLiteral("kestrel-service: ") + service.errorString());
        return 1;
    }
    // Read by scripts and tests that start the service on free ports.
    printLine(stdout, QStringLiteral("web-port %1").arg(service.webPort()));
    printLine(stdout, QStringLiteral("data-port %1").arg(service.dataPort()));
    // A zero TLS web port means no TLS ports are open, so neither TLS line is printed.
    if (service.tlsWebPort() != 0) {
        printLine(stdout, QStringLiteral("tls-web-port %1").arg(service.tlsWebPort()));
        printLine(stdout, QStringLiteral("tls-data-port %1").arg(service.tlsDataPort()));
    }
    if (options->adminPort)
        printLine(stdout, QStringLiteral("admin-port %1").arg(service.adminPort()));

    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &app, [](int signalNumber) {
        ServiceLog::line(QStringLiteral("signal %1: stopping").arg(signalNumber));
        QCoreApplication::quit();
    });
    // SIGHUP reads the site definitions of --collect and the TLS certificate
    // again; without either there is nothing to read, and the signal is only
    // logged.
    ReloadSignal reloadSignal;
    QObject::connect(&reloadSignal, &ReloadSignal::reloadRequested, &app, [&] {
        // Reloading sites needs both a collector and the file it was started with.
        const bool collects = service.collector() && !options->collectSitesFile.isEmpty();
        // The file path is captured by value, so the function passed to run() does not depend on
        // options.
        if (collects)
            service.collector()->run(
                [file = options->collectSitesFile](Collector &collector) { reloadSites(collector, file); });
        if (options->tls())
            service.reloadTls();
        if (!collects && !options->tls())
            ServiceLog::line(QStringLiteral("signal 1: nothing to reload"));
    });
    const int code = app.exec();
    // stop() runs after the loop returns, whatever made exec() return.
    service.stop();
    ServiceLog::line(QStringLiteral("stopped"));
    return code;
}
