#pragma once

#include <QSslConfiguration>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>
#include <optional>

// Many data connections, each logged in and then silent, on a thread of their
// own with its own event loop: what the service holds for users whose
// clients sit connected with nothing to say. Plain, or inside TLS.
class IdleConnections {
public:
    struct Counts {
        std::atomic<int> loggedIn{0};
        std::atomic<int> failed{0};
        std::atomic<int> lost{0}; // closed by the server after logging in
    };

    // Opens `count` connections in the background, a few at a time.
    IdleConnections(quint16 port, const std::optional<QSslConfiguration> &tls, int count, const QString &user,
                    const QString &password);
    // Closes them all.
    ~IdleConnections();
    IdleConnections(const IdleConnections &) = delete;
    IdleConnections &operator=(const IdleConnections &) = delete;

    const Counts &counts() const { return tally; }
    bool settled() const { return tally.loggedIn + tally.failed == total; }

private:
    class Opener;

    const int total;
    Counts tally;
    QThread thread;
    Opener *opener = nullptr; // lives on the thread
};
