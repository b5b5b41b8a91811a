/*
 * Runs a ConnectSession worker on its own thread and turns its pushed messages into blocking,
 * deadline-bound takes. received runs on that worker, queues each message under the one mutex, and
 * wakes waiters through the condition variable or the caller's wait loop; take, ask, logIn and
 * awaitLogin wait on that same state. The flags stopped, connectionClosed and lastLogin decide
 * when nothing more can come, so a wait ends early. The worker starts last in the constructor and
 * is joined in the destructor, so it only sees fully built members.
 */
#include "net/BlockingDataClient.h"

#include <algorithm>

BlockingDataClient::BlockingDataClient(Options clientOptions) : options(std::move(clientOptions))
{
    // The sink is copied into the lambda, so diagnostics never reach through this.
    connection.setDiagnosticSink([sink = options.diagnostics](const std::string &line) {
        if (sink)
            sink(line);
    });
    connection.configure(options.host, options.port, &receiver);
    connection.setSecurity(options.security.get());
    // The worker is the last member, so everything it touches is built before it starts.
    worker = std::thread([this] { connection.Run(); });
}

BlockingDataClient::~BlockingDataClient()
{
    // Stopping before joining lets Run return; received may still run until the join.
    connection.stop();
    worker.join();
}

void BlockingDataClient::received(std::unique_ptr<MsgHeader> msg)
{
    {
        std::lock_guard guard(lock);
        // Greetings are counted in both modes, so connections() shows each reconnection.
        if (msg->type == kMsgConnected)
            ++greetings;
        if (options.loginOnConnect) {
            // With loginOnConnect each greeting is answered with a login and is not queued.
            if (msg->type == kMsgConnected) {
                MsgUserLoginReq login = options.loginOnConnect->request();
                connection.Send(login);
                return;
            }
            if (const auto *ack = dynamic_cast<const MsgUserLoginAck *>(msg.get())) {
                lastLogin = LoginAnswer::of(*ack);
                // Login answers are kept in lastLogin, not queued; an accepted one lets ask see a
                // new login.
                if (lastLogin->accepted)
                    ++loginsAccepted;
                msg.reset();
            }
        } else if (msg->type == kMsgDisconnect) {
            // One connection only: the worker leaves instead of connecting again.
            connectionClosed = true;
            // The disconnect message itself is still queued below.
            connection.stop();
        }
        if (msg)
            queue.push_back(std::move(msg));
    }
    // Waiters are woken after the lock is released.
    arrived.notify_all();
    if (options.waitLoop)
        options.waitLoop->wake();
}

void BlockingDataClient::send(MsgHeader &msg)
{
    connection.Send(msg);
}

void BlockingDataClient::sendLogin(const DataLogin &login)
{
    MsgUserLoginReq request = login.request();
    connection.Send(request);
}

bool BlockingDataClient::endedLocked() const
{
    return stopped || connectionClosed || (lastLogin && !lastLogin->accepted);
}

std::unique_ptr<MsgHeader> BlockingDataClient::pull(int type)
{
    const auto matches = [type](const std::unique_ptr<MsgHeader> &msg) { return msg->type == type; };
    const auto found = std::find_if(queue.begin(), queue.end(), matches);
    if (options.others == Others::Drop) {
        std::unique_ptr<MsgHeader> taken;
        if (found != queue.end())
            taken = std::move(*found);
        // Drop discards everything before the match as well: queued types 5, 7, 5, 9 and a pull of
        // 9 empty the queue and return the 9; a type not queued empties it and returns null.
        queue.erase(queue.begin(), found == queue.end() ? found : found + 1);
        return taken;
    }
    if (found == queue.end())
        return nullptr;
    std::unique_ptr<MsgHeader> taken = std::move(*found);
    queue.erase(found);
    return taken;
}

bool BlockingDataClient::waitUntil(std::unique_lock<std::mutex> &guard, Clock::time_point until,
                                   const std::function<bool()> &ready)
{
    if (!options.waitLoop)
        return arrived.wait_until(guard, until, ready);
    // The caller's loop runs with the queue unlocked: the worker must be able
    // to deliver, and the loop may serve what the worker waits for.
    while (!ready()) {
        // Rounding up keeps a remainder of 0.4 ms as 1 ms instead of ending the wait early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0)
            return false;
        guard.unlock();
        options.waitLoop->runFor(left);
        guard.lock();
    }
    return true;
}

std::unique_ptr<MsgHeader> BlockingDataClient::take(int type, Clock::time_point until)
{
    std::unique_lock guard(lock);
    std::unique_ptr<MsgHeader> found;
    waitUntil(guard, until, [&] {
        // What already came is handed out even after the connection closed.
        found = stopped ? nullptr : pull(type);
        return found || endedLocked();
    });
    return found;
}

std::unique_ptr<MsgHeader> BlockingDataClient::ask(int type, const std::function<void()> &request,
                                                   Clock::time_point until)
{
    int logins = 0;
    {
        std::lock_guard guard(lock);
        // A change of this count during a wait means a new connection logged in and the request
        // may have been lost.
        logins = loginsAccepted;
    }
    for (;;) {
        request();
        std::unique_lock guard(lock);
        std::unique_ptr<MsgHeader> found;
        bool loggedInAgain = false;
        waitUntil(guard, until, [&] {
            found = stopped ? nullptr : pull(type);
            loggedInAgain = loginsAccepted != logins;
            return found || loggedInAgain || endedLocked();
        });
        // Only a new login without an answer sends the request again; a timeout, an end or an
        // answer returns.
        if (found || !loggedInAgain || endedLocked())
            return found;
        logins = loginsAccepted;
    }
}

std::optional<LoginAnswer> BlockingDataClient::logIn(const DataLogin &login, Clock::time_point until)
{
    // Without loginOnConnect the greeting and the answer are queued, so both are taken like any
    // message.
    if (!take<MsgConnected>(until))
        return std::nullopt;
    sendLogin(login);
    const std::unique_ptr<MsgUserLoginAck> ack = take<MsgUserLoginAck>(until);
    if (!ack)
        return std::nullopt;
    return LoginAnswer::of(*ack);
}

std::optional<LoginAnswer> BlockingDataClient::awaitLogin(Clock::time_point until)
{
    std::unique_lock guard(lock);
    waitUntil(guard, until, [&] { return lastLogin || endedLocked(); });
    // Also returns an answer that came before the call, or nullopt when the wait ended without
    // one.
    return lastLogin;
}

std::optional<LoginAnswer> BlockingDataClient::refusedLogin() const
{
    std::lock_guard guard(lock);
    if (lastLogin && !lastLogin->accepted)
        return lastLogin;
    return std::nullopt;
}

std::vector<int> BlockingDataClient::pendingTypes() const
{
    std::lock_guard guard(lock);
    std::vector<int> types;
    for (const auto &msg : queue)
        types.push_back(msg->type);
    return types;
}

void BlockingDataClient::interrupt()
{
    {
        std::lock_guard guard(lock);
        stopped = true;
    }
    arrived.notify_all();
    if (options.waitLoop)
        options.waitLoop->wake();
}

bool BlockingDataClient::interrupted() const
{
    std::lock_guard guard(lock);
    return stopped;
}

bool BlockingDataClient::closed() const
{
    std::lock_guard guard(lock);
    return connectionClosed;
}

int BlockingDataClient::connections() const
{
    std::lock_guard guard(lock);
    return greetings;
}
