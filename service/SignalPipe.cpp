#include "service/SignalPipe.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// The write end for each signal number; read by the handler, hence atomic.
std::atomic<int> writeEnds[NSIG];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads these");
} // namespace

SignalPipe::SignalPipe(const QList<int> &signalNumbers, QObject *parent)
    : QObject(parent), numbers(signalNumbers)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return;
    notifier = std::make_unique<QSocketNotifier>(fds[1], QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, &SignalPipe::onReadable);
    struct sigaction action = {};
    action.sa_handler = &SignalPipe::handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : numbers) {
        writeEnds[number] = fds[0];
        sigaction(number, &action, nullptr);
    }
}

SignalPipe::~SignalPipe()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    for (const int number : numbers) {
        sigaction(number, &action, nullptr);
        writeEnds[number] = -1;
    }
    notifier.reset();
    for (int &fd : fds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void SignalPipe::handler(int signalNumber)
{
    const int savedErrno = errno;
    const int fd = writeEnds[signalNumber];
    const char byte = char(signalNumber);
    if (fd >= 0)
        (void)!::write(fd, &byte, 1);
    errno = savedErrno;
}

void SignalPipe::onReadable()
{
    char byte = 0;
    if (::read(fds[1], &byte, 1) == 1)
        emit received(int(byte));
}
