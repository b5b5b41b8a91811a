/*
 * Runs one TCP client connection on a worker thread while other threads queue frames and ask it to
 * stop. Run() repeats connectOnce() while Connecting or pollOnce() while Connected, then flushes
 * the send area. Only connectOnce() sets Connected, only stop() sets Stopping, and disconnect()
 * turns Connected back into Connecting. Queued bytes lie between sendRead and sendWrite under
 * positionsLock, and each Send() or stop() writes the eventfd so that a worker blocked in poll()
 * wakes up. Received bytes are cut by the FrameCutter, decoded through MsgFactory and passed to
 * the handler.
 */
#include "net/ConnectSession.h"

#include "net/MsgFactory.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {
// How long one connection attempt may take before it counts as failed.
constexpr int kConnectTimeoutMs = 10000;
} // namespace

// If eventfd() fails, wakeFd stays negative and wake() does nothing; it is non-blocking so
// drainWakeups() can read until it is empty.
ConnectSession::ConnectSession()
    : sendArea(std::make_unique<char[]>(kSendAreaSize)), wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

ConnectSession::~ConnectSession()
{
    if (socket >= 0)
        ::close(socket);
    if (wakeFd >= 0)
        ::close(wakeFd);
}

// Clears the received bytes and the send positions and sets Connecting, so the worker's first pass
// connects; the positions change under their lock because Send() reads them from another thread.
void ConnectSession::configure(const std::string &host, uint16_t port, IConnectSessionHandler *messageHandler)
{
    hostName = host;
    portNumber = port;
    handler = messageHandler;
    received.clear();
    {
        std::lock_guard lock(positionsLock);
        sendWrite = 0;
        sendRead = 0;
    }
    connectionState = Connecting;
}

void ConnectSession::setDiagnosticSink(std::function<void(const std::string &)> newSink)
{
    std::lock_guard lock(sinkLock);
    sink = std::move(newSink);
}

