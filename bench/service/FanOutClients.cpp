/*
 * Measures how a thousand or so logged-in data clients receive change notifications, all from one
 * worker thread that the constructor starts. The thread opens one loopback TCP connection per
 * login, keeping at most 32 in Greeting at once, and polls every open socket every 10 ms. Each
 * client moves from greeting, to login request, to login answer, to its first change notification,
 * to Ready. The counters are atomics that other threads read. After expectNotification arms
 * stamping, each Ready client records when its first change notification arrived, and
 * notificationDelays reads those stamps. The destructor stops and joins the thread before closing
 * sockets, so no socket is closed while it is being polled.
 */
#include "bench/service/FanOutClients.h"

#include "net/DataLogin.h"
#include "net/FrameCutter.h"
#include "net/MsgHeader.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Connections being opened and not yet greeted: the server accepts from a
// short queue, and a flood of connects only makes the kernel drop some.
constexpr size_t kOpeningAtOnce = 32;

} // namespace

struct FanOutClients::Client {
    enum class State { Greeting, LoggingIn, FirstNotification, Ready, Gone };
    int fd = -1;
    State state = State::Greeting;
    FrameCutter frames;
    const Login *login = nullptr;
    Clock::time_point notifiedAt;
    std::atomic<bool> notified{false}; // notifiedAt is set before
};

FanOutClients::FanOutClients(quint16 serverPort, std::vector<Login> clientLogins)
    : port(serverPort), logins(std::move(clientLogins))
{
    // Sized before the worker starts, so the loop and readers index it without any resizing. Slots
    // not yet opened stay null, and the destructor and notificationDelays skip them.
    states.resize(logins.size());
    worker = std::thread([this] { loop(); });
}

FanOutClients::~FanOutClients()
{
    stopping = true;
    worker.join();
    for (const auto &c : states) {
        if (c && c->fd >= 0)
            ::close(c->fd);
    }
}

// Every slot is dereferenced without a null check, so all clients must have been opened. armed is
// set last, after the flags and the arrival count are reset.
void FanOutClients::expectNotification()
{
    for (const auto &c : states)
        c->notified = false; // all opened: settled() held
    arrivals = 0;
    armed = true;
}

// Example: with stamps 3 ms and 1 ms after `since`, the result is {1.0, 3.0}. Clients never
// stamped, or already gone, are left out.
std::vector<double> FanOutClients::notificationDelays(Clock::time_point since) const
{
    std::vector<double> delays;
    for (const auto &c : states) {
        if (c && c->notified.load(std::memory_order_acquire))
            delays.push_back(std::chrono::duration<double, std::milli>(c->notifiedAt - since).count());
    }
    std::sort(delays.begin(), delays.end());
    return delays;
}

// A blocking connect. On failure the client is marked Gone and counted as refused, but its slot is
// still filled and `opened` still advances, so it is never retried. The result tells loop whether
// this client now counts toward kOpeningAtOnce.
bool FanOutClients::openNext()
{
    auto client = std::make_unique<Client>();
    client->login = &logins[opened];
    client->fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok =
        client->fd >= 0 && ::connect(client->fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0;
    if (!ok) {
        client->state = Client::State::Gone;
        ++refused;
    }
    states[opened++] = std::move(client);
    return ok;
}

// Counts a refusal only for a client that had not reached Ready and was not already Gone. This way
// a failure already counted in openNext, or a second drop, is not counted twice, and a Ready
// client that closes is not counted as refused.
void FanOutClients::drop(Client &client)
{
    if (client.state != Client::State::Ready && client.state != Client::State::Gone)
        ++refused;
    client.state = Client::State::Gone;
    ::close(client.fd);
    client.fd = -1;
}

void FanOutClients::loop()
{
    std::vector<pollfd> polled;
    std::vector<Client *> owners;
    while (!stopping) {
        size_t opening = 0;
        // Each pass recounts the clients still greeting, then tops them up. Example: with 32
        // greeting, when 5 of them move on to LoggingIn, the next pass opens 5 more.
        for (size_t i = 0; i < opened; ++i)
            opening += states[i]->state == Client::State::Greeting ? 1 : 0;
        while (opened < states.size() && opening < kOpeningAtOnce)
            opening += openNext() ? 1 : 0;
        polled.clear();
        owners.clear();
        // polled and owners are parallel arrays, so polled[i] belongs to owners[i]. Clients
        // already dropped (fd -1) are left out.
        for (size_t i = 0; i < opened; ++i) {
            if (states[i]->fd >= 0) {
                polled.push_back({states[i]->fd, POLLIN, 0});
                owners.push_back(states[i].get());
            }
        }
        // The 10 ms timeout means `stopping` is checked, and new clients opened, at least that
        // often, even when no data arrives.
        if (::poll(polled.data(), polled.size(), 10) <= 0)
            continue;
        for (size_t i = 0; i < polled.size(); ++i) {
            if (polled[i].revents != 0)
                onReadable(*owners[i]);
        }
    }
}

void FanOutClients::onReadable(Client &client)
{
    char *area = client.frames.writeArea(); // makes the room writeCapacity() counts
    const ssize_t n = ::recv(client.fd, area, client.frames.writeCapacity(), 0);
    if (n <= 0) {
        // A return of 0 means the server closed the connection. EAGAIN or EINTR only means trying
        // again on the next poll.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        drop(client);
        return;
    }
    client.frames.commit(size_t(n));
    const FrameCutter::Status status =
        client.frames.cut([&](const char *frame, int length) { onFrame(client, frame, length); });
    // A status other than Ok means framing failed. The fd check is needed because onFrame may
    // already have dropped the client during cut.
    if (status != FrameCutter::Status::Ok && client.fd >= 0)
        drop(client);
}

void FanOutClients::onFrame(Client &client, const char *frame, int length)
{
    // The message type is the little-endian 32-bit value at bytes 4 to 7 of the frame.
    const int32_t type = readLe32(frame + 4);
    switch (client.state) {
    case Client::State::Greeting:
        if (type == kMsgConnected) {
            MsgUserLoginReq req =
                DataLogin{client.login->user.toStdString(), client.login->password.toStdString()}.request();
            char buffer[1024];
            const int size = req.Encode(buffer, sizeof buffer);
            // A size of 0 means the request could not be encoded into the 1,024 bytes. A short
            // send is treated like a failed one.
            if (size == 0 || ::send(client.fd, buffer, size_t(size), MSG_NOSIGNAL) != size)
                drop(client);
            else
                client.state = Client::State::LoggingIn;
        }
        break;
    case Client::State::LoggingIn:
        if (type == kMsgUserLoginAck) {
            MsgUserLoginAck ack;
            ack.Decode(frame, length);
            if (LoginAnswer::of(ack).accepted)
                client.state = Client::State::FirstNotification;
            else
                drop(client);
        }
        break;
    case Client::State::FirstNotification:
        // A good login is followed by the account's ads at once.
        if (type == kMsgUserAdsChangeNtf) {
            client.state = Client::State::Ready;
            ++ready;
        }
        break;
    case Client::State::Ready:
        // Only the first notification after arming is stamped. The release store comes after
        // notifiedAt is written, so an acquire load in notificationDelays sees the stamp.
        if (type == kMsgUserAdsChangeNtf && armed && !client.notified) {
            client.notifiedAt = Clock::now();
            client.notified.store(true, std::memory_order_release);
            ++arrivals;
        }
        break;
    case Client::State::Gone:
        break;
    }
}
