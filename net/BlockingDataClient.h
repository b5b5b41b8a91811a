#pragma once

#include "net/ConnectSession.h"
#include "net/DataLogin.h"
#include "net/MsgHeader.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Runs the caller's own event loop while a take waits: for a caller whose
// thread also serves the other end (a service in the same process).
class IWaitLoop {
public:
    virtual ~IWaitLoop() = default;
    // Runs the loop for at most `most`; it may return sooner (a loop that
    // wake() cannot reach should, to look at the queue again).
    virtual void runFor(std::chrono::milliseconds most) = 0;
    // Worker thread, after each arrival and on interrupt(): a running
    // runFor() should return soon.
    virtual void wake() {}
};

// A blocking client of the data server: the client's connection worker on a
// thread of its own, every message it delivers queued in order, and takes
// that wait, up to a deadline, for the first message of a type. Tests,
// benchmarks and kestrel-cli all talk to the data server through it.
class BlockingDataClient {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kDefaultWait{10'000};

    // What a take does with messages of other types that came before its own.
    enum class Others {
        Keep, // left queued in order for a later take
        Drop, // dropped: a long-running client never piles up what it does not ask for
    };

    struct Options {
        std::string host = "127.0.0.1";
        uint16_t port = ConnectSession::kDefaultPort;
        // Unset: one connection. Its greeting and the login's answer are queued
        // like any message, and once the connection closes it is not made again:
        // a take ends as soon as nothing it could take is left.
        // Set: every connection is logged in as soon as it greets, a lost one
        // is made again, greetings and login answers are not queued, and ask()
        // asks again after each new login.
        std::optional<DataLogin> loginOnConnect;
        Others others = Others::Keep;
        // Where the worker's diagnostic lines go; dropped when unset.
        std::function<void(const std::string &)> diagnostics;
        // Set: a waiting take runs this loop, which outlives the client.
        IWaitLoop *waitLoop = nullptr;
        // Set: every connection goes through it (TLS); kept until the worker ends.
        std::shared_ptr<IStreamSecurity> security;
    };

    explicit BlockingDataClient(Options options);
    virtual ~BlockingDataClient();
    BlockingDataClient(const BlockingDataClient &) = delete;
    BlockingDataClient &operator=(const BlockingDataClient &) = delete;

    // Queues one request.
    void send(MsgHeader &msg);
    void sendLogin(const DataLogin &login);

    // The first queued message of the type, waiting for it until `until`; null
    // when the time is up, the connection closed, a login was refused (with
    // loginOnConnect) or interrupt() was called.
    std::unique_ptr<MsgHeader> take(int type, Clock::time_point until);
    std::unique_ptr<MsgHeader> take(int type, std::chrono::milliseconds wait = kDefaultWait)
    {
        return take(type, Clock::now() + wait);
    }
    template <class Msg> std::unique_ptr<Msg> take(Clock::time_point until)
    {
        return downcast<Msg>(take(Msg::kType, until));
    }
    template <class Msg> std::unique_ptr<Msg> take(std::chrono::milliseconds wait = kDefaultWait)
    {
        return take<Msg>(Clock::now() + wait);
    }

    // Sends a request with `request` and takes its answer of the type. With
    // loginOnConnect, a request lost to a reconnection is sent again once the
    // new connection has logged in.
    std::unique_ptr<MsgHeader> ask(int type, const std::function<void()> &request, Clock::time_point until);
    template <class Msg>
    std::unique_ptr<Msg> ask(const std::function<void()> &request, Clock::time_point until)
    {
        return downcast<Msg>(ask(Msg::kType, request, until));
    }

    // One connection: takes the greeting, logs in and takes the answer;
    // nullopt when none came in time.
    std::optional<LoginAnswer> logIn(const DataLogin &login, Clock::time_point until);
    // With loginOnConnect: waits for a login's answer (the latest, when one
    // came already); nullopt when none came in time.
    std::optional<LoginAnswer> awaitLogin(Clock::time_point until);
    // With loginOnConnect: the answer of a login that was refused, which ends
    // every take.
    std::optional<LoginAnswer> refusedLogin() const;

    // Types queued and not yet taken, in order.
    std::vector<int> pendingTypes() const;
    // Any thread: every wait ends now and later ones at once.
    void interrupt();
    bool interrupted() const;
    // The connection closed (without loginOnConnect).
    bool closed() const;
    // Connections made so far (a new one means answers lost).
    int connections() const;

    ConnectSession &session() { return connection; }

private:
    // What the worker hands its messages to. Not this object itself: a class
    // made on this one is still being built (its vtable being set) while the
    // worker already delivers.
    class Receiver final : public IConnectSessionHandler {
    public:
        explicit Receiver(BlockingDataClient &client) : client(client) {}
        void OnMessage(std::unique_ptr<MsgHeader> msg) override { client.received(std::move(msg)); }

    private:
        BlockingDataClient &client;
    };

    void received(std::unique_ptr<MsgHeader> msg);

    template <class Msg> static std::unique_ptr<Msg> downcast(std::unique_ptr<MsgHeader> msg)
    {
        // The factory makes exactly Msg for Msg::kType.
        if (auto *typed = dynamic_cast<Msg *>(msg.get())) {
            msg.release();
            return std::unique_ptr<Msg>(typed);
        }
        return nullptr;
    }
    // Waits, under `guard`, until ready() holds or the time is up; whether it held.
    bool waitUntil(std::unique_lock<std::mutex> &guard, Clock::time_point until,
                   const std::function<bool()> &ready);
    // Takes the first queued message of the type, as the Others rule says.
    std::unique_ptr<MsgHeader> pull(int type);
    // Nothing more can come for a take.
    bool endedLocked() const;

    const Options options;
    Receiver receiver{*this};
    ConnectSession connection;
    mutable std::mutex lock;
    std::condition_variable arrived;
    std::deque<std::unique_ptr<MsgHeader>> queue;
    bool stopped = false;
    bool connectionClosed = false;
    int greetings = 0;
    int loginsAccepted = 0;
    // With loginOnConnect: the latest login's answer; a refusal ends every take.
    std::optional<LoginAnswer> lastLogin;
    std::thread worker;
};
