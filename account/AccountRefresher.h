#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

class AccountState;
class ServiceBase;
struct LoginResult;
struct WebCredentials;

// Logs the account in again every period, so that the mailbox, notice, link
// and page the web service hands out stay current. Each turn copies the
// service as it is then (endpoint and credentials included) and makes its
// request on a thread of its own; the result comes back through this
// object's event loop, which stores it in the account. Widget-free; made and
// used on a thread that runs an event loop (the GUI thread).
//
// stop() never holds up the caller: a turn in the middle of its web request
// is left to finish by itself (its thread is detached) and its result is
// still stored. The turn's thread holds nothing of its caller's: a result
// that comes back after this object is gone is dropped.
class AccountRefresher {
public:
    AccountRefresher(AccountState &account, const ServiceBase &service, std::chrono::milliseconds period);
    ~AccountRefresher();
    AccountRefresher(const AccountRefresher &) = delete;
    AccountRefresher &operator=(const AccountRefresher &) = delete;

    // Starts the turns; the first one comes one period later, each next one a
    // period after the last was stored. Does nothing when already running.
    void start();
    // Ends the turns; a request in flight is not waited for.
    void stop();
    bool running() const { return active; }

private:
    // Where a turn's thread hands its result: shared with the threads, which
    // may outlive this object.
    struct Mailbox;

    void beginTurn();
    void endTurn(std::uint64_t turn, const LoginResult &result, const WebCredentials &used);

    AccountState &account;
    const ServiceBase &service;
    std::chrono::milliseconds period;
    bool active = false;
    std::uint64_t turns = 0; // the number of the latest turn
    std::thread thread;      // the latest turn's, until its result is stored
    std::shared_ptr<Mailbox> mailbox;
    // Receives the results; a result posted to it is dropped with it.
    QObject inbox;
    QTimer timer;
};
