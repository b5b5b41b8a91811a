#include "service/ServiceOptions.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

std::optional<ServiceOptions> parse(const QStringList &arguments, QString *error, bool *exitNow)
{
    return ServiceOptions::parse(QStringList{QStringLiteral("kestrel-service")} + arguments, error, exitNow);
}

TEST(ServiceOptions, LimitsTakeTheirDefaultsAndTheirOptions)
{
    QString error;
    bool exitNow = false;
    const std::optional<ServiceOptions> plain = parse({}, &error, &exitNow);
    ASSERT_TRUE(plain) << error.toStdString();
    const ServiceLimits defaults;
    EXPECT_EQ(plain->limits.passwordHashIterations, defaults.passwordHashIterations);
    EXPECT_EQ(plain->limits.keyTerms, defaults.keyTerms);

    const std::optional<ServiceOptions> set =
        parse({QStringLiteral("--password-iterations"), QStringLiteral("5000"), QStringLiteral("--key-terms"),
               QStringLiteral("7"), QStringLiteral("--login-lock-secs"), QStringLiteral("60"),
               QStringLiteral("--replay-entries"), QStringLiteral("10"),
               QStringLiteral("--max-addresses-per-account"), QStringLiteral("250"),
               QStringLiteral("--output-stall-ms"), QStringLiteral("1500")},
              &error, &exitNow);
    ASSERT_TRUE(set) << error.toStdString();
    EXPECT_EQ(set->limits.passwordHashIterations, 5000);
    EXPECT_EQ(set->limits.keyTerms, 7);
    EXPECT_EQ(set->limits.loginLockSecs, 60);
    EXPECT_EQ(set->limits.replayEntries, 10);
    EXPECT_EQ(set->limits.maxAddressesPerAccount, 250);
    EXPECT_EQ(set->limits.outputStallMs, 1500);
    EXPECT_EQ(set->limits.logLines, defaults.logLines);

    for (const QStringList &bad : {QStringList{QStringLiteral("--password-iterations"), QStringLiteral("0")},
                                   QStringList{QStringLiteral("--key-chars"), QStringLiteral("many")},
                                   QStringList{QStringLiteral("--log-lines"), QStringLiteral("-1")}}) {
        EXPECT_FALSE(parse(bad, &error, &exitNow)) << bad.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(error.contains(bad.first())) << error.toStdString();
    }
}

TEST(ServiceOptions, AdminEndpointIsOffUnlessAPortIsGivenAndListensOnLoopback)
{
    QString error;
    bool exitNow = false;
    const std::optional<ServiceOptions> plain = parse({}, &error, &exitNow);
    ASSERT_TRUE(plain) << error.toStdString();
    EXPECT_FALSE(plain->adminPort);

    const std::optional<ServiceOptions> free =
        parse({QStringLiteral("--admin-port"), QStringLiteral("0")}, &error, &exitNow);
    ASSERT_TRUE(free) << error.toStdString();
    EXPECT_EQ(free->adminPort, 0);
    EXPECT_EQ(free->adminHost, QHostAddress(QHostAddress::LocalHost));

    const std::optional<ServiceOptions> set =
        parse({QStringLiteral("--admin-port"), QStringLiteral("9464"), QStringLiteral("--admin-host"),
               QStringLiteral("0.0.0.0"), QStringLiteral("--host"), QStringLiteral("::1")},
              &error, &exitNow);
    ASSERT_TRUE(set) << error.toStdString();
    EXPECT_EQ(set->adminPort, 9464);
    EXPECT_EQ(set->adminHost, QHostAddress(QHostAddress::AnyIPv4));
    EXPECT_EQ(set->host, QHostAddress(QHostAddress::LocalHostIPv6));

    struct Bad {
        QStringList arguments;
        const char *says;
    };
    for (const Bad &bad :
         {Bad{{QStringLiteral("--admin-port"), QStringLiteral("65536")}, "--admin-port"},
          Bad{{QStringLiteral("--admin-port"), QStringLiteral("x")}, "--admin-port"},
          Bad{{QStringLiteral("--admin-host"), QStringLiteral("0.0.0.0")}, "needs --admin-port"},
          Bad{{QStringLiteral("--admin-port"), QStringLiteral("1"), QStringLiteral("--admin-host"),
               QStringLiteral("somewhere")},
              "--admin-host: not an IP address"}}) {
        EXPECT_FALSE(parse(bad.arguments, &error, &exitNow))
            << bad.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(bad.says))) << error.toStdString();
    }
}

