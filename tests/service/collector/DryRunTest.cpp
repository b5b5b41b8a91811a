/*
 * Tests the collector executable end to end in dry-run mode, and tests PageFetcher directly, both
 * against a CannedHttpServer that answers each request target with a scripted HTTP reply. The
 * process tests start the collector with a sites file and use the canned server as its HTTP proxy,
 * given either by --proxy or by the http_proxy variable. They then check the exit code, stdout (as
 * JSON or as a text table), stderr messages and the order of requested targets. The PageFetcher
 * tests call fetch with a callback and wait for it, covering gzip bodies, a body size cap, a page
 * time limit, refused connections, error statuses and redirects.
 */
#include "service/collector/PageFetcher.h"
#include "tests/support/CannedHttpServer.h"
#include "tests/support/WaitUntil.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

namespace {

// KESTREL_COLLECTOR_PAGES is a string-literal macro, so the path is joined at compile time; the
// fixture pages read by fixture() live in the same directory.
const QString kSites = QStringLiteral(KESTREL_COLLECTOR_PAGES "/sites.json");

// Returns an empty array when the file can't be opened, so a missing fixture shows up as a wrong
// body in the test rather than as an exception.
QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(KESTREL_COLLECTOR_PAGES "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every reply closes the connection and carries a Content-Length taken from the body, so the
// client knows where the body ends; for example, reply(404, "no such page") sends Content-Length:
// 12. The reason phrase is always "X" whatever the status.
CannedHttpServer::Reply reply(int status, const QByteArray &body,
                              const QByteArray &headers = "Content-Type: text/html\r\n")
{
    return {"HTTP/1.1 " + QByteArray::number(status) + " X\r\n" + headers +
                "Connection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body,
            false, false};
}

// The fixture pages under the names of the sample file's sites, as an HTTP
// proxy sees their addresses.
CannedHttpServer::Reply sitePages(const QByteArray &target)
{
    // The keys are absolute URLs because a client talking to a proxy puts the full address in the
    // request line. The heji site has two list pages, and any other target gets a 404.
    static const QHash<QByteArray, QString> pages = {
        {"http://www.xinghe.example/", QStringLiteral("gbk_table.html")},
        {"http://www.zhaofu.example/new/", QStringLiteral("utf8_divs.html")},
        {"http://www.heji-kf.example/", QStringLiteral("table_page1.html")},
        {"http://www.heji-kf.example/list_2.html", QStringLiteral("table_page2.html")},
        {"http://www.posun.example/kf.html", QStringLiteral("broken.html")},
    };
    const auto page = pages.constFind(target);
    return page == pages.cend() ? reply(404, "no such page") : reply(200, fixture(*page));
}

// exitCode stays -1 when the process didn't finish within the wait or didn't exit normally, and
// out and errors stay empty on timeout.
struct CollectorRun {
    int exitCode = -1;
    QByteArray out;
    QString errors;
};

CollectorRun runCollector(const QStringList &arguments, const QString &httpProxy = QString())
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Drops any inherited http_proxy so that a run without httpProxy can't be routed through a
    // proxy set in the developer's shell.
    environment.remove(QStringLiteral("http_proxy"));
    if (!httpProxy.isEmpty())
        environment.insert(QStringLiteral("http_proxy"), httpProxy);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(KESTREL_COLLECTOR_EXE), arguments);
    CollectorRun run;
    // Waits up to 60 s; a collector still running then yields the default run, which fails every
    // exit-code check.
    if (!WaitUntil([&] { return process.state() == QProcess::NotRunning; }, 60000))
        return run;
    // A crash maps to -1, so only the exit codes the collector chose itself are compared with 0, 1
    // or 2.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QString proxyOf(const CannedHttpServer &server)
{
    return QStringLiteral("http://127.0.0.1:%1").arg(server.port());
}

// Scans the "sites" array linearly and returns the first object whose "name" matches, or an empty
// object, so a missing site fails the later expectations instead of crashing.
QJsonObject siteNamed(const QJsonDocument &document, const QString &name)
{
    for (const QJsonValue &site : document.object().value(QStringLiteral("sites")).toArray())
        if (site.toObject().value(QStringLiteral("name")).toString() == name)
            return site.toObject();
    return {};
}

TEST(DryRunTest, PrintsEverySiteAsJsonThroughTheProxy)
{
    CannedHttpServer server(sitePages);
    const CollectorRun run =
        runCollector({QStringLiteral("--sites"), kSites, QStringLiteral("--dry-run"),
                      QStringLiteral("--json"), QStringLiteral("--proxy"), proxyOf(server)});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(run.out, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << run.out.toStdString();
    // Four sites, although the page table holds five URLs, because the heji site spans two pages.
    EXPECT_EQ(document.object().value(QStringLiteral("sites")).toArray().size(), 4);

    const QJsonObject xinghe = siteNamed(document, QStringLiteral("星河开服网"));
    EXPECT_TRUE(xinghe.value(QStringLiteral("ok")).toBool());
    const QJsonArray rows = xinghe.value(QStringLiteral("rows")).toArray();
    ASSERT_EQ(rows.size(), 4);
    const QJsonObject first = rows[0].toObject();
    EXPECT_EQ(first.value(QStringLiteral("adName")).toString(), QStringLiteral("雷霆1.76复古"));
    EXPECT_EQ(first.value(QStringLiteral("gameWeb")).toString(),
              QStringLiteral("http://www.leiting.example"));
    EXPECT_EQ(first.value(QStringLiteral("ip")).toString(), QStringLiteral("双线一区"));
    EXPECT_EQ(first.value(QStringLiteral("otherInfo")).toString(), QStringLiteral("今日新开 & 独家首发"));
    EXPECT_EQ(first.value(QStringLiteral("advertisingWeb")).toString(), QStringLiteral("www.xinghe.example"));
    EXPECT_EQ(first.value(QStringLiteral("adCount")).toInt(), 2);
    // Only the time part of openTime is checked; its date part is not compared.
    EXPECT_TRUE(first.value(QStringLiteral("openTime")).toString().endsWith(QStringLiteral("/19:30")));
    const QJsonArray skipped = xinghe.value(QStringLiteral("skipped")).toArray();
    ASSERT_EQ(skipped.size(), 2);
    // The skipped entry reports its row number and the fields it did extract, so a row can be
    // skipped even after fields were read.
    EXPECT_EQ(skipped[0].toObject().value(QStringLiteral("row")).toInt(), 5);
    EXPECT_EQ(
        skipped[0].toObject().value(QStringLiteral("fields")).toObject().value(QStringLiteral("adName")),
        QStringLiteral("广告位招租"));
    EXPECT_TRUE(skipped[1]
                    .toObject()
                    .value(QStringLiteral("reason"))
                    .toString()
                    .contains(QStringLiteral("即将开放")));

    const QJsonObject heji = siteNamed(document, QStringLiteral("合击开服表"));
    EXPECT_EQ(heji.value(QStringLiteral("pages")).toArray().size(), 2);
    EXPECT_EQ(heji.value(QStringLiteral("rows")).toArray().size(), 3);
    // targets() lists requests in arrival order, so comparing indexes checks that the two heji
    // pages were fetched one after the other.
    const QList<QByteArray> targets = server.targets();
    EXPECT_LT(targets.indexOf("http://www.heji-kf.example/"),
              targets.indexOf("http://www.heji-kf.example/list_2.html"))
        << "pages are fetched in order";
}

TEST(DryRunTest, PrintsOneSiteAsATableThroughHttpProxy)
{
    CannedHttpServer server(sitePages);
    // The proxy comes only through the http_proxy environment variable here, checking that the
    // collector honours it without --proxy.
    const CollectorRun run = runCollector({QStringLiteral("--sites"), kSites, QStringLiteral("--dry-run"),
                                           QStringLiteral("--site"), QStringLiteral("找服网")},
                                          proxyOf(server));
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const QString out = QString::fromUtf8(run.out);
    EXPECT_TRUE(out.startsWith(
        QStringLiteral("== 找服网 (www.zhaofu.example): 4 rows from 1 pages, 3 ads, 1 skipped\n")))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("冰雪1.80\thttp://www.bingxue.example\t冰雪一区\t")));
    EXPECT_TRUE(out.contains(QStringLiteral("row 3: no game address")));
    EXPECT_FALSE(out.contains(QStringLiteral("星河"))) << "only the chosen site";
    // Exactly one request proves the other sites were never fetched, not merely left out of the
    // output.
    EXPECT_EQ(server.targets(), QList<QByteArray>{"http://www.zhaofu.example/new/"});
}