// A sink runs under sinkLock, so it cannot be swapped while it runs; without one, each line goes
// to standard output and is flushed at once.
void ConnectSession::diagnostic(const std::string &line)
{
    std::lock_guard lock(sinkLock);
    if (sink) {
        sink(line);
    } else {
        std::fputs(line.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
}

int ConnectSession::sendReadPosition() const
{
    std::lock_guard lock(positionsLock);
    return sendRead;
}

int ConnectSession::sendWritePosition() const
{
    std::lock_guard lock(positionsLock);
    return sendWrite;
}

// Encodes right after sendWrite, and the front is reused only once all queued bytes are sent. With
// 60000 bytes queued and 30000 sent, a 10000-byte frame does not fit the 5536 bytes left, and 0 is
// returned.
int ConnectSession::Send(MsgHeader &msg)
{
    int length = 0;
    {
        std::lock_guard lock(positionsLock);
        // Everything queued has gone out: start again at the front.
        if (sendRead > 0 && sendRead == sendWrite) {
            sendWrite = 0;
            sendRead = 0;
        }
        length = msg.Encode(sendArea.get() + sendWrite, kSendAreaSize - sendWrite);
        sendWrite += length;
    }
    if (length > 0)
        wake();
    return length;
}

void ConnectSession::stop()
{
    connectionState = Stopping;
    wake();
}

void ConnectSession::wake()
{
    const uint64_t one = 1;
    if (wakeFd >= 0)
        (void)!::write(wakeFd, &one, sizeof one);
}

void ConnectSession::drainWakeups()
{
    uint64_t count = 0;
    // Reads until the non-blocking eventfd is empty, so the next poll() does not return at once.
    while (::read(wakeFd, &count, sizeof count) > 0) {
    }
}

bool ConnectSession::pause(int ms)
{
    // A frame queued meanwhile also wakes the worker; it waits on, as the frame
    // can only leave once a connection exists. Only stop() cuts the wait short.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (connectionState.load() != Stopping) {
        // Recomputed on each pass because any wake-up ends poll() early; rounding up keeps 0.4 ms
        // left from becoming a zero-timeout poll that spins.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd fd{wakeFd, POLLIN, 0};
        ::poll(&fd, 1, int(left));
        drainWakeups();
    }
    return connectionState.load() != Stopping;
}

// The backoff gives the delay before the next attempt; an empty line from it is not printed.
void ConnectSession::attemptFailed(const std::string &what)
{
    const ReconnectBackoff::Step step = backoff.failed(std::chrono::steady_clock::now(), what);
    if (!step.line.empty())
        diagnostic(step.line);
    waitBeforeAttemptMs = step.delayMs;
}

void ConnectSession::Run()
{
    for (;;) {
        const int state = connectionState.load();
        if (state == Connecting)
            connectOnce();
        else if (state == Connected)
            pollOnce();
        // Checked after each pass; the socket is closed here because connectOnce() leaves it open
        // when it sees Stopping.
        if (connectionState.load() == Stopping) {
            if (socket >= 0) {
                ::close(socket);
                socket = -1;
            }
            break;
        }
        flushSendArea();
    }
    disconnect();
}

void ConnectSession::connectOnce()
{
    if (waitBeforeAttemptMs > 0) {
        const int wait = std::exchange(waitBeforeAttemptMs, 0);
        if (!pause(wait))
            return;
    }
    ++attempts;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    // Only IPv4 is requested and only the first result is used; the port is set afterwards because
    // getaddrinfo() is given no service.
    if (::getaddrinfo(hostName.c_str(), nullptr, &hints, &found) != 0 || !found) {
        attemptFailed("解析服务器地址出错！");
        return;
    }
    sockaddr_in address = *reinterpret_cast<sockaddr_in *>(found->ai_addr);
    ::freeaddrinfo(found);
    address.sin_family = AF_INET;
    address.sin_port = htons(portNumber);

    socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        attemptFailed("创建Socket出错！");
        return;
    }
    bool connected = ::connect(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (!connected && errno == EINPROGRESS) {
        // Wait for the outcome, but let stop() cut the wait short.
        pollfd fds[2] = {{socket, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
        int ready = 0;
        do {
            // A timeout leaves ready at 0 and connected false, so the attempt counts as failed.
            ready = ::poll(fds, 2, kConnectTimeoutMs);
        } while (ready < 0 && errno == EINTR);
        if (fds[1].revents & POLLIN)
            drainWakeups();
        if (ready > 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
            int error = 0;
            socklen_t size = sizeof error;
            // Writability only ends the wait; SO_ERROR says whether the connection succeeded.
            connected = ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
    }
    if (connectionState.load() == Stopping)
        return;
    if (!connected) {
        // The state is still Connecting, so disconnect() only closes the socket and delivers no
        // disconnect message.
        disconnect();
        attemptFailed("连接服务器出错！");
        return;
    }
    const int noDelay = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    if (streamSecurity && !secureSocket())
        return;
    // A new stream starts with the server's greeting: nothing held belongs to it.
    received.clear();
    int expected = Connecting;
    // A compare-exchange, so a stop() that arrived during connecting keeps Stopping.
    if (connectionState.compare_exchange_strong(expected, Connected)) {
        if (const std::string line = backoff.connected(std::chrono::steady_clock::now()); !line.empty())
            diagnostic(line);
    }
}

bool ConnectSession::secureSocket()
{
    // The socket is handed over and set to -1 so it is not closed twice here; the callback lets
    // the security layer give up once stop() was called.
    IStreamSecurity::Outcome outcome = streamSecurity->secure(
        std::exchange(socket, -1), hostName, wakeFd, [this] { return connectionState.load() == Stopping; });
    if (outcome.fd >= 0) {
        socket = outcome.fd;
        std::lock_guard lock(securityLock);
        lastSecurityFailure = {};
        return true;
    }
    // A failure caused by stopping is neither recorded nor counted.
    if (connectionState.load() == Stopping)
        return false;
    {
        std::lock_guard lock(securityLock);
        lastSecurityFailure = outcome;
    }
    attemptFailed(outcome.failure);
    return false;
}

IStreamSecurity::Outcome ConnectSession::securityFailure() const
{
    std::lock_guard lock(securityLock);
    return lastSecurityFailure;
}

// Waits without a timeout for socket data, Send() or stop(). POLLOUT is requested only while bytes
// are queued; otherwise a writable socket would make poll() return at once on every pass. The
// writing itself happens in Run().
void ConnectSession::pollOnce()
{
    bool pendingSend = false;
    {
        std::lock_guard lock(positionsLock);
        pendingSend = sendRead < sendWrite;
    }
    pollfd fds[2] = {{socket, short(POLLIN | (pendingSend ? POLLOUT : 0)), 0}, {wakeFd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
        if (errno != EINTR)
            diagnostic("select error!");
        return;
    }
    if (fds[1].revents & POLLIN)
        drainWakeups();
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP))
        receive();
}

void ConnectSession::receive()
{
    char *area = received.writeArea();
    const size_t room = received.writeCapacity();
    ssize_t got = 0;
    do {
        got = ::recv(socket, area, room, 0);
    } while (got < 0 && errno == EINTR);
    // A result of 0 means the peer closed; EAGAIN is a spurious wake-up and is ignored below.
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        // Closed or reset by the peer, or the socket is broken: start over.
        disconnect();
        return;
    }
    if (got < 0)
        return;
    received.commit(size_t(got));
    receivedTotal += uint64_t(got);
    // Frames of an unassigned type decode to null, and deliver() drops them.
    const FrameCutter::Status status =
        received.cut([this](const char *frame, int length) { deliver(decodeFrame(frame, length)); });
    // A bad length leaves the stream impossible to frame, so the connection is rebuilt.
    if (status == FrameCutter::Status::FrameTooLarge) {
        diagnostic("消息太大了:{0}");
        disconnect();
    } else if (status == FrameCutter::Status::FrameTooSmall) {
        diagnostic("消息长度错误:" + std::to_string(received.badLength()));
        disconnect();
    }
}

std::unique_ptr<MsgHeader> ConnectSession::decodeFrame(const char *frame, int length)
{
    // The type id is the little-endian word at bytes 4 to 7.
    std::unique_ptr<MsgHeader> msg = MsgFactory::createOwned(readLe32(frame + 4));
    if (msg)
        msg->Decode(frame, length);
    return msg;
}

void ConnectSession::flushSendArea()
{
    if (socket < 0 || connectionState.load() != Connected)
        return;
    int from = 0;
    int to = 0;
    {
        std::lock_guard lock(positionsLock);
        from = sendRead;
        to = sendWrite;
    }
    if (from >= to)
        return;
    // Bytes between the two positions are never touched by Send() until they are out.
    const ssize_t sent = ::send(socket, sendArea.get() + from, size_t(to - from), MSG_NOSIGNAL);
    if (sent <= 0)
        return;
    std::lock_guard lock(positionsLock);
    sendRead += int(sent);
}

void ConnectSession::disconnect()
{
    if (socket >= 0) {
        ::close(socket);
        socket = -1;
    }
    received.clear();
    // Only a Connected session goes on to the backoff and the disconnect message, so each lost
    // connection is reported once.
    int expected = Connected;
    if (!connectionState.compare_exchange_strong(expected, Connecting))
        return;
    waitBeforeAttemptMs = backoff.lost(std::chrono::steady_clock::now());
    deliver(MsgFactory::createOwned(kMsgDisconnect));
}

// The handler takes ownership; a null message or a missing handler drops it.
void ConnectSession::deliver(std::unique_ptr<MsgHeader> msg)
{
    if (msg && handler)
        handler->OnMessage(std::move(msg));
}
