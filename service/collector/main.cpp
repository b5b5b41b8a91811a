// kestrel-collector: reads publishing-site list pages by the operator's site
// definitions; with --dry-run it prints what each definition extracts.
#include "service/collector/CollectorOptions.h"
#include "service/collector/DryRun.h"
#include "service/collector/PageFetcher.h"
#include "service/collector/SiteDefinition.h"

#include <QCoreApplication>
#include <QDate>

#include <cstdio>

namespace {

void printLine(std::FILE *to, const QString &text)
{
    std::fputs(qPrintable(text + QLatin1Char('\n')), to);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrel-collector"));

    QString error;
    bool exitNow = false;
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
    const SiteDefinitions definitions = SiteDefinitions::load(options->sitesFile);
    if (!definitions.loaded()) {
        printLine(stderr, QStringLiteral("kestrel-collector: ") + definitions.error);
        return 2;
    }
    QList<SiteDefinition> chosen = definitions.sites;
    if (!options->site.isEmpty()) {
        const SiteDefinition *site = definitions.find(options->site);
        if (!site) {
            printLine(stderr, QStringLiteral("kestrel-collector: %1 has no site named %2")
                                  .arg(options->sitesFile, options->site));
            return 2;
        }
        chosen = {*site};
    }

    PageFetcher fetcher(FetchLimits{}, options->proxy);
    DryRun run(fetcher, chosen, QDate::currentDate());
    QObject::connect(&run, &DryRun::siteCollected, [](const SiteCollection &collection) {
        if (!collection.ok())
            printLine(stderr,
                      QStringLiteral("kestrel-collector: %1: %2").arg(collection.site, collection.failure));
    });
    run.start([&] {
        const QByteArray out = options->json ? DryRun::json(run.results()) : DryRun::table(run.results());
        std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
        std::fflush(stdout);
        app.exit(run.exitCode());
    });
    return app.exec();
}
