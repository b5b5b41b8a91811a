#include "account/AccountRefresher.h"

#include "tests/support/CannedWebFixture.h"
#include "tests/support/ServiceTestSupport.h"
#include "tests/support/WaitUntil.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

class AccountRefresherTest : public CannedWebFixture {
protected:
    void SetUp() override
    {
        // As the login dialog leaves them: the account and the service's signature alike.
        state().userName = QStringLiteral("alice");
        state().password = QStringLiteral("secret");
        service.setCredentials({state().userName, state().password});
    }
};

TEST_F(AccountRefresherTest, LogsInAgainEveryPeriodAndStoresWhatItGets)
{
    std::mutex lock;
    std::vector<Clock::time_point> arrivals;
    CannedHttpServer server([&](const QByteArray &) {
        std::lock_guard guard(lock);
        arrivals.push_back(Clock::now());
        return CannedHttpServer::ok("0|1|2|3|m@qq.com|turn " + QByteArray::number(int(arrivals.size())));
    });
    useServer(server);
    const auto period = 300ms;
    AccountRefresher refresher(state(), service, period);

    const Clock::time_point started = Clock::now();
    refresher.start();
    EXPECT_TRUE(refresher.running());
    ASSERT_TRUE(WaitUntil([&] { return state().noticeText == QStringLiteral("turn 2"); }));
    refresher.stop();
    EXPECT_FALSE(refresher.running());

    // Taken before `lock`: the server holds its own lock while the handler takes `lock`.
    const QByteArray target = server.targets().value(0);
    std::lock_guard guard(lock);
    ASSERT_GE(arrivals.size(), 2u);
    EXPECT_GE(arrivals[0] - started, period) << "the first turn waits one period";
    EXPECT_GE(arrivals[1] - arrivals[0], period);
    EXPECT_EQ(state().loginCode, 0);
    EXPECT_EQ(state().mailbox, QStringLiteral("m@qq.com"));
    EXPECT_EQ(QueryParameter(target, "user"), QStringLiteral("alice"));
    EXPECT_EQ(QueryParameter(target, "pass"), QStringLiteral("secret"));
    EXPECT_EQ(QueryParameter(target, "type"), QStringLiteral("2"));
}

// The web service answers once, then goes quiet in one of three ways: every
// later turn must end within the request limits and leave each field as the
// answered turn stored it (the title keeps its mailbox, the banner its page).
TEST_F(AccountRefresherTest, TurnsWhileTheServiceIsGoneChangeNothing)
{
    using R = CannedHttpServer::Reply;
    const std::pair<const char *, R> outages[] = {
        {"silent", CannedHttpServer::silent()},
        {"trickling", CannedHttpServer::trickle()},
        {"server error", CannedHttpServer::withStatus(503, "busy")},
    };
    for (const auto &[name, outage] : outages) {
        SCOPED_TRACE(name);
        std::atomic<int> requests{0};
        CannedHttpServer server([&, reply = outage](const QByteArray &) {
            return ++requests == 1 ? CannedHttpServer::ok("0|1|2|3|m@qq.com|notice|http://l/|7|http://p/")
                                   : reply;
        });
        useServer(server);
        service.setTimeouts(HttpTimeouts{200ms, 400ms});
        AccountRefresher refresher(state(), service, 50ms);
        refresher.start();
        ASSERT_TRUE(WaitUntil([&] { return state().mailbox == QStringLiteral("m@qq.com"); }));
        const AccountData answered = state();
        // Two more turns have started: the first of them has ended, on its time-out.
        ASSERT_TRUE(WaitUntil([&] { return requests.load() >= 3; }));
        refresher.stop();

        const AccountData &now = state();
        EXPECT_EQ(now.mailbox, answered.mailbox);
        EXPECT_EQ(now.noticeText, QStringLiteral("notice"));
        EXPECT_EQ(now.linkUrl, QStringLiteral("http://l/"));
        EXPECT_EQ(now.pageUrl, QStringLiteral("http://p/"));
        EXPECT_EQ(now.loginCode, 0);
        EXPECT_EQ(now.loginMessage, answered.loginMessage);
        EXPECT_EQ(now.userName, QStringLiteral("alice"));
        EXPECT_EQ(now.password, QStringLiteral("secret"));
    }
}

TEST_F(AccountRefresherTest, StopBetweenTurnsEndsTheThreadAtOnce)
{
    CannedHttpServer server([](const QByteArray &) { return CannedHttpServer::ok("0|1|2|3|m"); });
    useServer(server);
    AccountRefresher refresher(state(), service, std::chrono::hours(1));
    refresher.start();
    const Clock::time_point asked = Clock::now();
    refresher.stop();
    EXPECT_LT(Clock::now() - asked, 2s);
    EXPECT_FALSE(refresher.running());
    EXPECT_TRUE(server.targets().isEmpty());
}

