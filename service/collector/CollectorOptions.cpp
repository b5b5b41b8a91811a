#include "service/collector/CollectorOptions.h"

#include "service/ProgramOptions.h"
#include "service/store/Database.h"

#include <QUrl>

std::optional<QNetworkProxy> CollectorOptions::proxyFrom(const QString &address, QString *error)
{
    const QString text =
        address.contains(QLatin1String("://")) ? address : QStringLiteral("http://") + address;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty() || url.port() <= 0 ||
        (!url.path().isEmpty() && url.path() != QLatin1String("/"))) {
        *error = QStringLiteral("not an HTTP proxy address (http://HOST:PORT): %1").arg(address);
        return std::nullopt;
    }
    return QNetworkProxy(QNetworkProxy::HttpProxy, url.host(), quint16(url.port()),
                         url.userName(QUrl::FullyDecoded), url.password(QUrl::FullyDecoded));
}

QString CollectorOptions::shownProxy(const QString &address)
{
    QUrl url(address.contains(QLatin1String("://")) ? address : QStringLiteral("http://") + address);
    if (!url.isValid() || url.password().isEmpty())
        return address;
    url.setPassword(QStringLiteral("xxxxx"));
    return url.toString();
}

namespace {

// Every option of kestrel-collector.
struct CollectorOptionSet {
    QCommandLineOption sites{QStringLiteral("sites"), QStringLiteral("The site definitions."),
                             QStringLiteral("FILE")};
    QCommandLineOption db{QStringLiteral("db"),
                          QStringLiteral("The database to keep up to date: an SQLite file, or "
                                         "postgresql://user:password@host:port/dbname."),
                          QStringLiteral("FILE|URL")};
    QCommandLineOption once{QStringLiteral("once"), QStringLiteral("Collect every site once and end.")};
    QCommandLineOption dryRun{QStringLiteral("dry-run"),
                              QStringLiteral("Fetch and print what each site gives; write nothing.")};
    QCommandLineOption site{QStringLiteral("site"), QStringLiteral("Only the site of this name."),
                            QStringLiteral("NAME")};
    QCommandLineOption json{QStringLiteral("json"), QStringLiteral("Print JSON instead of a table.")};
    QCommandLineOption proxy{
        QStringLiteral("proxy"),
        QStringLiteral("Send every fetch through this HTTP proxy (default: the http_proxy variable)."),
        QStringLiteral("http://HOST:PORT")};
    QCommandLineOption allowPrivate{
        QStringLiteral("allow-private-targets"),
        QStringLiteral("Let game addresses lead to this machine and private networks (tests, demos).")};
    QCommandLineOption adminPort{
        QStringLiteral("admin-port"),
        QStringLiteral("While collecting until stopped, serve GET /healthz and /metrics (Prometheus) on this "
                       "port (0 picks a free one); off unless given."),
        QStringLiteral("N")};
    QCommandLineOption adminHost{QStringLiteral("admin-host"),
                                 QStringLiteral("Address the --admin-port listens on."),
                                 QStringLiteral("ADDR"), QStringLiteral("127.0.0.1")};

    QList<QCommandLineOption> all() const
    {
        return {sites, db, once, dryRun, site, json, proxy, allowPrivate, adminPort, adminHost};
    }

    // The values one by one; false with an error naming the option (and the
    // settings file's line) of a value that does not hold.
    bool read(const ProgramOptions::Values &values, CollectorOptions *options, QString *error) const
    {
        options->sitesFile = values.value(sites);
        options->databasePath = values.value(db);
        options->once = values.isSet(once);
        options->dryRun = values.isSet(dryRun);
        options->site = values.value(site);
        options->json = values.isSet(json);
        options->allowPrivateTargets = values.isSet(allowPrivate);
        if (values.isSet(adminPort)) {
            bool ok = false;
            const uint port = values.value(adminPort).toUInt(&ok);
            if (!ok || port > 65535) {
                *error = QStringLiteral("%1 takes a number from 0 to 65535").arg(values.subject(adminPort));
                return false;
            }
            options->adminPort = quint16(port);
        } else if (values.isSet(adminHost)) {
            *error = QStringLiteral("%1 needs --admin-port").arg(values.subject(adminHost));
            return false;
        }
        const QString adminHostText = values.value(adminHost);
        if (adminHostText == QLatin1String("localhost"))
            options->adminHost = QHostAddress(QHostAddress::LocalHost);
        else if (!options->adminHost.setAddress(adminHostText)) {
            *error =
                QStringLiteral("%1: not an IP address: %2").arg(values.subject(adminHost), adminHostText);
            return false;
        }
        const QString proxyText = values.value(proxy);
        if (!proxyText.isEmpty()) {
            QString why;
            options->proxy = CollectorOptions::proxyFrom(proxyText, &why);
            if (!options->proxy) {
                *error = values.subject(proxy) + QStringLiteral(": ") + why;
                return false;
            }
        }
        return true;
    }
};

// What the options ask for together.
bool consistent(const CollectorOptions &options, QString *error)
{
    if (options.sitesFile.isEmpty()) {
        *error = QStringLiteral("--sites FILE is needed");
        return false;
    }
    if (options.dryRun && (options.once || !options.databasePath.isEmpty())) {
        *error = QStringLiteral("--dry-run writes nothing: it takes neither --db nor --once");
        return false;
    }
    if (!options.dryRun && options.databasePath.isEmpty()) {
        *error = QStringLiteral("--db FILE|URL is needed (or --dry-run)");
        return false;
    }
    if (!options.dryRun && (!options.site.isEmpty() || options.json)) {
        *error = QStringLiteral("--site and --json go with --dry-run");
        return false;
    }
    if (options.adminPort && (options.dryRun || options.once)) {
        *error = QStringLiteral("--admin-port goes with collecting until stopped (not --once or --dry-run)");
        return false;
    }
    return true;
}

} // namespace

std::optional<CollectorOptions> CollectorOptions::parse(const QStringList &arguments,
                                                        const QString &httpProxyVariable, QString *error,
                                                        bool *exitNow)
{
    *exitNow = false;
    ProgramOptions program(
        QStringLiteral("collector"),
        QStringLiteral("Reads publishing-site list pages by the site definitions of a JSON file and keeps "
                       "the database's ads, their history, the redirects and the site catalogue up to date, "
                       "each site at its interval, until stopped (SIGINT or SIGTERM); SIGHUP reads the site "
                       "definitions again, and a file that does not load leaves the sites as they were.\n"
                       "With --once it collects every site once and prints a line per site.\n"
                       "With --dry-run it fetches every page and prints what each definition extracts "
                       "(the ads, and the rows it skipped with why), writing nothing.\n"
                       "Exit status: 0 every site read, 1 a site failed, 2 a bad command line, settings "
                       "file or sites file."));
    const CollectorOptionSet set;
    program.addOptions(set.all());
    program.setFallback(set.proxy, httpProxyVariable, QStringLiteral("http_proxy"));
    program.setShown(set.db, &Database::shownAddress);
    program.setShown(set.proxy, &CollectorOptions::shownProxy);

    if (!program.parse(arguments, error))
        return std::nullopt;
    if (program.helpRequested()) {
        *error = program.helpText();
        *exitNow = true;
        return std::nullopt;
    }
    CollectorOptions fromFile;
    if (!set.read(program.fromFile(), &fromFile, error))
        return std::nullopt;
    CollectorOptions options;
    if (!set.read(program.inForce(), &options, error) || !consistent(options, error))
        return std::nullopt;
    if (program.printRequested()) {
        *error = program.printedConfig();
        *exitNow = true;
        return std::nullopt;
    }
    return options;
}