TEST(DryRunTest, AFailedSiteIsToldAndTheOthersStillPrinted)
{
    CannedHttpServer server([](const QByteArray &target) {
        // Every target containing "posun" gets a 503; all other targets fall through to the normal
        // pages.
        return target.contains("posun") ? reply(503, "busy") : sitePages(target);
    });
    const CollectorRun run =
        runCollector({QStringLiteral("--sites"), kSites, QStringLiteral("--dry-run"),
                      QStringLiteral("--json"), QStringLiteral("--proxy"), proxyOf(server)});
    // Exit code 1 means at least one site failed while output was still produced for the rest.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.errors.contains(QStringLiteral("破损页: http://www.posun.example/kf.html: HTTP 503")))
        << run.errors.toStdString();
    const QJsonDocument document = QJsonDocument::fromJson(run.out);
    const QJsonObject failed = siteNamed(document, QStringLiteral("破损页"));
    // toBool(true) makes a missing "ok" key count as success, so this passes only if the collector
    // writes an explicit false.
    EXPECT_FALSE(failed.value(QStringLiteral("ok")).toBool(true));
    EXPECT_TRUE(failed.value(QStringLiteral("failure")).toString().endsWith(QStringLiteral("HTTP 503")));
    EXPECT_TRUE(siteNamed(document, QStringLiteral("星河开服网")).value(QStringLiteral("ok")).toBool());
}

