/*
 * Drives many concurrent searches against the data service. Each client thread connects, logs in,
 * waits at a latch until all the others have logged in, and then runs `searches` paged searches
 * over kKeys, timing each one. The port overloads build LoadClient over BlockingDataClient. The
 * Connect overloads take any Client factory. The timings are split into each client's first pass
 * and the rest, and each part is summarised as percentiles. searchWhileServing runs the same load
 * on a driver thread while the calling thread runs a Qt event loop that calls whileWaiting every 5
 * ms.
 */
#include "bench/service/SearchLoad.h"

#include "net/BlockingDataClient.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <latch>
#include <optional>
#include <thread>

namespace SearchLoad {

const char *const kKeys[7] = {"76复", "冰雪", "冰雪版", "1.76", "合击\\通宵", "传奇", "复古\\全天固顶"};

const char *const kUser = "loaduser";
const char *const kPassword = "loadpass1";

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

namespace {

// The number of searches it takes one client to ask each key on each page exactly once, because
// the page only changes after every key has been asked.
constexpr size_t kFirstPass = std::size(kKeys) * kPagesPerKey;

// One client on its own connection, waiting on its thread for each answer.
class LoadClient final : public Client {
public:
    explicit LoadClient(quint16 port) : client(options(port)) {}

    bool logIn(const QString &user, const QString &password) override
    {
        // The login may take twice kAnswerWait, 60 s. A missing answer and a refusal both return
        // false.
        const std::optional<LoginAnswer> answer =
            client.logIn({user.toStdString(), password.toStdString()}, Clock::now() + 2 * kAnswerWait);
        return answer && answer->accepted;
    }

    // Returns the milliseconds from just before the send to the answer, or -1 when no answer is
    // taken within 30 s. The caller counts -1 as a failure.
    double searchPage(const char *key, int index) override
    {
        MsgUserSearchAdsReq req;
        req.body.set_key(key);
        req.body.set_index(index);
        req.body.set_adweb("1");
        const Clock::time_point start = Clock::now();
        client.send(req);
        if (!client.take<MsgUserSearchAdsAck>(kAnswerWait))
            return -1;
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }

private:
    static constexpr std::chrono::seconds kAnswerWait{30};

    static BlockingDataClient::Options options(quint16 port)
    {
        BlockingDataClient::Options o;
        o.port = port;
        return o;
    }

    BlockingDataClient client;
};

} // namespace

// Takes `times` by value, so sorting leaves the caller's vector alone. Example with 10 times: p50
// is index 5, and p99 is index min(9, 9) = 9, the maximum. With 200 times, p99 is index 198. Empty
// input leaves the figures at their defaults.
Figures summarise(std::vector<double> times, size_t failed, double seconds)
{
    Figures f;
    f.failed = failed;
    f.seconds = seconds;
    f.count = times.size();
    if (times.empty())
        return f;
    std::sort(times.begin(), times.end());
    f.p50 = times[times.size() / 2];
    f.p99 = times[std::min(times.size() - 1, size_t(double(times.size()) * 0.99))];
    f.max = times.back();
    return f;
}

Run searchFromClients(quint16 port, int clients, int searches)
{
    return searchFromClients([port] { return std::make_unique<LoadClient>(port); }, clients, searches);
}

Run searchFromClients(const Connect &connect, int clients, int searches)
{
    // Each thread writes only its own slot in times and loginTimes, so these need no lock. Only
    // `failed` is shared. A -1 in loginTimes marks a client that did not log in.
    std::vector<std::vector<double>> times(static_cast<size_t>(clients));
    std::vector<double> loginTimes(static_cast<size_t>(clients), -1);
    std::atomic<size_t> failed{0};
    std::latch allIn(clients);
    Clock::time_point start;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            const std::unique_ptr<Client> client = connect();
            const Clock::time_point asked = Clock::now();
            const bool in = client->logIn(QString::fromUtf8(kUser), QString::fromUtf8(kPassword));
            if (in)
                loginTimes[size_t(c)] = msSince(asked);
            // Searching starts together once every client has logged in. Thread 0 sets start after
            // the latch, and start is read only after all threads are joined. A client that failed
            // to log in counts all of its searches as failed.
            allIn.arrive_and_wait();
            if (c == 0)
                start = Clock::now();
            if (!in) {
                failed += size_t(searches);
                return;
            }
            for (int s = 0; s < searches; ++s) {
                const char *key = kKeys[size_t(c + s) % std::size(kKeys)];
                // Example: at s = 9 the key is kKeys[(c + 9) % 7], and the page is 1 + (9 / 7) %
                // kPagesPerKey, which is page 2 when kPagesPerKey is at least 2.
                const double ms = client->searchPage(key, 1 + s / int(std::size(kKeys)) % kPagesPerKey);
                if (ms < 0)
                    ++failed;
                else
                    times[size_t(c)].push_back(ms);
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> first;
    std::vector<double> later;
    for (const auto &t : times) {
        // The first pass is counted in successful answers, so a failed search shifts later
        // searches into it.
        const auto split = t.begin() + qsizetype(std::min(kFirstPass, t.size()));
        first.insert(first.end(), t.begin(), split);
        later.insert(later.end(), split, t.end());
    }
    std::erase(loginTimes, -1.0);
    Run result;
    // Failed logins are the clients with no recorded time. A seconds value of 0 makes print show 0
    // pages/s for logins and the first pass. Only the steady figures carry the failures and the
    // wall time.
    result.logins = summarise(loginTimes, size_t(clients) - loginTimes.size(), 0);
    result.firstPass = summarise(std::move(first), 0, 0);
    result.steady = summarise(std::move(later), failed.load(), seconds);
    return result;
}

Run searchWhileServing(quint16 port, int clients, int searches, const std::function<void()> &whileWaiting)
{
    return searchWhileServing([port] { return std::make_unique<LoadClient>(port); }, clients, searches,
                              whileWaiting);
}

Run searchWhileServing(const Connect &connect, int clients, int searches,
                       const std::function<void()> &whileWaiting)
{
    Run figures;
    // The service's loop waits for its events, as in a real service: a loop
    // that spun here would take a core from the threads being measured.
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(5);
    if (whileWaiting)
        QObject::connect(&tick, &QTimer::timeout, &loop, whileWaiting);
    std::thread driver([&] {
        figures = searchFromClients(connect, clients, searches);
        // A queued call, so the loop quits on its own thread. If the driver finishes before exec
        // starts, the posted quit still runs once exec begins.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    tick.start();
    loop.exec();
    driver.join();
    return figures;
}

// Pages per second is count divided by seconds, or 0 when seconds is 0.
void print(const char *what, const Figures &f)
{
    std::printf("    %-20s %5zu pages  p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms  %7.1f pages/s  failed %zu\n",
                what, f.count, f.p50, f.p99, f.max, f.seconds > 0 ? double(f.count) / f.seconds : 0.0,
                f.failed);
}

} // namespace SearchLoad
