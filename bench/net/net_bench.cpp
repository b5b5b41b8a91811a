// Receive path and connection costs.
//
//  - BM_ReceivePath vs BM_BareParse: cutting and decoding a stream of ad-change
//    notifications (10,000 ads each) the way the worker does, against a bare
//    ParseFromArray of the same bodies. The ratio is printed at the end.
//  - Idle cost and send latency of a connected session on loopback, printed
//    as plain figures after the benchmarks.
#include "bench/support/BenchMain.h"
#include "net/ConnectSession.h"
#include "net/FrameCutter.h"
#include "tests/support/LoopbackPeer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Four frames of 10,000 ads each make up one stream.
constexpr int kAdsPerFrame = 10000;
constexpr int kFramesPerStream = 4;

// Names are built from two ten-word tables picked at random, then a number from 100 to 999, then a
// fixed suffix.
std::string chineseServerName(std::mt19937 &rng)
{
    static const char *first[] = {"热血", "传奇", "至尊", "王者",   "神途",
                                  "复古", "微变", "合击", "单职业", "轻变"};
    static const char *second[] = {"一区", "二区", "三区", "新区", "龙城",
                                   "沙城", "盛世", "霸业", "天下", "归来"};
    return std::string(first[rng() % 10]) + second[rng() % 10] + std::to_string(rng() % 900 + 100) + "区";
}

// Each seed gives its own body, and the stream uses seeds 1 to 4.
std::string adBody(unsigned seed)
{
    std::mt19937 rng(seed);
    Proto::UserAdsChangeNtf ntf;
    ntf.set_ext("www.cq123.com;www.sf567.net");
    for (int i = 0; i < kAdsPerFrame; ++i) {
        Proto::OneAdInfo *ad = ntf.add_adslist();
        ad->set_strgameweb("www.game" + std::to_string(rng() % 500) + ".com");
        ad->set_stradvertisingweb(i % 2 ? "新开传奇发布网" : "找私服");
        ad->set_stradname(chineseServerName(rng));
        // Dotted text with a first part from 1 to 223 and three parts from 0 to 255.
        ad->set_strip(std::to_string(rng() % 223 + 1) + "." + std::to_string(rng() % 256) + "." +
                      std::to_string(rng() % 256) + "." + std::to_string(rng() % 256));
        ad->set_stropentime(std::to_string(rng() % 12 + 1) + "月" + std::to_string(rng() % 28 + 1) + "日/" +
                            std::to_string(rng() % 24) + ":30");
        ad->set_strotherinfo("无英雄 纯金币 装备全靠打 散人可玩 长久稳定 独家版本");
        ad->set_iadcount(1);
    }
    return ntf.SerializePartialAsString();
}

// The bodies are kept apart for the bare parse, and their framed concatenation feeds the receive
// path. Both therefore cover the same ads.
struct Stream {
    std::vector<std::string> bodies;
    std::string bytes;
};

const Stream &stream()
{
    // Built once on first call and shared by both benchmarks, so building the data is never timed.
    static const Stream s = [] {
        Stream out;
        for (int i = 0; i < kFramesPerStream; ++i) {
            out.bodies.push_back(adBody(unsigned(i + 1)));
            out.bytes += frameBytes(kMsgUserAdsChangeNtf, out.bodies.back());
        }
        return out;
    }();
    return s;
}

