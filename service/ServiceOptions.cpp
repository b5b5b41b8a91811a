#include "service/ServiceOptions.h"

#include "net/MsgHeader.h"
#include "service/ConfigFile.h"
#include "service/ProgramOptions.h"
#include "service/collector/CollectorOptions.h"
#include "service/store/Database.h"

#include <QDir>
#include <QStandardPaths>
#include <QUrl>

#include <functional>
#include <vector>

namespace {

// A numeric limit on the command line: its option, its range and the field it sets.
struct LimitOption {
    QCommandLineOption option;
    qint64 min;
    qint64 max;
    std::function<void(ServiceLimits &, qint64)> set;
};

template <class T>
LimitOption limitOption(const char *name, const char *help, T ServiceLimits::*field, qint64 min, qint64 max)
{
    const T defaultValue = ServiceLimits().*field;
    return {QCommandLineOption(QLatin1String(name),
                               QStringLiteral("%1. Default: %2.").arg(QLatin1String(help)).arg(defaultValue),
                               QStringLiteral("N"), QString::number(defaultValue)),
            min, max, [field](ServiceLimits &limits, qint64 value) { limits.*field = T(value); }};
}

std::vector<LimitOption> limitOptions()
{
    constexpr qint64 kDay = 24 * 3600 * 1000;
    constexpr qint64 kGiB = 1024 * 1024 * 1024;
    return {
        limitOption("max-connections", "Open web and data connections together",
                    &ServiceLimits::maxConnections, 1, 1000000),
        limitOption("max-connections-per-address", "Open connections from one address",
                    &ServiceLimits::maxConnectionsPerAddress, 1, 1000000),
        limitOption("pre-login-frame-bytes", "Largest data frame before a login",
                    &ServiceLimits::preLoginFrameBytes, 12, kMaxFrameLength),
        limitOption("login-deadline-ms", "Milliseconds a data connection has to log in",
                    &ServiceLimits::loginDeadlineMs, 1, kDay),
        limitOption("request-deadline-ms", "Milliseconds from the first byte of a web request to its end",
                    &ServiceLimits::requestDeadlineMs, 1, kDay),
        limitOption("web-idle-ms", "Milliseconds a web connection may wait between requests",
                    &ServiceLimits::webIdleTimeoutMs, 1, kDay),
        limitOption("data-idle-ms", "Milliseconds a logged-in data connection may be silent",
                    &ServiceLimits::dataIdleTimeoutMs, 1, kDay),
        limitOption("frames-per-turn", "Frames or requests of one connection handled before the others'",
                    &ServiceLimits::framesPerTurn, 1, 1000000),
        limitOption("output-pause-bytes", "Output waiting for a peer above which its input is not read",
                    &ServiceLimits::outputPauseBytes, 1, kGiB),
        limitOption("web-output-cap-bytes",
                    "Output a web client may leave waiting: an answer is written whole however large, but "
                    "a client with more than this waiting must keep taking it (see --output-stall-ms)",
                    &ServiceLimits::webOutputCapBytes, 1, kGiB),
        limitOption("data-output-cap-bytes",
                    "Output a data client may leave waiting: a frame is written whole however large, but "
                    "a client with more than this waiting must keep taking it (see --output-stall-ms)",
                    &ServiceLimits::dataOutputCapBytes, 1, 16 * kGiB),
        limitOption("output-stall-ms",
                    "Milliseconds a client with more than its output cap waiting may take none of it "
                    "before it is dropped",
                    &ServiceLimits::outputStallMs, 1, kDay),
        limitOption("db-wait-secs",
                    "Seconds to keep trying a database server that cannot be reached at start",
                    &ServiceLimits::databaseWaitSecs, 0, kDay / 1000),
        limitOption("password-iterations", "PBKDF2 rounds of a newly stored password",
                    &ServiceLimits::passwordHashIterations, 1, 10000000),
        limitOption("account-free-failures", "Failed logins per user name before delays begin",
                    &ServiceLimits::accountFreeFailures, 0, 1000000),
        limitOption("account-lock-failures", "Failed logins per user name that lock it",
                    &ServiceLimits::accountLockFailures, 1, 1000000),
        limitOption("address-free-failures", "Failed logins per peer address before delays begin",
                    &ServiceLimits::addressFreeFailures, 0, 1000000),
        limitOption("address-lock-failures", "Failed logins per peer address that lock it",
                    &ServiceLimits::addressLockFailures, 1, 1000000),
        limitOption("login-first-delay-ms",
                    "First delay after the free failures; it doubles with each failure",
                    &ServiceLimits::loginFirstDelayMs, 0, 3600 * 1000),
        limitOption("login-lock-secs", "How long a locked user name or address is refused",
                    &ServiceLimits::loginLockSecs, 0, 7 * 24 * 3600),
        limitOption("sign-ups-per-address", "Account requests per peer address and window",
                    &ServiceLimits::signUpsPerAddress, 0, 1000000),
        limitOption("sign-up-window-secs", "The window of --sign-ups-per-address",
                    &ServiceLimits::signUpWindowSecs, 1, 7 * 24 * 3600),
        limitOption("replay-entries", "Signed queries remembered against replay",
                    &ServiceLimits::replayEntries, 1, 10000000),
        limitOption("log-value-chars", "Characters of a value written to the log",
                    &ServiceLimits::logValueChars, 8, 100000),
        limitOption("log-lines", "Log lines per connection and window; more are counted, not written",
                    &ServiceLimits::logLines, 1, 1000000),
        limitOption("log-window-secs", "The window of --log-lines", &ServiceLimits::logWindowSecs, 1,
                    24 * 3600),
        limitOption("max-addresses-per-account",
                    "Monitored addresses one account may add (more stored already stay)",
                    &ServiceLimits::maxAddressesPerAccount, 1, 1000000),
        limitOption("key-terms", "Terms, dates and marks of one search key", &ServiceLimits::keyTerms, 1,
                    1000),
        limitOption("key-chars", "Characters of one search key", &ServiceLimits::keyChars, 1, 100000),
        limitOption("search-threads", "Threads running searches beside the event loop (0: none)",
                    &ServiceLimits::searchThreads, 0, 64),
        limitOption("search-cache-ids", "Ad ids kept for the matches of recent search keys",
                    &ServiceLimits::searchCacheIds, 0, 1000LL * 1000 * 1000),
    };
}

// An IP address, or "localhost".
std::optional<QHostAddress> hostAddress(const QString &text)
{
    if (text == QLatin1String("localhost"))
        return QHostAddress(QHostAddress::LocalHost);
    QHostAddress address;
    if (!address.setAddress(text))
        return std::nullopt;
    return address;
}

std::optional<quint16> port(const QString &text)
{
    bool ok = false;
    const uint value = text.toUInt(&ok);
    if (!ok || value > 65535)
        return std::nullopt;
    return quint16(value);
}

} // namespace