// Lets a hanging handler go, at the latest when it is destroyed.
class Gate {
public:
    ~Gate() { open(); }
    void open()
    {
        if (!opened) {
            opened = true;
            promise.set_value();
        }
    }
    // The copy keeps the shared state alive while a waiter returns from a gate
    // its owner has just opened and destroyed.
    void wait() const
    {
        const std::shared_future<void> mine = future;
        mine.wait();
    }

private:
    std::promise<void> promise;
    std::shared_future<void> future = promise.get_future().share();
    bool opened = false;
};

// Stop must not wait for a hanging request; the turn still completes once the
// request returns, as it would have without the stop.
TEST_F(AccountRefresherTest, StopDoesNotWaitForARequestInFlight)
{
    std::optional<CannedHttpServer> server;
    Gate gate; // destroyed before the server, which waits for its handler
    std::atomic<int> requests{0};
    server.emplace([&](const QByteArray &) {
        ++requests;
        gate.wait();
        return CannedHttpServer::ok("0|1|2|3|m@qq.com|late");
    });
    useServer(*server);
    // Long enough that waiting for the request would show, short enough that it ends.
    service.setTimeouts(HttpTimeouts{5s, 5s});

    AccountRefresher refresher(state(), service, 20ms);
    refresher.start();
    ASSERT_TRUE(WaitUntil([&] { return requests.load() == 1; }));
    const Clock::time_point asked = Clock::now();
    refresher.stop();
    EXPECT_LT(Clock::now() - asked, 2s);
    EXPECT_FALSE(refresher.running());

    gate.open();
    EXPECT_TRUE(WaitUntil([&] { return state().noticeText == QStringLiteral("late"); }));
}

// Each turn asks as the service is then: a new endpoint or a new account
// (another login in the dialog) is followed from the next turn on.
TEST_F(AccountRefresherTest, EachTurnTakesTheServiceAsItIsThen)
{
    const auto answer = [](const QByteArray &) { return CannedHttpServer::ok("0|1|2|3|m@qq.com"); };
    CannedHttpServer before(answer);
    CannedHttpServer after(answer);
    useServer(before);
    AccountRefresher refresher(state(), service, 20ms);
    refresher.start();
    ASSERT_TRUE(WaitUntil([&] { return !before.targets().isEmpty(); }));

    useServer(after);
    service.setCredentials({"bob", "other"});
    ASSERT_TRUE(WaitUntil([&] { return state().userName == QStringLiteral("bob"); }));
    refresher.stop();
    // Every turn that copied the new account also copied the new endpoint.
    ASSERT_FALSE(after.targets().isEmpty());
    const QByteArray target = after.targets().last();
    EXPECT_EQ(QueryParameter(target, "user"), QStringLiteral("bob"));
    EXPECT_EQ(QueryParameter(target, "pass"), QStringLiteral("other"));
    EXPECT_EQ(state().password, QStringLiteral("other")) << "stored with the credentials it asked with";
}

// A turn's request may outlive the refresher, the account and the service it
// was started from (the program ends, a test ends): its answer is dropped and
// nothing of theirs is touched. Under AddressSanitizer a turn that held on
// to any of them fails here.
TEST_F(AccountRefresherTest, AnAnswerAfterTheRefresherIsGoneIsDropped)
{
    std::optional<CannedHttpServer> server;
    Gate gate; // destroyed before the server, which waits for its handler
    std::atomic<int> requests{0};
    std::atomic<bool> answered{false};
    server.emplace([&](const QByteArray &) {
        ++requests;
        gate.wait();
        answered = true;
        return CannedHttpServer::ok("0|1|2|3|m@qq.com|late");
    });

    // Held by the turn's copy of the service only while the turn lasts.
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> turnHolds = token;
    auto account = std::make_unique<AccountState>(dir.path() + QLatin1Char('/'));
    auto web = std::make_unique<ServiceBase>(QStringLiteral("127.0.0.1"), server->port());
    web->setCredentials({"alice", "secret"});
    web->setClock([token = std::move(token)] { return qint64(1'500'000'000); });
    auto refresher = std::make_unique<AccountRefresher>(*account, *web, 20ms);
    refresher->start();
    ASSERT_TRUE(WaitUntil([&] { return requests.load() == 1; }));

    refresher.reset();
    web.reset();
    account.reset();
    EXPECT_FALSE(turnHolds.expired()) << "the turn keeps its own copy of the service";
    gate.open();
    ASSERT_TRUE(WaitUntil([&] { return answered.load() && turnHolds.expired(); }));
    // Whatever the turn posted has had its chance to run.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(requests.load(), 1);
}

} // namespace
