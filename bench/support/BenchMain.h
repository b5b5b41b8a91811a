#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

// The main() of every Google Benchmark program here: the application object,
// the command line checked, the registered benchmarks run with the console
// output kept, and the times noted so that the program can print its ratios
// against a baseline measured in the same run.

namespace Bench {

// Milliseconds (or the unit the benchmark reports in) of one run or median.
struct RunTime {
    double real = 0;
    double cpu = 0;
};

// The times of a finished run, by run name as the console shows it without
// the aggregate ("BM_Parse/min_time:2.000", "BM_Search/3/repeats:5/real_time").
struct RunTimes {
    std::map<std::string, RunTime> single; // runs without repetitions
    std::map<std::string, RunTime> medians;

    std::optional<RunTime> find(const std::string &runName) const;
    // The median when the run was repeated, else its single time.
    std::optional<RunTime> median(const std::string &runName) const;
};

struct Program {
    bool widgets = false; // a QApplication on the offscreen platform, else a QCoreApplication
    // Runs before the benchmarks, after the application object exists; false
    // ends the program with status 1.
    std::function<bool()> setUp;
    // Runs after them with their times; its status is the program's.
    std::function<int(const RunTimes &)> report;
};

int run(int &argc, char **argv, const Program &program);

} // namespace Bench