TEST(ServiceOptions, HelpNamesEveryLimitWithItsDefault)
{
    QString help;
    bool exitNow = false;
    EXPECT_FALSE(parse({QStringLiteral("--help")}, &help, &exitNow));
    EXPECT_TRUE(exitNow);
    for (const char *option :
         {"--password-iterations", "--account-lock-failures", "--address-lock-failures",
          "--login-first-delay-ms", "--login-lock-secs", "--sign-ups-per-address", "--replay-entries",
          "--log-value-chars", "--log-lines", "--key-terms", "--key-chars", "--max-addresses-per-account",
          "--web-output-cap-bytes", "--data-output-cap-bytes", "--output-stall-ms"})
        EXPECT_TRUE(help.contains(QLatin1String(option))) << option;
    EXPECT_TRUE(help.contains(QStringLiteral("Default: %1.").arg(ServiceLimits().passwordHashIterations)));
    EXPECT_TRUE(help.contains(QStringLiteral("Default: %1.").arg(ServiceLimits().maxAddressesPerAccount)));
}

// A settings file in its own folder.
class SettingsFile {
public:
    explicit SettingsFile(const QByteArray &text) : path(dir.filePath(QStringLiteral("service.conf")))
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(text);
    }

    QTemporaryDir dir;
    QString path;
};

TEST(ServiceOptions, TheCommandLineWinsOverTheFileAndTheFileOverTheDefaults)
{
    const SettingsFile settings("# kestrel-service\n"
                                "web-port = 40001\n"
                                "data-port = 19001\n"
                                "[service]\n"
                                "demo = yes\n"
                                "db = /var/lib/kestrel/service.sqlite\n"
                                "key-terms = 9\n"
                                "public-url = http://ads.example:8080\n");
    QString error;
    bool exitNow = false;
    const std::optional<ServiceOptions> options =
        parse({QStringLiteral("--data-port"), QStringLiteral("5"), QStringLiteral("--config"), settings.path,
               QStringLiteral("--key-terms=3")},
              &error, &exitNow);
    ASSERT_TRUE(options) << error.toStdString();
    EXPECT_EQ(options->webPort, 40001) << "from the file";
    EXPECT_EQ(options->dataPort, 5) << "the command line's, though given before --config";
    EXPECT_TRUE(options->demo);
    EXPECT_EQ(options->databasePath, QStringLiteral("/var/lib/kestrel/service.sqlite"));
    EXPECT_EQ(options->limits.keyTerms, 3);
    EXPECT_EQ(options->publicUrl, QStringLiteral("http://ads.example:8080"));
    EXPECT_EQ(options->seed, 1u) << "the default";
    EXPECT_EQ(options->limits.keyChars, ServiceLimits().keyChars);

    const SettingsFile off("demo = no\nallow-private-targets = 0\n");
    const std::optional<ServiceOptions> switches = parse(
        {QStringLiteral("--config"), off.path, QStringLiteral("--allow-private-targets")}, &error, &exitNow);
    ASSERT_TRUE(switches) << error.toStdString();
    EXPECT_FALSE(switches->demo);
    EXPECT_TRUE(switches->allowPrivateTargets) << "a switch on the command line turns it on";
}

TEST(ServiceOptions, PrivateWebhooksAreAllowedOnlyWhenTheOperatorSaysSo)
{
    QString error;
    bool exitNow = false;
    const std::optional<ServiceOptions> plain = parse({}, &error, &exitNow);
    ASSERT_TRUE(plain) << error.toStdString();
    EXPECT_FALSE(plain->allowPrivateWebhooks);
    EXPECT_FALSE(plain->allowPrivateTargets);
    const SettingsFile on("[service]\nallow-private-webhooks = true\n");
    const std::optional<ServiceOptions> fromFile =
        parse({QStringLiteral("--config"), on.path}, &error, &exitNow);
    ASSERT_TRUE(fromFile) << error.toStdString();
    EXPECT_TRUE(fromFile->allowPrivateWebhooks);
    EXPECT_FALSE(fromFile->allowPrivateTargets) << "the collector's targets are another matter";
    const std::optional<ServiceOptions> fromLine =
        parse({QStringLiteral("--allow-private-webhooks")}, &error, &exitNow);
    ASSERT_TRUE(fromLine) << error.toStdString();
    EXPECT_TRUE(fromLine->allowPrivateWebhooks);
}

