/*
 * Tests BlockingDataClient against a LoopbackPeer that accepts its connection and writes raw
 * frames. take<T> waits until a T arrives, its deadline passes, the connection closes or
 * interrupt() is called. Options::others decides whether other types are kept or dropped, and
 * pendingTypes() shows what is held. Other tests cover logIn reading the login ack, and an
 * automatic login on each connection whose reconnect repeats a request lost with the old one
 * through ask. They also cover a refused login ending every take, and an IWaitLoop run while a
 * take blocks.
 */
#include "net/BlockingDataClient.h"

#include "tests/support/LoopbackPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = BlockingDataClient::Clock;

std::string greeting()
{
    return frameBytes(kMsgConnected, "");
}

// Code 0 is what the client reads as accepted, as the logIn cases show.
std::string loginAck(int code, const std::string &info)
{
    Proto::UserLoginAck ack;
    ack.set_code(code);
    ack.set_info(info);
    return frameBytes(kMsgUserLoginAck, ack.SerializePartialAsString());
}

std::string adsChange(const std::string &ext)
{
    Proto::UserAdsChangeNtf ntf;
    ntf.set_ext(ext);
    return frameBytes(kMsgUserAdsChangeNtf, ntf.SerializePartialAsString());
}

// The frame the client writes for a message, to read exactly its length.
size_t frameLength(MsgHeader &msg)
{
    // Only the size Encode returns is kept; 4096 bytes holds the small requests used here.
    char buffer[4096];
    return size_t(msg.Encode(buffer, sizeof buffer));
}

// A request as the peer received it; null when it did not come whole.
template <class Msg> std::unique_ptr<Msg> readRequest(LoopbackPeer &peer, Msg expected)
{
    // Reads exactly one encoded frame's length, so bytes sent afterwards stay unread for the next
    // call.
    const std::string bytes = peer.read(frameLength(expected));
    std::unique_ptr<MsgHeader> msg = ConnectSession::decodeFrame(bytes.data(), int(bytes.size()));
    auto *typed = dynamic_cast<Msg *>(msg.get());
    // A short read or a different message type gives null.
    if (bytes.size() != frameLength(expected) || !typed)
        return nullptr;
    // Ownership moves from the base pointer to the typed one; release keeps the object from being
    // deleted twice.
    msg.release();
    return std::unique_ptr<Msg>(typed);
}

BlockingDataClient::Options optionsFor(const LoopbackPeer &peer)
{
    BlockingDataClient::Options options;
    options.port = peer.port();
    return options;
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(BlockingDataClient, ATakeThatFindsNothingEndsAtItsDeadlineAndLosesNothing)
{
    LoopbackPeer peer;
    BlockingDataClient client(optionsFor(peer));
    ASSERT_TRUE(peer.accept());
    peer.write(greeting());
    ASSERT_NE(client.take<MsgConnected>(5s), nullptr);

    peer.write(adsChange("a.com"));
    const Clock::time_point start = Clock::now();
    // Only an ads change is waiting, so the take runs to its 200ms deadline.
    EXPECT_EQ(client.take<MsgUserLoginAck>(200ms), nullptr);
    EXPECT_GE(secondsSince(start), 0.2);
    // The deadline only ended the wait: the connection and the other message are still there.
    EXPECT_FALSE(client.closed());
    EXPECT_EQ(client.pendingTypes(), std::vector<int>{kMsgUserAdsChangeNtf});
    peer.write(loginAck(0, "登录成功"));
    const auto ack = client.take<MsgUserLoginAck>(5s);
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->body.info(), "登录成功");
}