TEST(DryRunTest, ABadCommandLineOrSitesFileExitsTwo)
{
    QTemporaryDir dir;
    const QString broken = dir.filePath(QStringLiteral("sites.json"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The only site in this file has no openTime field, which the collector must reject while
    // loading the sites file.
    file.write(R"({"sites": [{"name": "甲站", "pages": ["http://a.example/"], "rows": "//tr",
                  "fields": {"gameWeb": "a/@href"}}]})");
    file.close();
    const struct {
        QStringList arguments;
        QString message;
    } cases[] = {
        {{QStringLiteral("--dry-run")}, QStringLiteral("--sites FILE is needed")},
        {{QStringLiteral("--sites"), kSites}, QStringLiteral("--db FILE|URL is needed (or --dry-run)")},
        {{QStringLiteral("--sites"), kSites, QStringLiteral("--dry-run"), QStringLiteral("--once")},
         QStringLiteral("--dry-run writes nothing")},
        {{QStringLiteral("--sites"), kSites, QStringLiteral("--db"), QStringLiteral("x.sqlite"),
          QStringLiteral("--json")},
         QStringLiteral("--site and --json go with --dry-run")},
        {{QStringLiteral("--sites"), kSites, QStringLiteral("--dry-run"), QStringLiteral("--site"),
          QStringLiteral("无此站")},
         QStringLiteral("has no site named 无此站")},
        {{QStringLiteral("--sites"), broken, QStringLiteral("--dry-run")},
         broken + QStringLiteral(": site 甲站: \"openTime\" is missing")},
        {{QStringLiteral("--sites"), kSites, QStringLiteral("--dry-run"), QStringLiteral("--proxy"),
          QStringLiteral("ftp://x:1")},
         QStringLiteral("--proxy: not an HTTP proxy address")},
        {{QStringLiteral("--sites"), kSites, QStringLiteral("--dry-run"), QStringLiteral("--bogus")},
         QStringLiteral("Unknown option 'bogus'")},
    };
    // Each bad invocation must exit with 2, name its problem on stderr and print nothing on
    // stdout; no proxy is given, since none of these runs should reach the network.
    for (const auto &c : cases) {
        const CollectorRun run = runCollector(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << c.arguments.join(u' ').toStdString();
        EXPECT_TRUE(run.errors.contains(c.message)) << run.errors.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
    // --help is not an error: it exits 0 and prints usage on stdout.
    const CollectorRun help = runCollector({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("--dry-run"));
}

// gzip of the bytes, as a server sends a compressed body.
QByteArray gzip(const QByteArray &bytes)
{
    z_stream stream{};
    // Window bits 15 + 16 ask zlib for a gzip header and trailer rather than a zlib wrapper,
    // matching Content-Encoding: gzip.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound plus slack sizes the buffer for the worst case, so a single deflate call with
    // Z_FINISH can finish; the array is then trimmed to total_out.
    QByteArray out(int(deflateBound(&stream, uLong(bytes.size()))) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

class PageFetcherTest : public testing::Test {
protected:
    // Waits up to 20 s for the callback. On timeout it records a failure and returns a result
    // whose error is "no answer", so the test's own checks fail with a readable message.
    FetchResult fetch(PageFetcher &fetcher, const QUrl &url)
    {
        std::optional<FetchResult> result;
        fetcher.fetch(url, [&](FetchResult r) { result = std::move(r); });
        EXPECT_TRUE(WaitUntil([&] { return result.has_value(); }, 20000));
        FetchResult none;
        none.error = QStringLiteral("no answer");
        return result.value_or(none);
    }
};

TEST_F(PageFetcherTest, AGzipBodyArrivesDecompressed)
{
    const QByteArray page = fixture(QStringLiteral("utf8_divs.html"));
    CannedHttpServer server([&](const QByteArray &) {
        return reply(200, gzip(page), "Content-Type: text/html; charset=utf-8\r\nContent-Encoding: gzip\r\n");
    });
    PageFetcher fetcher;
    const FetchResult result = fetch(fetcher, QUrl(server.address() + QStringLiteral("/new/")));
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    // Equality with the uncompressed fixture shows the fetcher inflated the body; the content type
    // keeps its charset parameter.
    EXPECT_EQ(result.page.body, page);
    EXPECT_EQ(result.page.contentType, "text/html; charset=utf-8");
}

TEST_F(PageFetcherTest, ABodyOverTheCapIsRefused)
{
    // 5000 bytes exceeds the 4096-byte cap set below.
    const QByteArray big(5000, 'x');
    CannedHttpServer server([&](const QByteArray &target) {
        // With and without a Content-Length that tells it first.
        if (target.contains("chunked"))
            return CannedHttpServer::Reply{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big, false,
                                           false};
        return reply(200, big);
    });
    FetchLimits limits;
    limits.maxBodyBytes = 4096;
    PageFetcher fetcher(limits);
    for (const char *path : {"/sized", "/chunked"}) {
        const FetchResult result = fetch(fetcher, QUrl(server.address() + QLatin1String(path)));
        EXPECT_EQ(result.error, QStringLiteral("the body is larger than 4096 bytes")) << path;
        // A refused body is dropped entirely, not cut down to the cap.
        EXPECT_TRUE(result.page.body.isEmpty());
    }
}

TEST_F(PageFetcherTest, APageThatDoesNotCompleteInTimeIsCutShort)
{
    CannedHttpServer server([](const QByteArray &) { return CannedHttpServer::trickle(); });
    FetchLimits limits;
    limits.pageMs = 300;
    PageFetcher fetcher(limits);
    const FetchResult result = fetch(fetcher, QUrl(server.address() + QStringLiteral("/")));
    // pageMs 300 appears in the message as seconds: 300 ms becomes "0.3 s".
    EXPECT_EQ(result.error, QStringLiteral("no complete page within 0.3 s"));
}

TEST_F(PageFetcherTest, RefusedConnectionsAndErrorStatusesAreFailures)
{
    QTcpServer closed;
    // Listening on port 0 takes a free port from the system; closing it right away leaves a port
    // where connections are refused.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    PageFetcher fetcher;
    EXPECT_EQ(fetch(fetcher, QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port))).error,
              QStringLiteral("connection refused"));

    CannedHttpServer server([](const QByteArray &) { return reply(404, "gone"); });
    // A 4xx status counts as a failure even though a complete response arrived, and the error is
    // "HTTP" plus the status code.
    EXPECT_EQ(fetch(fetcher, QUrl(server.address() + QStringLiteral("/"))).error, QStringLiteral("HTTP 404"));
}

TEST_F(PageFetcherTest, RedirectsOfAListPageAreFollowed)
{
    CannedHttpServer server([](const QByteArray &target) {
        if (target == "/old")
            return reply(301, "", "Location: /new/\r\n");
        return reply(200, "<html>moved here</html>");
    });
    PageFetcher fetcher;
    const FetchResult result = fetch(fetcher, QUrl(server.address() + QStringLiteral("/old")));
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    // page.url holds the final address after redirects, not the requested one.
    EXPECT_EQ(result.page.url.path(), QStringLiteral("/new/"))
        << "links resolve against where the page was found";
    EXPECT_EQ(result.page.body, "<html>moved here</html>");
}

} // namespace
