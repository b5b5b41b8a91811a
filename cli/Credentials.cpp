/*
 * Keeps a user name and password as two percent-encoded lines in a file, and reads typed input
 * with or without echo. read opens the file without following a symbolic link and checks the open
 * descriptor itself: it must be a regular file owned by the effective user with no group or other
 * permission bits. write builds the whole content in a sibling ".new" file of mode 0600, syncs it
 * and renames it over the target. promptSecret turns echo off on the terminal and records the old
 * settings in the shared `hidden` state, so restoreTerminal can put them back exactly once,
 * whether it is called from the prompt or after a signal.
 */
#include "cli/Credentials.h"

#include "cli/CliFailure.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace cli {

namespace {

constexpr qsizetype kMaxFileBytes = 64 * 1024;

// errno is read when this is called, so it must be built before any later call can change errno;
// write builds its failure before unlinking for that reason.
Failure fileFailure(const QString &what, const QString &path)
{
    return {Refused,
            QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno)))};
}

// The terminal's settings while a prompt hides the input; restored by the
// prompt itself or, after a signal, by restoreTerminal().
struct HiddenInput {
    std::atomic<bool> active{false};
    int fd = -1;
    termios saved{};
};
HiddenInput hidden;

// Reads one byte at a time so nothing past the newline is taken from the descriptor, and retries
// reads cut short by a signal. Bytes past kMaxFileBytes are dropped, but reading still runs on to
// the newline or end of input. "abc\r\n" yields "abc".
QByteArray readLine(int fd)
{
    QByteArray line;
    char c = 0;
    for (;;) {
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || c == '\n')
            break;
        if (line.size() < kMaxFileBytes)
            line += c;
    }
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace

CredentialFile::CredentialFile(QString path) : filePath(std::move(path))
{
}

QString CredentialFile::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           QStringLiteral("/credentials");
}

std::optional<Credentials> CredentialFile::read() const
{
    // Opened first and judged by its descriptor, so what is checked is what is read.
    const int fd = ::open(QFile::encodeName(filePath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw fileFailure(QStringLiteral("cannot open"), filePath);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::close(fd);
        throw Failure{Refused,
                      QStringLiteral("%1 may be read or changed by others; not used (chmod 600 it, or "
                                     "log in again)")
                          .arg(filePath)};
    }
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // The size check comes before the append, so up to one buffer beyond the cap (69632 bytes
        // in all) may be kept; anything after that is left unread.
        if (got <= 0 || bytes.size() > kMaxFileBytes)
            break;
        bytes.append(buffer, got);
    }
    ::close(fd);
    const QList<QByteArray> lines = bytes.split('\n');
    // "name" with no newline splits into one part and is refused; "name\n" splits into two and is
    // accepted with an empty password.
    if (lines.size() < 2 || lines[0].isEmpty())
        throw Failure{Refused, QStringLiteral("%1 is not a credentials file; log in again").arg(filePath)};
    return Credentials{QString::fromUtf8(QByteArray::fromPercentEncoding(lines[0])),
                       QString::fromUtf8(QByteArray::fromPercentEncoding(lines[1]))};
}

void CredentialFile::write(const Credentials &credentials) const
{
    const QString dir = QFileInfo(filePath).absolutePath();
    if (!QDir().mkpath(dir))
        throw fileFailure(QStringLiteral("cannot create"), dir);
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    // Percent-encoded, so no name or password can break the two lines apart.
    const QByteArray bytes = credentials.user.toUtf8().toPercentEncoding() + '\n' +
                             credentials.password.toUtf8().toPercentEncoding() + '\n';
    const QString temporary = filePath + QStringLiteral(".new");
    const QByteArray temporaryName = QFile::encodeName(temporary);
    ::unlink(temporaryName.constData());
    const int fd =
        ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw fileFailure(QStringLiteral("cannot write"), temporary);
    bool written =
        ::fchmod(fd, 0600) == 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    // The call is placed first in each expression, so fsync and close run even after an earlier
    // step failed, and the descriptor is always closed.
    written = ::fsync(fd) == 0 && written;
    written = ::close(fd) == 0 && written;
    // rename replaces the target in one step, so a reader sees either the old file or the whole
    // new one.
    if (!written || ::rename(temporaryName.constData(), QFile::encodeName(filePath).constData()) != 0) {
        const Failure failure = fileFailure(QStringLiteral("cannot write"), filePath);
        ::unlink(temporaryName.constData());
        throw failure;
    }
}

bool CredentialFile::remove() const
{
    // False both when there was no file and when unlinking failed for another reason.
    return ::unlink(QFile::encodeName(filePath).constData()) == 0;
}

QString promptLine(const QString &prompt)
{
    std::fputs(prompt.toUtf8().constData(), stderr);
    std::fflush(stderr);
    return QString::fromUtf8(readLine(STDIN_FILENO));
}

QString promptSecret(const QString &prompt)
{
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    // Without a controlling terminal the line comes from standard input, and echo is not changed.
    if (tty < 0)
        return QString::fromUtf8(readLine(STDIN_FILENO));
    const QByteArray text = prompt.toUtf8();
    (void)!::write(tty, text.constData(), size_t(text.size()));
    termios settings{};
    const bool isTerminal = ::tcgetattr(tty, &settings) == 0;
    // The descriptor and saved settings are filled in before `active` is set, so a signal path
    // that sees `active` finds them ready. ECHONL still echoes the Enter key, and TCSAFLUSH
    // discards input typed before the prompt.
    if (isTerminal) {
        hidden.fd = tty;
        hidden.saved = settings;
        hidden.active = true;
        settings.c_lflag &= ~tcflag_t(ECHO);
        settings.c_lflag |= ECHONL;
        ::tcsetattr(tty, TCSAFLUSH, &settings);
    }
    const QByteArray line = readLine(tty);
    // Called before the descriptor is closed, because `hidden.fd` refers to it.
    restoreTerminal();
    ::close(tty);
    return QString::fromUtf8(line);
}

void restoreTerminal()
{
    // exchange lets only the first caller restore, so the prompt and a signal path never both
    // apply the saved settings.
    if (hidden.active.exchange(false))
        ::tcsetattr(hidden.fd, TCSAFLUSH, &hidden.saved);
}

} // namespace cli