TEST(BlockingDataClient, ATakeSkipsOtherTypesAndKeepsOrDropsThemAsAsked)
{
    struct Case {
        const char *name;
        BlockingDataClient::Others others;
        std::vector<std::string> changesAfterTheAck;
        std::vector<int> leftOver;
    };
    // With keep, the greeting and the first change are held while the take waits for the ack, so
    // both changes come out afterwards and the greeting stays pending. With drop, skipped messages
    // are discarded, so only the change after the ack remains.
    const Case cases[] = {
        {"keep", BlockingDataClient::Others::Keep, {"first", "after"}, {kMsgConnected}},
        {"drop", BlockingDataClient::Others::Drop, {"after"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPeer peer;
        BlockingDataClient::Options options = optionsFor(peer);
        options.others = c.others;
        BlockingDataClient client(options);
        ASSERT_TRUE(peer.accept());
        peer.write(greeting() + adsChange("first") + loginAck(0, "") + adsChange("after"));
        ASSERT_NE(client.take<MsgUserLoginAck>(5s), nullptr);
        std::vector<std::string> changes;
        for (size_t i = 0; i < c.changesAfterTheAck.size(); ++i) {
            const auto change = client.take<MsgUserAdsChangeNtf>(5s);
            ASSERT_NE(change, nullptr);
            changes.push_back(change->body.ext());
        }
        EXPECT_EQ(changes, c.changesAfterTheAck);
        EXPECT_EQ(client.pendingTypes(), c.leftOver);
    }
}

TEST(BlockingDataClient, AClosedConnectionEndsAWaitingTakePromptlyAndIsNotMadeAgain)
{
    LoopbackPeer peer;
    BlockingDataClient client(optionsFor(peer));
    ASSERT_TRUE(peer.accept());
    peer.write(greeting() + adsChange("before the close"));
    ASSERT_NE(client.take<MsgConnected>(5s), nullptr);

    // Closing from another thread while the take waits: the wait ends on the close, not at its 60s
    // deadline.
    std::thread closer([&peer] { peer.closeConnection(); });
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(client.take<MsgUserLoginAck>(60s), nullptr);
    closer.join();
    EXPECT_LT(secondsSince(start), 30) << "ended by the close, not by its deadline";
    EXPECT_TRUE(client.closed());
    // What came before the close is still handed out, at once.
    const auto change = client.take<MsgUserAdsChangeNtf>(60s);
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(change->body.ext(), "before the close");
    // Once the kept message is gone, a take on a closed connection returns null at once.
    EXPECT_EQ(client.take<MsgUserAdsChangeNtf>(60s), nullptr);
    EXPECT_LT(secondsSince(start), 30);
    EXPECT_FALSE(peer.accept(500ms)) << "one connection only";
    // Without loginOnConnect, a closed connection is not made again.
    EXPECT_EQ(client.session().connectAttempts(), 1);
}

TEST(BlockingDataClient, InterruptEndsAWaitFromAnotherThread)
{
    LoopbackPeer peer;
    BlockingDataClient client(optionsFor(peer));
    ASSERT_TRUE(peer.accept());
    peer.write(greeting());
    ASSERT_NE(client.take<MsgConnected>(5s), nullptr);
    // Whether it comes before or during the take, the take ends at once.
    std::thread interrupter([&client] { client.interrupt(); });
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(client.take<MsgUserLoginAck>(60s), nullptr);
    interrupter.join();
    EXPECT_LT(secondsSince(start), 30);
    // The interrupt sticks: interrupted() stays true, and a message that arrives afterwards is not
    // handed out.
    EXPECT_TRUE(client.interrupted());
    peer.write(loginAck(0, ""));
    EXPECT_EQ(client.take<MsgUserLoginAck>(60s), nullptr) << "later takes end at once";
    EXPECT_LT(secondsSince(start), 30);
}

TEST(BlockingDataClient, LogInSendsTheCredentialsAndReadsTheAnswer)
{
    struct Case {
        const char *name;
        std::string answer; // frames the peer sends after reading the login; empty: none
        bool closeAfter;
        std::optional<LoginAnswer> expected;
    };
    const Case cases[] = {
        {"accepted", loginAck(0, "登录成功"), false, LoginAnswer{true, "登录成功"}},
        {"refused", loginAck(1, "用户名或密码错误"), false, LoginAnswer{false, "用户名或密码错误"}},
        {"other messages first", adsChange("x") + loginAck(0, ""), false, LoginAnswer{true, ""}},
        {"closed unanswered", "", true, std::nullopt},
        {"no answer in time", "", false, std::nullopt},
    };
    // The space in the password checks that credentials travel unaltered.
    const DataLogin login{"张三", "pass word"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPeer peer;
        BlockingDataClient client(optionsFor(peer));
        ASSERT_TRUE(peer.accept());
        peer.write(greeting());
        // The server reads the request frame and answers as the case says; an ASSERT inside the
        // thread only ends the lambda.
        std::thread server([&] {
            const auto request = readRequest(peer, login.request());
            ASSERT_NE(request, nullptr);
            EXPECT_EQ(request->body.username(), "张三");
            EXPECT_EQ(request->body.password(), "pass word");
            if (!c.answer.empty())
                peer.write(c.answer);
            if (c.closeAfter)
                peer.closeConnection();
        });
        // The unanswered cases end with nullopt, one at the 1.5s deadline and the other when the
        // close arrives; an ads change before the ack is skipped.
        const std::optional<LoginAnswer> answer = client.logIn(login, Clock::now() + 1500ms);
        server.join();
        ASSERT_EQ(answer.has_value(), c.expected.has_value());
        if (answer) {
            EXPECT_EQ(answer->accepted, c.expected->accepted);
            EXPECT_EQ(answer->info, c.expected->info);
        }
    }
}

// A client that logs in on its own: the greeting is answered with a login,
// a lost connection is made again, and a request lost with it is asked again
// once the new connection has logged in.
TEST(BlockingDataClient, LoginOnConnectLogsInAgainAndAsksAgainAfterAReconnect)
{
    LoopbackPeer peer;
    BlockingDataClient::Options options = optionsFor(peer);
    options.loginOnConnect = DataLogin{"demo", "demo123"};
    BlockingDataClient client(options);
    // Accepts a connection, greets, reads the automatic login request and answers it; it returns
    // false if any step fails.
    const auto serveLogin = [&peer, &options](int code) {
        if (!peer.accept())
            return false;
        peer.write(greeting());
        const auto request = readRequest(peer, options.loginOnConnect->request());
        if (!request || request->body.username() != "demo")
            return false;
        peer.write(loginAck(code, code == 0 ? "登录成功" : "用户名或密码错误"));
        return true;
    };
    ASSERT_TRUE(serveLogin(0));
    // awaitLogin returns the answer the client got on its own after the greeting.
    const std::optional<LoginAnswer> first = client.awaitLogin(Clock::now() + 5s);
    ASSERT_TRUE(first && first->accepted);
    EXPECT_EQ(client.connections(), 1);
    EXPECT_TRUE(client.pendingTypes().empty()) << "greeting and answer are the client's own";

    // The first request goes out and is lost with the connection; the second
    // connection logs in, and the request goes out again and is answered.
    std::atomic<int> requests{0};
    std::thread server([&] {
        MsgGetAdvertisingWebInfoReq expected;
        EXPECT_NE(readRequest(peer, expected), nullptr);
        peer.closeConnection();
        ASSERT_TRUE(serveLogin(0));
        EXPECT_NE(readRequest(peer, expected), nullptr);
        peer.write(frameBytes(kMsgGetAdvertisingWebInfoNtf, ""));
    });
    // ask calls the sender lambda, and calls it again after the new connection has logged in,
    // until the answer comes or 20s pass; requests counts the sends.
    const auto answer = client.ask<MsgGetAdvertisingWebInfoNtf>(
        [&] {
            ++requests;
            MsgGetAdvertisingWebInfoReq request;
            client.send(request);
        },
        Clock::now() + 20s);
    server.join();
    EXPECT_NE(answer, nullptr);
    EXPECT_EQ(requests.load(), 2);
    EXPECT_EQ(client.connections(), 2);
    EXPECT_FALSE(client.refusedLogin());
}

TEST(BlockingDataClient, ARefusedLoginOnConnectEndsEveryTakeWithTheServersText)
{
    LoopbackPeer peer;
    BlockingDataClient::Options options = optionsFor(peer);
    options.loginOnConnect = DataLogin{"demo", "wrong"};
    BlockingDataClient client(options);
    ASSERT_TRUE(peer.accept());
    std::thread server([&] {
        peer.write(greeting());
        EXPECT_NE(readRequest(peer, options.loginOnConnect->request()), nullptr);
        peer.write(loginAck(1, "用户名或密码错误"));
    });
    const Clock::time_point start = Clock::now();
    // No ads change is ever sent; the refused login alone ends the take well before 60s.
    EXPECT_EQ(client.take<MsgUserAdsChangeNtf>(60s), nullptr);
    server.join();
    EXPECT_LT(secondsSince(start), 30);
    const std::optional<LoginAnswer> refused = client.refusedLogin();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->info, "用户名或密码错误");
    // awaitLogin also returns the refusal, with accepted false.
    const std::optional<LoginAnswer> awaited = client.awaitLogin(Clock::now() + 60s);
    ASSERT_TRUE(awaited);
    EXPECT_FALSE(awaited->accepted);
}

// Stands in for a test's event loop that serves the other end: the peer only
// greets from inside it, so a take that blocked without running it would
// never see the greeting. Once it has greeted it waits to be woken.
class ServingLoop : public IWaitLoop {
public:
    explicit ServingLoop(LoopbackPeer &peer) : peer(peer) {}
    // Before greeting, each run waits up to the limit for the client's connection. After that it
    // blocks until wake() or the limit, then clears the flag so the next run waits again.
    void runFor(std::chrono::milliseconds most) override
    {
        ++runs;
        if (!greeted) {
            if (peer.accept(most)) {
                peer.write(greeting());
                greeted = true;
            }
            return;
        }
        std::unique_lock guard(lock);
        woken.wait_for(guard, most, [this] { return wakeSignalled; });
        wakeSignalled = false;
    }
    // The flag is set under the lock before notifying, so a wake that comes between runs is not
    // lost: the next runFor's predicate sees it at once.
    void wake() override
    {
        {
            std::lock_guard guard(lock);
            wakeSignalled = true;
            ++wakes;
        }
        woken.notify_all();
    }

    LoopbackPeer &peer;
    bool greeted = false;
    int runs = 0;
    std::mutex lock;
    std::condition_variable woken;
    bool wakeSignalled = false;
    int wakes = 0;
};

TEST(BlockingDataClient, AWaitLoopRunsWhileATakeWaits)
{
    LoopbackPeer peer;
    ServingLoop loop(peer);
    BlockingDataClient::Options options = optionsFor(peer);
    options.waitLoop = &loop;
    BlockingDataClient client(options);
    EXPECT_NE(client.take<MsgConnected>(10s), nullptr);
    EXPECT_TRUE(loop.greeted);
    EXPECT_GE(loop.runs, 1);
    {
        std::lock_guard guard(loop.lock);
        // wakes is read under the loop's lock, the same lock wake() holds while writing it.
        EXPECT_GE(loop.wakes, 1) << "an arrival wakes the loop";
    }
    const int runs = loop.runs;
    // Nothing more arrives, so the 50ms take keeps running the loop until its deadline.
    EXPECT_EQ(client.take<MsgUserLoginAck>(50ms), nullptr);
    EXPECT_GT(loop.runs, runs) << "the loop ran until the deadline";
}

} // namespace
