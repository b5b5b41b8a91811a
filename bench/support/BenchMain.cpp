/*
 * Runs a benchmark program in a fixed order: it makes the application object, hands the command
 * line to Google Benchmark (exit code 2 on an argument it does not know), calls setUp (1 if it
 * fails), runs the benchmarks through a reporter that records each run's times, and returns what
 * report makes of them.
 */
#include "bench/support/BenchMain.h"

#include "tests/support/TestApplication.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace Bench {

std::optional<RunTime> RunTimes::find(const std::string &runName) const
{
    const auto it = single.find(runName);
    if (it == single.end())
        return std::nullopt;
    return it->second;
}

// Falls back to the single run's time when no median was recorded, as happens with one repetition.
std::optional<RunTime> RunTimes::median(const std::string &runName) const
{
    const auto it = medians.find(runName);
    if (it == medians.end())
        return find(runName);
    return it->second;
}

namespace {

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            const RunTime time{run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
            // Of the aggregates only the median is kept; mean and deviation rows are dropped here.
            if (run.run_type == Run::RT_Iteration)
                times.single[run.run_name.str()] = time;
            else if (run.aggregate_name == "median")
                times.medians[run.run_name.str()] = time;
        }
        // The console output still appears as usual.
        ConsoleReporter::ReportRuns(runs);
    }
    RunTimes times;
};

} // namespace

int run(int &argc, char **argv, const Program &program)
{
    const std::unique_ptr<QCoreApplication> app = TestSupport::makeApplication(argc, argv, program.widgets);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    if (program.setUp && !program.setUp())
        return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return program.report ? program.report(reporter.times) : 0;
}

} // namespace Bench
