// One password check at the default number of rounds: what a login costs.
// A user should not notice it (well under 100 ms); an attacker pays it for
// every guess.
#include "bench/support/BenchMain.h"
#include "service/store/PasswordHash.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

void BM_PasswordCheckAtDefaultRounds(benchmark::State &state)
{
    const PasswordHash hash;
    const QString stored = hash.make(QStringLiteral("secret1"));
    for (auto _ : state)
        benchmark::DoNotOptimize(PasswordHash::matches(stored, QStringLiteral("secret1")));
    state.counters["rounds"] = hash.iterations();
}

} // namespace

BENCHMARK(BM_PasswordCheckAtDefaultRounds)->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char **argv)
{
    Bench::Program program;
    program.report = [](const Bench::RunTimes &times) {
        const auto check = times.find("BM_PasswordCheckAtDefaultRounds/iterations:20");
        if (check)
            std::printf("one password check: %.1f ms (target: well under 100 ms)\n", check->real);
        return 0;
    };
    return Bench::run(argc, argv, program);
}
