// Ad search over 200,000 stored ads: the first search of a key on the
// trigram index against a full scan of the same table, median of repeated
// runs, and the ratio of the two.
#include "bench/support/BenchMain.h"
#include "service/ServiceLog.h"
#include "service/demo/DemoData.h"
#include "service/search/AdKey.h"
#include "service/search/AdReader.h"
#include "service/store/AdWriter.h"
#include "service/store/Database.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

// Members are destroyed in reverse order: the reader goes before the database it was built on, and
// the database is closed before the temporary directory holding its file is removed.
struct Fixture {
    QTemporaryDir dir;
    Database db;
    std::unique_ptr<AdReader> reader;
    int ads = 0;
};

// Made by main once the application object exists, and gone before it.
Fixture *current = nullptr;

// Valid only between setUp and report, which is when the benchmarks run.
Fixture &fixture()
{
    return *current;
}

// Indexed by state.range(0), which DenseRange(0, 1) gives as 0 and 1, so a third term also needs
// that range widened.
const char *const kTerms[] = {"76复", "冰雪版"};

void search(benchmark::State &state, bool indexed)
{
    const QString term = QString::fromUtf8(kTerms[state.range(0)]);
    // Parsed once, outside the timed loop, so only the search itself is measured.
    const AdQuery query = AdQuery::parse(term, QStringLiteral("1"), QDate::currentDate());
    AdReader &reader = *fixture().reader;
    int total = 0;
    for (auto _ : state) {
        // Without this the second and later iterations would be served from the result cache and
        // time a cache hit, not a search.
        reader.cache()->clearResults(); // a key nobody searched yet
        // A failed search gives an empty page, so it shows as 0 matches rather than stopping the
        // run.
        const AdPage page = (indexed ? reader.searchAds(query, 1) : reader.scanAds(query, 1)).valueOr({});
        total = page.total;
        benchmark::DoNotOptimize(page.ads.size());
    }
    state.counters["matches"] = total;
    state.SetLabel(kTerms[state.range(0)]);
}

void BM_AdSearchIndexed(benchmark::State &state)
{
    search(state, true);
}

void BM_AdSearchScan(benchmark::State &state)
{
    search(state, false);
}

// With these settings the run names read like BM_AdSearchIndexed/0/repeats:5/real_time, which
// report rebuilds by hand; changing the repetitions or real time changes the names, and report
// then skips the term.
BENCHMARK(BM_AdSearchIndexed)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_AdSearchScan)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char **argv)
{
    ServiceLog::setEnabled(false);
    // Made after the application object and gone before it, with the database.
    std::unique_ptr<Fixture> owned;
    Bench::Program program;
    program.setUp = [&owned] {
        owned = std::make_unique<Fixture>();
        current = owned.get();
        Fixture &f = *owned;
        // KESTREL_BENCH_ADS overrides the 200,000 ads.
        const int wanted = qEnvironmentVariableIsSet("KESTREL_BENCH_ADS")
                               ? qEnvironmentVariableIntValue("KESTREL_BENCH_ADS")
                               : 200000;
        if (!f.db.open(f.dir.filePath(QStringLiteral("bench.sqlite")))) {
            std::fprintf(stderr, "cannot open the database: %s\n", qPrintable(f.db.errorString()));
            owned.reset();
            return false;
        }
        f.reader = std::make_unique<AdReader>(f.db);
        QElapsedTimer fill;
        fill.start();
        // For 200,000 wanted this asks for 20,100; the generated list is cut to at most the wanted
        // count, and f.ads records how many were actually stored.
        DemoData demo(42, QDate::currentDate(), wanted / 10 + 100);
        QList<AdRecord> ads = demo.ads(10);
        ads.resize(std::min<qsizetype>(ads.size(), wanted));
        if (!AdWriter(f.db, f.reader->cache()).addAds(ads)) {
            owned.reset();
            return false;
        }
        f.ads = f.reader->adCount().valueOr(0);
        std::printf("stored %d ads in %.1f s\n", f.ads, double(fill.elapsed()) / 1000.0);
        return true;
    };
    // Called after every benchmark has run, with the medians of the five repetitions.
    program.report = [&owned](const Bench::RunTimes &times) {
        for (int i = 0; i < int(std::size(kTerms)); ++i) {
            const std::string suffix = "/" + std::to_string(i) + "/repeats:5/real_time";
            const auto indexed = times.median("BM_AdSearchIndexed" + suffix);
            const auto scan = times.median("BM_AdSearchScan" + suffix);
            if (!indexed || !scan)
                continue; // filtered out
            std::printf("term %s over %d ads: indexed %.2f ms per page, full scan %.2f ms, %.1fx faster\n",
                        kTerms[i], owned->ads, indexed->real, scan->real, scan->real / indexed->real);
        }
        std::fflush(stdout);
        // Freed here, inside Bench::run, so the database closes while the application object still
        // exists.
        current = nullptr;
        owned.reset();
        return 0;
    };
    return Bench::run(argc, argv, program);
}