QString ServiceOptions::defaultDatabasePath(bool demo)
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dir);
    return QDir(dir).filePath(demo ? QStringLiteral("demo.sqlite") : QStringLiteral("service.sqlite"));
}

namespace {

// Every option of kestrel-service, and how their values make ServiceOptions.
struct ServiceOptionSet {
    QCommandLineOption host{QStringLiteral("host"), QStringLiteral("Address to listen on."),
                            QStringLiteral("ADDR"), QStringLiteral("127.0.0.1")};
    QCommandLineOption web{QStringLiteral("web-port"),
                           QStringLiteral("Port of the web service (0 picks a free one)."),
                           QStringLiteral("N"), QString::number(ServiceOptions::kDefaultWebPort)};
    QCommandLineOption data{QStringLiteral("data-port"),
                            QStringLiteral("Port of the data server (0 picks a free one)."),
                            QStringLiteral("N"), QString::number(ServiceOptions::kDefaultDataPort)};
    QCommandLineOption tlsCert{
        QStringLiteral("tls-cert"),
        QStringLiteral(
            "Certificate (PEM, followed by the chain that vouches for it) of TLS on the web service "
            "and the data server; read again on SIGHUP. Needs --tls-key."),
        QStringLiteral("FILE")};
    QCommandLineOption tlsKey{QStringLiteral("tls-key"),
                              QStringLiteral("Private key (PEM, without passphrase) of --tls-cert."),
                              QStringLiteral("FILE")};
    QCommandLineOption plain{
        QStringLiteral("plain"),
        QStringLiteral("Whether the web and data ports speak in clear. With TLS and plain on, TLS listens "
                       "beside them on --tls-web-port and --tls-data-port; off, they speak TLS only."),
        QStringLiteral("on|off"), QStringLiteral("on")};
    QCommandLineOption tlsWeb{
        QStringLiteral("tls-web-port"),
        QStringLiteral("Port of the web service over TLS, beside the plain one (0 picks "
                       "a free one)."),
        QStringLiteral("N"), QString::number(ServiceOptions::kDefaultTlsWebPort)};
    QCommandLineOption tlsData{
        QStringLiteral("tls-data-port"),
        QStringLiteral("Port of the data server over TLS, beside the plain one (0 picks "
                       "a free one)."),
        QStringLiteral("N"), QString::number(ServiceOptions::kDefaultTlsDataPort)};
    QCommandLineOption db{
        QStringLiteral("db"),
        QStringLiteral("Database: an SQLite file, or postgresql://user:password@host:port/dbname (what the "
                       "address leaves out comes from PGHOST, PGPORT, PGUSER, PGPASSWORD, PGDATABASE)."),
        QStringLiteral("FILE|URL")};
    QCommandLineOption demo{QStringLiteral("demo"),
                            QStringLiteral("Fill the database with demo data and change it now and then.")};
    QCommandLineOption seed{QStringLiteral("seed"), QStringLiteral("Seed of the demo data."),
                            QStringLiteral("N"), QStringLiteral("1")};
    QCommandLineOption interval{QStringLiteral("change-interval"),
                                QStringLiteral("Seconds between demo ad changes (0: none)."),
                                QStringLiteral("SECONDS"), QStringLiteral("20")};
    QCommandLineOption demoAds{
        QStringLiteral("demo-ads"),
        QStringLiteral("Replace the ads of the database by N generated ones before serving (with --demo: "
                       "the demo's ads)."),
        QStringLiteral("N"), QStringLiteral("0")};
    QCommandLineOption publicUrl{
        QStringLiteral("public-url"),
        QStringLiteral("Address of the web service as clients reach it, for the links it hands out "
                       "(default: the address a request came in on)."),
        QStringLiteral("URL")};
    QCommandLineOption collect{
        QStringLiteral("collect"),
        QStringLiteral("Collect the publishing sites of these site definitions into the database, each "
                       "at its interval (see kestrel-collector)."),
        QStringLiteral("SITES.json")};
    QCommandLineOption proxy{
        QStringLiteral("proxy"),
        QStringLiteral("Send every fetch of the collector through this HTTP proxy (default: the "
                       "http_proxy variable)."),
        QStringLiteral("http://HOST:PORT")};
    QCommandLineOption allowPrivate{
        QStringLiteral("allow-private-targets"),
        QStringLiteral("Let the collector follow game addresses to this machine and private networks.")};
    QCommandLineOption allowPrivateWebhooks{
        QStringLiteral("allow-private-webhooks"),
        QStringLiteral("Let the accounts' webhooks be on this machine and private networks.")};
    QCommandLineOption adminPort{
        QStringLiteral("admin-port"),
        QStringLiteral("Serve GET /healthz and /metrics (Prometheus) on this port (0 picks a free one); off "
                       "unless given."),
        QStringLiteral("N")};
    QCommandLineOption adminHost{QStringLiteral("admin-host"),
                                 QStringLiteral("Address the --admin-port listens on."),
                                 QStringLiteral("ADDR"), QStringLiteral("127.0.0.1")};
    std::vector<LimitOption> limits = limitOptions();

