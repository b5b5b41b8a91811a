#include "service/collector/CollectorOptions.h"

#include <QCommandLineParser>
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

std::optional<CollectorOptions> CollectorOptions::parse(const QStringList &arguments,
                                                        const QString &httpProxyVariable, QString *error,
                                                        bool *exitNow)
{
    *exitNow = false;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Reads publishing-site list pages by the site definitions of a JSON file and keeps "
                       "the database's ads, their history, the redirects and the site catalogue up to date, "
                       "each site at its interval, until stopped.\n"
                       "With --once it collects every site once and prints a line per site.\n"
                       "With --dry-run it fetches every page and prints what each definition extracts "
                       "(the ads, and the rows it skipped with why), writing nothing.\n"
                       "Exit status: 0 every site read, 1 a site failed, 2 a bad command line or sites "
                       "file."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption sitesOption(QStringLiteral("sites"), QStringLiteral("The site definitions."),
                                         QStringLiteral("FILE"));
    const QCommandLineOption dbOption(QStringLiteral("db"),
                                      QStringLiteral("The database to keep up to date: an SQLite file, or "
                                                     "postgresql://user:password@host:port/dbname."),
                                      QStringLiteral("FILE|URL"));
    const QCommandLineOption onceOption(QStringLiteral("once"),
                                        QStringLiteral("Collect every site once and end."));
    const QCommandLineOption privateOption(
        QStringLiteral("allow-private-targets"),
        QStringLiteral("Let game addresses lead to this machine and private networks (tests, demos)."));
    const QCommandLineOption dryRunOption(
        QStringLiteral("dry-run"), QStringLiteral("Fetch and print what each site gives; write nothing."));
    const QCommandLineOption siteOption(QStringLiteral("site"), QStringLiteral("Only the site of this name."),
                                        QStringLiteral("NAME"));
    const QCommandLineOption jsonOption(QStringLiteral("json"),
                                        QStringLiteral("Print JSON instead of a table."));
    const QCommandLineOption proxyOption(
        QStringLiteral("proxy"),
        QStringLiteral("Send every fetch through this HTTP proxy (default: the http_proxy variable)."),
        QStringLiteral("http://HOST:PORT"));
    const QCommandLineOption adminPortOption(
        QStringLiteral("admin-port"),
        QStringLiteral("While collecting until stopped, serve GET /healthz and /metrics (Prometheus) on this "
                       "port (0 picks a free one); off unless given."),
        QStringLiteral("N"));
    const QCommandLineOption adminHostOption(QStringLiteral("admin-host"),
                                             QStringLiteral("Address the --admin-port listens on."),
                                             QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
    parser.addOptions({sitesOption, dbOption, onceOption, dryRunOption, siteOption, jsonOption, proxyOption,
                       privateOption, adminPortOption, adminHostOption});

    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return std::nullopt;
    }
    if (parser.isSet(helpOption)) {
        *error = parser.helpText();
        *exitNow = true;
        return std::nullopt;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first());
        return std::nullopt;
    }
    CollectorOptions options;
    options.sitesFile = parser.value(sitesOption);
    if (options.sitesFile.isEmpty()) {
        *error = QStringLiteral("--sites FILE is needed");
        return std::nullopt;
    }
    options.dryRun = parser.isSet(dryRunOption);
    options.once = parser.isSet(onceOption);
    options.databasePath = parser.value(dbOption);
    if (options.dryRun && (options.once || !options.databasePath.isEmpty())) {
        *error = QStringLiteral("--dry-run writes nothing: it takes neither --db nor --once");
        return std::nullopt;
    }
    if (!options.dryRun && options.databasePath.isEmpty()) {
        *error = QStringLiteral("--db FILE|URL is needed (or --dry-run)");
        return std::nullopt;
    }
    options.site = parser.value(siteOption);
    options.json = parser.isSet(jsonOption);
    if (!options.dryRun && (!options.site.isEmpty() || options.json)) {
        *error = QStringLiteral("--site and --json go with --dry-run");
        return std::nullopt;
    }
    options.allowPrivateTargets = parser.isSet(privateOption);
    if (parser.isSet(adminPortOption)) {
        bool ok = false;
        const uint port = parser.value(adminPortOption).toUInt(&ok);
        if (!ok || port > 65535) {
            *error = QStringLiteral("--admin-port takes a number from 0 to 65535");
            return std::nullopt;
        }
        if (options.dryRun || options.once) {
            *error =
                QStringLiteral("--admin-port goes with collecting until stopped (not --once or --dry-run)");
            return std::nullopt;
        }
        options.adminPort = quint16(port);
    } else if (parser.isSet(adminHostOption)) {
        *error = QStringLiteral("--admin-host needs --admin-port");
        return std::nullopt;
    }
    const QString adminHost = parser.value(adminHostOption);
    if (adminHost == QLatin1String("localhost"))
        options.adminHost = QHostAddress(QHostAddress::LocalHost);
    else if (!options.adminHost.setAddress(adminHost)) {
        *error = QStringLiteral("--admin-host: not an IP address: %1").arg(adminHost);
        return std::nullopt;
    }
    const QString proxy = parser.isSet(proxyOption) ? parser.value(proxyOption) : httpProxyVariable;
    if (!proxy.isEmpty()) {
        QString why;
        options.proxy = proxyFrom(proxy, &why);
        if (!options.proxy) {
            *error =
                (parser.isSet(proxyOption) ? QStringLiteral("--proxy: ") : QStringLiteral("http_proxy: ")) +
                why;
            return std::nullopt;
        }
    }
    return options;
}
