#include "service/collector/CollectorOptions.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class CollectorOptionsTest : public testing::Test {
protected:
    QString settings(const QByteArray &text)
    {
        const QString path = dir.filePath(QStringLiteral("collector.conf"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    }
    std::optional<CollectorOptions> parse(const QStringList &arguments, const QString &httpProxy = QString())
    {
        exitNow = false;
        return CollectorOptions::parse(QStringList{QStringLiteral("kestrel-collector")} + arguments,
                                       httpProxy, &text, &exitNow);
    }

    QTemporaryDir dir;
    QString text; // the error, or what to print
    bool exitNow = false;
};

TEST_F(CollectorOptionsTest, TheProxyComesFromTheCommandLineTheFileOrTheVariable)
{
    const QString withProxy = settings("[collector]\n"
                                       "sites = /etc/kestrel/sites.json\n"
                                       "db = /var/lib/kestrel/kestrel.sqlite\n"
                                       "proxy = http://file.example:3128\n");
    const QString variable = QStringLiteral("http://variable.example:8080");
    const struct {
        const char *name;
        QStringList arguments;
        QString host;
        QString printed;
    } cases[] = {
        {"the file over the variable",
         {QStringLiteral("--config"), withProxy},
         QStringLiteral("file.example"),
         QStringLiteral("proxy = http://file.example:3128  # %1:4").arg(withProxy)},
        {"the command line over the file",
         {QStringLiteral("--config"), withProxy, QStringLiteral("--proxy"), QStringLiteral("cmd.example:1")},
         QStringLiteral("cmd.example"),
         QStringLiteral("proxy = cmd.example:1  # command line")},
        {"the variable when neither gives one",
         {QStringLiteral("--sites"), QStringLiteral("s.json"), QStringLiteral("--db"),
          QStringLiteral("c.sqlite")},
         QStringLiteral("variable.example"),
         QStringLiteral("proxy = http://variable.example:8080  # http_proxy")},
    };
    for (const auto &c : cases) {
        const std::optional<CollectorOptions> options = parse(c.arguments, variable);
        ASSERT_TRUE(options) << c.name << ": " << text.toStdString();
        ASSERT_TRUE(options->proxy) << c.name;
        EXPECT_EQ(options->proxy->hostName(), c.host) << c.name;
        EXPECT_FALSE(parse(c.arguments + QStringList{QStringLiteral("--print-config")}, variable));
        ASSERT_TRUE(exitNow) << c.name << ": " << text.toStdString();
        EXPECT_TRUE(text.split(u'\n').contains(c.printed)) << c.name << "\n" << text.toStdString();
    }
}

TEST_F(CollectorOptionsTest, PrintConfigHidesPasswordsAndListsEveryOption)
{
    const QString path = settings("sites = /etc/kestrel/sites.json\n"
                                  "db = postgresql://kestrel:s3cret@db.example/ads\n"
                                  "proxy = http://me:pr0xy@proxy.example:3128\n"
                                  "once = yes\n");
    EXPECT_FALSE(parse({QStringLiteral("--config"), path, QStringLiteral("--print-config")}));
    ASSERT_TRUE(exitNow) << text.toStdString();
    EXPECT_EQ(text, QStringLiteral("config = %1  # command line\n"
                                   "sites = /etc/kestrel/sites.json  # %1:1\n"
                                   "db = postgresql://kestrel:xxxxx@db.example/ads  # %1:2\n"
                                   "once = true  # %1:4\n"
                                   "dry-run = false  # default\n"
                                   "site =  # default\n"
                                   "json = false  # default\n"
                                   "proxy = http://me:xxxxx@proxy.example:3128  # %1:3\n"
                                   "allow-private-targets = false  # default\n"
                                   "admin-port =  # default\n"
                                   "admin-host = 127.0.0.1  # default")
                        .arg(path));
}

TEST_F(CollectorOptionsTest, RefusalsNameWhereTheBadValueCameFrom)
{
    const QString badProxy = settings("sites = s.json\n\nproxy = ftp://x:1\n");
    EXPECT_FALSE(parse({QStringLiteral("--config"), badProxy, QStringLiteral("--dry-run")}));
    EXPECT_TRUE(text.startsWith(badProxy + QStringLiteral(":3: proxy: not an HTTP proxy address")))
        << text.toStdString();
    EXPECT_FALSE(parse({QStringLiteral("--config"), badProxy, QStringLiteral("--dry-run"),
                        QStringLiteral("--proxy"), QStringLiteral("http://good.example:1")}))
        << "the file's bad value counts even where the command line overrides it";
    EXPECT_TRUE(text.startsWith(badProxy + QStringLiteral(":3: proxy:"))) << text.toStdString();

    EXPECT_FALSE(parse({QStringLiteral("--sites"), QStringLiteral("s.json"), QStringLiteral("--dry-run")},
                       QStringLiteral("ftp:")));
    EXPECT_TRUE(text.startsWith(QStringLiteral("http_proxy: not an HTTP proxy address")))
        << text.toStdString();

    const QString otherSection = settings("[service]\nweb-port = 1\n");
    EXPECT_FALSE(parse({QStringLiteral("--config"), otherSection}));
    EXPECT_EQ(text, otherSection + QStringLiteral(":1: section [service]: this program reads the keys at the "
                                                  "top and under [collector]"));

    const QString onlySites = settings("sites = s.json\n");
    EXPECT_FALSE(parse({QStringLiteral("--config"), onlySites}));
    EXPECT_EQ(text, QStringLiteral("--db FILE|URL is needed (or --dry-run)")) << "what is missing in both";
    const std::optional<CollectorOptions> dry =
        parse({QStringLiteral("--config"), onlySites, QStringLiteral("--dry-run")});
    ASSERT_TRUE(dry) << text.toStdString();
    EXPECT_EQ(dry->sitesFile, QStringLiteral("s.json"));
    EXPECT_TRUE(dry->dryRun);
}

} // namespace