    QList<QCommandLineOption> all() const
    {
        QList<QCommandLineOption> list{host,    web,          data,      db,        demo,
                                       seed,    interval,     demoAds,   publicUrl, collect,
                                       proxy,   allowPrivate, adminPort, adminHost, allowPrivateWebhooks,
                                       tlsCert, tlsKey,       plain,     tlsWeb,    tlsData};
        for (const LimitOption &limit : limits)
            list.append(limit.option);
        return list;
    }

    // The TLS files and which ports speak what; false with an error when they
    // do not go together.
    bool readTls(const ProgramOptions::Values &values, ServiceOptions *options, QString *error) const
    {
        options->tlsCertFile = values.value(tlsCert);
        options->tlsKeyFile = values.value(tlsKey);
        if (options->tlsCertFile.isEmpty() != options->tlsKeyFile.isEmpty()) {
            *error = QStringLiteral("%1 needs %2")
                         .arg(values.subject(options->tlsCertFile.isEmpty() ? tlsKey : tlsCert),
                              options->tlsCertFile.isEmpty() ? QStringLiteral("--tls-cert")
                                                             : QStringLiteral("--tls-key"));
            return false;
        }
        const std::optional<bool> plainOn = ConfigFile::switchValue(values.value(plain));
        if (!plainOn) {
            *error = QStringLiteral("%1 takes on or off").arg(values.subject(plain));
            return false;
        }
        options->plain = *plainOn;
        if (!options->plain && !options->tls()) {
            *error = QStringLiteral("%1 needs --tls-cert and --tls-key").arg(values.subject(plain));
            return false;
        }
        // A TLS port that would not be opened is a mistake worth hearing of.
        for (const QCommandLineOption *port : {&tlsWeb, &tlsData}) {
            if (!values.isSet(*port))
                continue;
            if (!options->tls()) {
                *error = QStringLiteral("%1 needs --tls-cert and --tls-key").arg(values.subject(*port));
                return false;
            }
            if (!options->plain) {
                *error = QStringLiteral("%1 is not used with --plain off: the web and data ports speak TLS")
                             .arg(values.subject(*port));
                return false;
            }
        }
        return true;
    }

