#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <initializer_list>
#include <optional>

// A desktop session of a test's own: a private D-Bus session bus, an X server,
// the notification service dunst and dbus-monitor reading the bus. Each part
// is a child process ended with its object.
namespace TestSupport {

// The programs of `tools` not found on PATH; empty when all are there.
QStringList missingTools(std::initializer_list<const char *> tools);

// A session bus that starts no service by itself: only what a test starts
// owns a name on it.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    bool isRunning() const { return !busAddress.isEmpty(); }
    QString address() const { return busAddress; }
    // What went wrong when it is not running.
    QString log() const { return startLog; }
    // A new connection of this process to the bus, closed with the bus object.
    QDBusConnection connection();
    // The environment for a child on this bus.
    QProcessEnvironment environment() const;

private:
    QTemporaryDir folder;
    QProcess daemon;
    QString busAddress;
    QString startLog;
    QStringList connectionNames;
};

// An X server on a display Xvfb chose itself.
class PrivateDisplay {
public:
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay &) = delete;
    PrivateDisplay &operator=(const PrivateDisplay &) = delete;

    bool isRunning() const { return !displayName.isEmpty(); }
    // ":N"
    QString name() const { return displayName; }
    QString log() const { return startLog; }

private:
    QProcess server;
    QString displayName;
    QString startLog;
};

// dunst with its built-in settings, owning org.freedesktop.Notifications on
// the bus once isRunning().
class Dunst {
public:
    Dunst(PrivateBus &bus, const PrivateDisplay &display);
    ~Dunst();
    Dunst(const Dunst &) = delete;
    Dunst &operator=(const Dunst &) = delete;

    bool isRunning() const { return running; }
    QString log();
    // dunstctl with `arguments` against this dunst; true when it ended with 0.
    bool control(const QStringList &arguments);
    // How many notices it shows now ("dunstctl count displayed"); -1 when it did not say.
    int displayed();

private:
    // What dunstctl printed, or nothing when it failed.
    std::optional<QByteArray> dunstctl(const QStringList &arguments);

    QProcessEnvironment environment;
    QTemporaryDir folder;
    QProcess process;
    bool running = false;
};

// dbus-monitor on the bus, from the moment isRunning() is true.
class BusMonitor {
public:
    BusMonitor(const PrivateBus &bus, const QStringList &matchRules);
    ~BusMonitor();
    BusMonitor(const BusMonitor &) = delete;
    BusMonitor &operator=(const BusMonitor &) = delete;

    bool isRunning() const { return attached; }
    // Everything it printed so far.
    QString text();

private:
    QProcess process;
    QByteArray printed;
    bool attached = false;
};

// Ends a child: asked first, killed when it does not go.
void stopProcess(QProcess &process);

} // namespace TestSupport