void BM_ReceivePath(benchmark::State &state)
{
    const Stream &s = stream();
    constexpr size_t kChunk = 65536; // what one recv hands over at most
    for (auto _ : state) {
        FrameCutter cutter;
        int delivered = 0;
        // The stream is fed 64 KiB at a time, with cut called after each append as a worker would
        // after each recv. A 10,000-ad body spans many chunks, so frames straddle chunk
        // boundaries.
        for (size_t at = 0; at < s.bytes.size(); at += kChunk) {
            cutter.append(s.bytes.data() + at, std::min(kChunk, s.bytes.size() - at));
            cutter.cut([&](const char *frame, int length) {
                const std::unique_ptr<MsgHeader> msg = ConnectSession::decodeFrame(frame, length);
                // Counts frames that decode to a message; a null from decodeFrame fails the frame
                // check below.
                delivered += msg != nullptr;
                benchmark::DoNotOptimize(msg.get());
            });
        }
        if (delivered != kFramesPerStream)
            state.SkipWithError("frames lost");
    }
    // Both benchmarks report the framed stream's size, headers included, so their byte rates
    // compare over the same count.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes.size()));
}
BENCHMARK(BM_ReceivePath)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_BareParse(benchmark::State &state)
{
    const Stream &s = stream();
    for (auto _ : state) {
        for (const std::string &body : s.bodies) {
            Proto::UserAdsChangeNtf ntf;
            // The parse result is not checked; only its cost matters here.
            ntf.ParsePartialFromArray(body.data(), int(body.size()));
            benchmark::DoNotOptimize(ntf);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes.size()));
}
BENCHMARK(BM_BareParse)->Unit(benchmark::kMillisecond)->MinTime(2.0);

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Drops every message, so only the session's own work is measured.
class NullHandler : public IConnectSessionHandler {
public:
    void OnMessage(std::unique_ptr<MsgHeader>) override {}
};

void measureIdleAndLatency(double idleSeconds, int samples)
{
    LoopbackPeer peer;
    NullHandler handler;
    ConnectSession session;
    session.configure("127.0.0.1", peer.port(), &handler);
    // Run serves the connection on this thread until stop is called.
    std::thread worker([&] { session.Run(); });
    // On a failed connect the worker is still stopped and joined before returning, since
    // destroying a joinable std::thread terminates the program.
    if (!peer.accept()) {
        std::printf("idle: could not connect\n");
        session.stop();
        worker.join();
        return;
    }
    peer.write(frameBytes(kMsgConnected, ""));

    const double cpuBefore = processCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    // The measuring thread sleeps, so the CPU counted is what the session and peer spend while
    // idle.
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    const double cpu = processCpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    std::printf(
        "idle: %.1f s connected without traffic used %.3f ms CPU = %.4f %% of one core (target < 1 %%)\n",
        wall, cpu * 1e3, 100.0 * cpu / wall);

    std::vector<double> micros;
    for (int i = 0; i < samples; ++i) {
        MsgAllHeartBeatNtf beat;
        const auto sent = std::chrono::steady_clock::now();
        session.Send(beat);
        // Waits for twelve bytes at the peer; a short read ends sampling with the samples taken so
        // far.
        if (peer.read(12).size() != 12)
            break;
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent).count());
    }
    // After sorting, 2000 samples give the median at index 1000 and p99 at index 1980.
    std::sort(micros.begin(), micros.end());
    if (!micros.empty())
        std::printf("latency: Send to bytes at the peer over %zu frames: median %.1f us, p99 %.1f us (target "
                    "median < "
                    "1000 us)\n",
                    micros.size(), micros[micros.size() / 2], micros[micros.size() * 99 / 100]);
    session.stop();
    worker.join();
}

} // namespace

int main(int argc, char **argv)
{
    Bench::Program program;
    program.report = [](const Bench::RunTimes &times) {
        const auto receive = times.find("BM_ReceivePath/min_time:2.000");
        const auto bare = times.find("BM_BareParse/min_time:2.000");
        if (receive && bare && bare->real > 0)
            std::printf("receive path / bare parse: %.3f (target <= 1.10)\n", receive->real / bare->real);
        // When the variable is set, the idle wait drops from 5 s to 0.5 s and the samples from
        // 2000 to 200.
        const char *quick = std::getenv("KESTREL_BENCH_QUICK");
        measureIdleAndLatency(quick ? 0.5 : 5.0, quick ? 200 : 2000);
        return 0;
    };
    return Bench::run(argc, argv, program);
}