    // The options' values as ServiceOptions; false with an error naming the
    // option (and the settings file's line) of a value that does not hold.
    bool read(const ProgramOptions::Values &values, ServiceOptions *options, QString *error) const
    {
        const QString hostText = values.value(host);
        if (hostText == QLatin1String("localhost"))
            options->host = QHostAddress(QHostAddress::LocalHost);
        else if (!options->host.setAddress(hostText)) {
            *error = QStringLiteral("%1: not an IP address: %2").arg(values.subject(host), hostText);
            return false;
        }
        if (values.isSet(adminPort)) {
            options->adminPort = port(values.value(adminPort));
            if (!options->adminPort) {
                *error = QStringLiteral("%1 takes a number from 0 to 65535").arg(values.subject(adminPort));
                return false;
            }
        } else if (values.isSet(adminHost)) {
            *error = QStringLiteral("%1 needs --admin-port").arg(values.subject(adminHost));
            return false;
        }
        const std::optional<QHostAddress> adminAddress = hostAddress(values.value(adminHost));
        if (!adminAddress) {
            *error = QStringLiteral("%1: not an IP address: %2")
                         .arg(values.subject(adminHost), values.value(adminHost));
            return false;
        }
        options->adminHost = *adminAddress;
        if (!readTls(values, options, error))
            return false;
        for (const auto &[option, field] :
             {std::pair{&web, &options->webPort}, std::pair{&data, &options->dataPort},
              std::pair{&tlsWeb, &options->tlsWebPort}, std::pair{&tlsData, &options->tlsDataPort}}) {
            const std::optional<quint16> number = port(values.value(*option));
            if (!number) {
                *error = QStringLiteral("%1 takes a number from 0 to 65535").arg(values.subject(*option));
                return false;
            }
            *field = *number;
        }
        options->databasePath = values.value(db);
        options->demo = values.isSet(demo);
        bool ok = false;
        options->seed = values.value(seed).toUInt(&ok);
        if (!ok) {
            *error = QStringLiteral("%1 takes a non-negative number").arg(values.subject(seed));
            return false;
        }
        options->demoAds = values.value(demoAds).toInt(&ok);
        if (!ok || options->demoAds < 0 || options->demoAds > 100 * 1000 * 1000) {
            *error =
                QStringLiteral("%1 takes a number of ads from 0 to 100000000").arg(values.subject(demoAds));
            return false;
        }
        options->changeIntervalSecs = values.value(interval).toInt(&ok);
        if (!ok || options->changeIntervalSecs < 0 || options->changeIntervalSecs > 24 * 3600) {
            *error =
                QStringLiteral("%1 takes a number of seconds from 0 to 86400").arg(values.subject(interval));
            return false;
        }
        if (values.isSet(publicUrl)) {
            const QUrl url(values.value(publicUrl), QUrl::StrictMode);
            if (!url.isValid() ||
                (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) ||
                url.host().isEmpty() || url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty()) {
                *error = QStringLiteral("%1 takes an http or https address without query, "
                                        "for example http://ads.example:40000")
                             .arg(values.subject(publicUrl));
                return false;
            }
            options->publicUrl = url.toString(QUrl::StripTrailingSlash | QUrl::FullyEncoded);
        }
        options->collectSitesFile = values.value(collect);
        if (options->demo && !options->collectSitesFile.isEmpty()) {
            *error =
                QStringLiteral("--collect and --demo do not go together: the demo collects its own sites");
            return false;
        }
        options->allowPrivateTargets = values.isSet(allowPrivate);
        options->allowPrivateWebhooks = values.isSet(allowPrivateWebhooks);
        // The variable matters only to a service that collects; an address
        // given as an option is checked in any case.
        const QString proxyText = values.value(proxy);
        const bool collects = !options->collectSitesFile.isEmpty() || options->demo;
        if (!proxyText.isEmpty() && (collects || values.origin(proxy) != ProgramOptions::Origin::Fallback)) {
            QString why;
            const std::optional<QNetworkProxy> address = CollectorOptions::proxyFrom(proxyText, &why);
            if (!address) {
                *error = values.subject(proxy) + QStringLiteral(": ") + why;
                return false;
            }
            if (collects)
                options->collectProxy = address;
        }
        for (const LimitOption &limit : limits) {
            const qint64 value = values.value(limit.option).toLongLong(&ok);
            if (!ok || value < limit.min || value > limit.max) {
                *error = QStringLiteral("%1 takes a number from %2 to %3")
                             .arg(values.subject(limit.option), QString::number(limit.min),
                                  QString::number(limit.max));
                return false;
            }
            limit.set(options->limits, value);
        }
        return true;
    }
};

} // namespace

std::optional<ServiceOptions> ServiceOptions::parse(const QStringList &arguments, QString *error,
                                                    bool *exitNow)
{
    *exitNow = false;
    ProgramOptions program(
        QStringLiteral("service"),
        QStringLiteral("Reference back end of Vorlant: the web service and the data "
                       "server on one database: an SQLite file, or a PostgreSQL database that several "
                       "instances share."));
    const ServiceOptionSet set;
    program.addOptions(set.all());
    program.setFallback(set.proxy, qEnvironmentVariable("http_proxy"), QStringLiteral("http_proxy"));
    program.setShown(set.db, &Database::shownAddress);
    program.setShown(set.proxy, &CollectorOptions::shownProxy);

    if (!program.parse(arguments, error))
        return std::nullopt;
    if (program.helpRequested()) {
        *error = program.helpText();
        *exitNow = true;
        return std::nullopt;
    }
    ServiceOptions fromFile;
    if (!set.read(program.fromFile(), &fromFile, error))
        return std::nullopt;
    ServiceOptions options;
    if (!set.read(program.inForce(), &options, error))
        return std::nullopt;
    if (program.printRequested()) {
        *error = program.printedConfig();
        *exitNow = true;
        return std::nullopt;
    }
    return options;
}