TEST(ServiceOptions, TlsIsOffUntilBothFilesAreGivenAndPlainOffNeedsThem)
{
    QString error;
    bool exitNow = false;
    const std::optional<ServiceOptions> plain = parse({}, &error, &exitNow);
    ASSERT_TRUE(plain) << error.toStdString();
    EXPECT_FALSE(plain->tls());
    EXPECT_TRUE(plain->plain);

    const SettingsFile settings("tls-cert = /etc/kestrel/cert.pem\ntls-key = /etc/kestrel/key.pem\n"
                                "tls-web-port = 8443\n");
    const std::optional<ServiceOptions> beside = parse(
        {QStringLiteral("--config"), settings.path, QStringLiteral("--tls-data-port=0")}, &error, &exitNow);
    ASSERT_TRUE(beside) << error.toStdString();
    EXPECT_TRUE(beside->tls());
    EXPECT_EQ(beside->tlsCertFile, QStringLiteral("/etc/kestrel/cert.pem"));
    EXPECT_EQ(beside->tlsKeyFile, QStringLiteral("/etc/kestrel/key.pem"));
    EXPECT_TRUE(beside->plain);
    EXPECT_EQ(beside->tlsWebPort, 8443);
    EXPECT_EQ(beside->tlsDataPort, 0);
    EXPECT_EQ(beside->webPort, ServiceOptions::kDefaultWebPort);

    const QStringList files{QStringLiteral("--tls-cert"), QStringLiteral("c.pem"),
                            QStringLiteral("--tls-key"), QStringLiteral("k.pem")};
    const std::optional<ServiceOptions> only =
        parse(files + QStringList{QStringLiteral("--plain"), QStringLiteral("off")}, &error, &exitNow);
    ASSERT_TRUE(only) << error.toStdString();
    EXPECT_FALSE(only->plain);

    struct Bad {
        QStringList arguments;
        const char *says;
    };
    for (const Bad &bad : {
             Bad{{QStringLiteral("--tls-cert"), QStringLiteral("c.pem")}, "--tls-cert needs --tls-key"},
             Bad{{QStringLiteral("--tls-key"), QStringLiteral("k.pem")}, "--tls-key needs --tls-cert"},
             Bad{{QStringLiteral("--plain"), QStringLiteral("off")},
                 "--plain needs --tls-cert and --tls-key"},
             Bad{files + QStringList{QStringLiteral("--plain"), QStringLiteral("sometimes")},
                 "--plain takes on or off"},
             Bad{{QStringLiteral("--tls-web-port"), QStringLiteral("1")}, "--tls-web-port needs --tls-cert"},
             Bad{files + QStringList{QStringLiteral("--plain=off"), QStringLiteral("--tls-data-port=1")},
                 "--tls-data-port is not used with --plain off"},
             Bad{files + QStringList{QStringLiteral("--tls-web-port"), QStringLiteral("65536")},
                 "--tls-web-port takes a number from 0 to 65535"},
         }) {
        EXPECT_FALSE(parse(bad.arguments, &error, &exitNow))
            << bad.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(bad.says))) << error.toStdString();
    }
}

TEST(ServiceOptions, PrintConfigTellsEveryValueInForceAndWhereItCameFrom)
{
    const SettingsFile settings("web-port = 40001\n"
                                "\n"
                                "db = postgresql://kestrel:s3cret@db.example/ads\n"
                                "demo = true\n"
                                "data-port = 19001\n");
    QString printed;
    bool exitNow = false;
    EXPECT_FALSE(parse({QStringLiteral("--config"), settings.path, QStringLiteral("--print-config"),
                        QStringLiteral("--data-port"), QStringLiteral("7")},
                       &printed, &exitNow));
    ASSERT_TRUE(exitNow) << printed.toStdString();
    const QStringList lines = printed.split(u'\n');
    const QString file = settings.path;
    for (const QString &expected : {
             QStringLiteral("config = %1  # command line").arg(file),
             QStringLiteral("host = 127.0.0.1  # default"),
             QStringLiteral("web-port = 40001  # %1:1").arg(file),
             QStringLiteral("data-port = 7  # command line"),
             QStringLiteral("db = postgresql://kestrel:xxxxx@db.example/ads  # %1:3").arg(file),
             QStringLiteral("demo = true  # %1:4").arg(file),
             QStringLiteral("allow-private-targets = false  # default"),
             QStringLiteral("public-url =  # default"),
             QStringLiteral("password-iterations = %1  # default")
                 .arg(ServiceLimits().passwordHashIterations),
         })
        EXPECT_TRUE(lines.contains(expected)) << expected.toStdString() << "\n" << printed.toStdString();
    EXPECT_FALSE(printed.contains(QStringLiteral("s3cret")));
    // Every option once, the limits included.
    EXPECT_EQ(lines.filter(QStringLiteral(" = ")).size(), lines.size());
    EXPECT_EQ(
        std::count_if(lines.cbegin(), lines.cend(),
                      [](const QString &line) { return line.startsWith(QLatin1String("web-port = ")); }),
        1);
    EXPECT_EQ(lines.filter(QStringLiteral("search-cache-ids = ")).size(), 1);

    // Without a file every value is the default.
    EXPECT_FALSE(parse({QStringLiteral("--print-config")}, &printed, &exitNow));
    ASSERT_TRUE(exitNow);
    for (const QString &line : printed.split(u'\n'))
        EXPECT_TRUE(line.endsWith(QStringLiteral("  # default"))) << line.toStdString();
}

