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
        QStringLiteral("Reads publishing-site list pages by the site definitions of a JSON file.\n"
                       "With --dry-run it fetches every page and prints what each definition extracts "
                       "(the ads, and the rows it skipped with why), writing nothing.\n"
                       "Exit status: 0 every site read, 1 a site failed, 2 a bad command line or sites "
                       "file."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption sitesOption(QStringLiteral("sites"), QStringLiteral("The site definitions."),
                                         QStringLiteral("FILE"));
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
    parser.addOptions({sitesOption, dryRunOption, siteOption, jsonOption, proxyOption});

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
    if (!options.dryRun) {
        // Collecting into a database comes with the store's side of the collector.
        *error = QStringLiteral("only --dry-run is available");
        return std::nullopt;
    }
    options.site = parser.value(siteOption);
    options.json = parser.isSet(jsonOption);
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
