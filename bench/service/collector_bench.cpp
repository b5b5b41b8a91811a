// Reading a list page: a 200-row GBK page (charset only in its <meta>)
// against libxml2's bare htmlReadMemory of the same bytes (which finds the
// <meta> and converts with iconv itself). Two ratios are printed at the end:
//  - extraction (the encoding found, the page decoded and parsed, the rows'
//    six fields evaluated), target <= 1.5;
//  - the whole page reading, the rows also made ads (game addresses
//    resolved, opening times read), for information.
#include "service/collector/PageDecoder.h"
#include "service/collector/PageExtractor.h"
#include "service/collector/SiteCollection.h"
#include "service/collector/SiteDefinition.h"

#include <QStringEncoder>

#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>

#include <cstdio>

namespace {

// Every page has this many data rows; each benchmark marks a run as failed when the number read
// back differs.
constexpr int kRows = 200;

QByteArray gbkPage()
{
    // Built and encoded once and kept, so the benchmarks time reading the bytes, never making
    // them.
    static const QByteArray page = [] {
        const QStringList names = {QStringLiteral("雷霆1.76复古"), QStringLiteral("风云1.80合击"),
                                   QStringLiteral("传奇1.85金币版"), QStringLiteral("荣耀1.95微变")};
        const QStringList notes = {QStringLiteral("今日新开 独家首发"),
                                   QStringLiteral("装备全靠打 &amp; 不坑不托"),
                                   QStringLiteral("长久稳定 万人攻沙")};
        // Only the meta element names the charset; the benchmarks pass "text/html" with no
        // charset, so the decoder must find it in the page.
        QString html = QStringLiteral(
            "<!DOCTYPE html><html><head>"
            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
            "<title>星河开服网 - 今日新开</title><link rel=\"stylesheet\" href=\"/s.css\">"
            "</head><body><div class=\"top\">星河开服网 每日更新</div>"
            "<table id=\"kf\"><tr><th>服务器名</th><th>IP</th><th>开区时间</th><th>介绍</th></tr>\n");
        // The rows differ by index: row 5, for example, gets class r1, game5, the second name,
        // 双线6区 and 12月12日/12:30.
        for (int i = 0; i < kRows; ++i) {
            html +=
                QStringLiteral(
                    "<tr class=\"r%1\"><td><a href=\"http://www.game%2.example/\" target=\"_blank\">%3</a>"
                    "</td><td>双线%4区</td><td>12月%5日/%6:%7</td><td>%8</td></tr>\n")
                    .arg(i % 2)
                    .arg(i)
                    .arg(names[i % names.size()])
                    .arg(i % 9 + 1)
                    .arg(10 + i % 3)
                    .arg(7 + i % 17, 2, 10, QLatin1Char('0'))
                    .arg(i % 2 ? QStringLiteral("30") : QStringLiteral("00"))
                    .arg(notes[i % notes.size()]);
        }
        html += QStringLiteral("</table><div class=\"foot\">版权所有</div></body></html>");
        QStringEncoder gbk("GBK");
        return QByteArray(gbk.encode(html));
    }();
    return page;
}

const SiteDefinition &site()
{
    // The rows expression keeps only tr elements that have td cells, so the th header row is not
    // an ad; each field path is relative to its row.
    static const SiteDefinitions defs = SiteDefinitions::parse(R"json({"sites": [{
        "name": "星河开服网", "pages": ["http://www.xinghe.example/"], "rows": "//table[@id='kf']//tr[td]",
        "fields": {"adName": "td[1]", "gameWeb": "td[1]//a/@href", "ip": "td[2]",
                   "openTime": "td[3]", "otherInfo": "td[4]"}}]})json",
                                                               QStringLiteral("bench"));
    return defs.sites.first();
}

void BM_ExtractPage(benchmark::State &state)
{
    const QByteArray bytes = gbkPage();
    for (auto _ : state) {
        // Each iteration finds the encoding, converts the page to UTF-8 and evaluates the row and
        // field paths.
        const PageDecoder::Result decoded = PageDecoder::decode(bytes, "text/html", site().encoding);
        const PageRows rows = extractRows(site(), decoded.utf8);
        if (rows.rows.size() != kRows)
            state.SkipWithError("rows lost");
        benchmark::DoNotOptimize(rows.rows.data());
    }
    // Reports throughput as page bytes per second of real time.
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_ExtractPage)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_ReadPage(benchmark::State &state)
{
    const FetchedPage page{site().pages.first(), "text/html", gbkPage()};
    for (auto _ : state) {
        // A fixed date, so every run reads the opening times against the same day.
        const PageReading reading = readPage(site(), page, QDate(2026, 12, 10));
        if (reading.ads.size() != kRows)
            state.SkipWithError("rows lost");
        benchmark::DoNotOptimize(reading.ads.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * gbkPage().size());
}
BENCHMARK(BM_ReadPage)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_BareParse(benchmark::State &state)
{
    const QByteArray bytes = gbkPage();
    for (auto _ : state) {
        // No URL or encoding is given, so libxml2 finds the charset in the meta itself; the flags
        // recover from bad markup, silence errors and warnings and forbid network access.
        htmlDocPtr doc = htmlReadMemory(bytes.constData(), int(bytes.size()), nullptr, nullptr,
                                        HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                            HTML_PARSE_NONET | HTML_PARSE_COMPACT);
        benchmark::DoNotOptimize(doc);
        // Freeing the tree is inside the timed loop too.
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_BareParse)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Keeps each benchmark's adjusted real time per iteration, matched by name prefix since reported
// names can carry suffixes, and then prints as the console reporter does; with several runs of one
// name the last one wins.
class CaptureTimes : public benchmark::ConsoleReporter {
public:
    double extractNs = 0;
    double readNs = 0;
    double bareNs = 0;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.benchmark_name().rfind("BM_ExtractPage", 0) == 0)
                extractNs = run.GetAdjustedRealTime();
            if (run.benchmark_name().rfind("BM_ReadPage", 0) == 0)
                readNs = run.GetAdjustedRealTime();
            if (run.benchmark_name().rfind("BM_BareParse", 0) == 0)
                bareNs = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    CaptureTimes reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("page of %d GBK rows, %lld bytes\n", kRows, static_cast<long long>(gbkPage().size()));
    // Ratios are printed only when the bare parse ran, as a time of zero would divide by zero, for
    // instance when a filter skipped it.
    if (reporter.bareNs > 0) {
        std::printf("extraction / bare libxml2 parse: %.2f (target <= 1.5)\n",
                    reporter.extractNs / reporter.bareNs);
        std::printf("page reading, rows made ads / bare libxml2 parse: %.2f\n",
                    reporter.readNs / reporter.bareNs);
    }
    benchmark::Shutdown();
    return 0;
}