TEST(ServiceOptions, ABadSettingsFileIsRefusedNamingTheFileTheKeyAndWhy)
{
    const struct {
        QByteArray text;
        QStringList arguments; // besides --config FILE
        QString error;         // after "FILE:"
    } cases[] = {
        {"web-port = 40000\nweb-prot = 1\n", {}, QStringLiteral("2: unknown key web-prot")},
        {"\n\nweb-port = 4x\n", {}, QStringLiteral("3: web-port takes a number from 0 to 65535")},
        {"data-port = 70000\n", {}, QStringLiteral("1: data-port takes a number from 0 to 65535")},
        {"demo = sometimes\n",
         {},
         QStringLiteral("1: demo takes true or false (yes or no, 1 or 0), not \"sometimes\"")},
        {"key-terms = 0\n", {}, QStringLiteral("1: key-terms takes a number from 1 to 1000")},
        {"host = example.org\n", {}, QStringLiteral("1: host: not an IP address: example.org")},
        {"public-url = ftp://x\n", {}, QStringLiteral("1: public-url takes an http or https address")},
        {"proxy = ftp://x:1\n", {}, QStringLiteral("1: proxy: not an HTTP proxy address")},
        {"help = yes\n", {}, QStringLiteral("1: unknown key help")},
        {"config = other.conf\n", {}, QStringLiteral("1: unknown key config")},
        {"web-port 40000\n", {}, QStringLiteral("1: expected key = value: web-port 40000")},
        {"[collector]\nsites = a.json\n", {}, QStringLiteral("1: section [collector]")},
        // A bad value is refused even where the command line overrides it.
        {"web-port = many\n",
         {QStringLiteral("--web-port"), QStringLiteral("1")},
         QStringLiteral("1: web-port takes a number")},
        {"password-iterations = -5\n",
         {QStringLiteral("--password-iterations=9")},
         QStringLiteral("1: password-iterations takes a number from 1 to 10000000")},
    };
    for (const auto &c : cases) {
        const SettingsFile settings(c.text);
        QString error;
        bool exitNow = false;
        EXPECT_FALSE(
            parse(QStringList{QStringLiteral("--config"), settings.path} + c.arguments, &error, &exitNow))
            << c.text.toStdString();
        EXPECT_FALSE(exitNow);
        EXPECT_TRUE(error.startsWith(settings.path + QStringLiteral(":") + c.error))
            << error.toStdString() << "\nwanted: " << c.error.toStdString();
    }

    QString error;
    bool exitNow = false;
    const SettingsFile good("web-port = 1\n");
    EXPECT_FALSE(
        parse({QStringLiteral("--config"), good.path, QStringLiteral("--web-port"), QStringLiteral("x")},
              &error, &exitNow));
    EXPECT_EQ(error, QStringLiteral("--web-port takes a number from 0 to 65535"))
        << "the command line's own value";
    const QString missing = good.dir.filePath(QStringLiteral("none.conf"));
    EXPECT_FALSE(parse({QStringLiteral("--config"), missing}, &error, &exitNow));
    EXPECT_TRUE(error.startsWith(missing + QStringLiteral(": "))) << error.toStdString();
}

TEST(ServiceOptions, HelpWorksWhateverTheFileAndTellsHowToWriteIt)
{
    const SettingsFile broken("not a setting\n");
    QString help;
    bool exitNow = false;
    EXPECT_FALSE(parse({QStringLiteral("--config"), broken.path, QStringLiteral("--help")}, &help, &exitNow));
    EXPECT_TRUE(exitNow);
    EXPECT_TRUE(help.contains(QStringLiteral("--config <FILE>")));
    EXPECT_TRUE(help.contains(QStringLiteral("--print-config")));
    EXPECT_TRUE(help.contains(QStringLiteral("[service]")));
}

} // namespace
