// One page of ad search results arriving at a window that already shows
// 100,000 rows: the window's whole handling of the answer (rows converted,
// appended, lists told) beside the bare conversion of the same 1,000 rows
// in the same run. The handling must not grow with the rows already shown.
#include "account/AccountState.h"
#include "bench/support/BenchMain.h"
#include "net/message.pb.h"
#include "search/SearchKeys.h"
#include "search/windows/QueryAdsDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// The rows already shown before the timed answer: 100 answers of kPageRows each.
constexpr int kShownRows = 100000;
constexpr int kPageRows = 1000;

// The fields cycle with i (modulo 300, 3, 50 and 250), so values repeat across rows. The count is
// 100,000 + 10 × 1,000 = 110,000, more than the rows the window ends up showing.
MsgUserSearchAdsAck makePage()
{
    MsgUserSearchAdsAck ack;
    for (int i = 0; i < kPageRows; ++i) {
        Proto::OneAdInfo *ad = ack.body.add_adslist();
        ad->set_strgameweb("http://www.game" + std::to_string(i % 300) + ".example.com");
        ad->set_stradvertisingweb(i % 3 ? "找服网" : "新开发布站");
        ad->set_stradname("雷霆复古" + std::to_string(i % 50) + "区");
        ad->set_strip("10.0.0." + std::to_string(i % 250));
        ad->set_stropentime("12月10日/19:30");
        ad->set_strotherinfo("1.76合击 今日新开 无英雄 纯复古");
    }
    ack.body.set_count(kShownRows + 10 * kPageRows);
    ack.body.set_seachtype(0);
    return ack;
}

void BM_PageIntoAWindowShowing100k(benchmark::State &state)
{
    QTemporaryDir dir;
    AccountState account(dir.path() + QLatin1Char('/'));
    MsgDispatcher dispatcher;
    SearchContext context;
    context.account = &account;
    context.send = [](MsgHeader &) {};
    context.dispatcher = &dispatcher;
    QueryAdsDlg window(context);
    window.Create();
    const MsgUserSearchAdsAck page = makePage();
    // The window asks for a second page, so the answer is a later one.
    window.keyBox()->setEditText(QStringLiteral("1.76"));
    window.StartSearch();
    MsgUserSearchAdsAck first = makePage();
    window.Activate(nullptr, true);
    // 100,000 / 1,000 = 100 answers of the same page bring the window to 100,000 rows.
    for (int i = 0; i < kShownRows / kPageRows; ++i)
        window.OnSearchAdsAck(nullptr, first);
    window.RequestMore();
    MsgUserSearchAdsAck ack;
    for (auto _ : state) {
        state.PauseTiming();
        // Trimmed back outside the timing, so every iteration starts from 100,000 rows whatever
        // the previous call appended. The page is also copied untimed, so each call receives an
        // untouched copy.
        window.ads.resize(kShownRows);
        ack = page;
        state.ResumeTiming();
        window.OnSearchAdsAck(nullptr, ack);
    }
    // This is the size after the last timed call, not a fixed 100,000.
    state.counters["rows shown"] = double(window.ads.size());
}

// The baseline: the same per-row conversion and clipping, with no window. The reserve keeps
// push_back from reallocating, and DoNotOptimize keeps the rows from being discarded.
void BM_ConvertThePageOnly(benchmark::State &state)
{
    const MsgUserSearchAdsAck page = makePage();
    std::vector<OneAdData> rows;
    rows.reserve(kPageRows);
    for (auto _ : state) {
        rows.clear();
        for (const Proto::OneAdInfo &info : page.body.adslist()) {
            OneAdData row = OneAdData::fromProto(info);
            row.strOtherInfo = SearchKeys::clipCellText(row.strOtherInfo);
            rows.push_back(std::move(row));
        }
        benchmark::DoNotOptimize(rows.data());
    }
}

// Repetitions(5) gives these runs the "/repeats:5" names that the report in main looks up.
BENCHMARK(BM_PageIntoAWindowShowing100k)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ConvertThePageOnly)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char **argv)
{
    Bench::Program program;
    program.widgets = true;
    program.report = [](const Bench::RunTimes &times) {
        const auto window = times.median("BM_PageIntoAWindowShowing100k/repeats:5");
        const auto convert = times.median("BM_ConvertThePageOnly/repeats:5");
        // The ratio is printed only when both medians exist and the conversion's CPU time is above
        // zero, so it never divides by zero. Example: 2.0 ms against 0.5 ms prints 4.00x.
        if (window && convert && convert->cpu > 0)
            std::printf("a 1,000-row page into a window showing 100,000 rows: median %.2f ms, "
                        "%.2fx the bare conversion of its rows (%.2f ms)\n",
                        window->cpu, window->cpu / convert->cpu, convert->cpu);
        return 0;
    };
    return Bench::run(argc, argv, program);
}
