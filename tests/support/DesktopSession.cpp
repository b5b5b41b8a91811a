/*
 * Starts throw-away desktop pieces for tests: a private D-Bus daemon, an Xvfb display, dunst on
 * both, and dbus-monitor on the bus. The bus and the display take their address or display number
 * from the child's first line of output; on failure that stays empty and startLog gets the child's
 * stderr. Dunst copies its environment from the bus and display, and it and the monitor poll with
 * WaitUntil until the child is ready or has exited. Each destructor stops its child, first with
 * terminate, then with kill.
 */
#include "tests/support/DesktopSession.h"

#include "tests/support/WaitUntil.h"

#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>

#include <atomic>

namespace TestSupport {

namespace {

// Starting a server is what takes longest on a loaded machine.
constexpr int kStartDeadlineMs = 60'000;

// The first line a child writes to its standard output.
QString firstLine(QProcess &process)
{
    // One deadline covers every read, so a line that arrives in slow pieces still gives up after
    // 60 seconds in total.
    QDeadlineTimer deadline(kStartDeadlineMs);
    QByteArray line;
    while (!line.contains('\n')) {
        // A child that exits or stays silent gives an empty string, which callers treat as
        // failure.
        if (deadline.hasExpired() || !process.waitForReadyRead(int(deadline.remainingTime())))
            return {};
        line += process.readAllStandardOutput();
    }
    // Only the text before the first newline counts; anything read after it is dropped.
    return QString::fromUtf8(line.left(line.indexOf('\n'))).trimmed();
}

} // namespace

QStringList missingTools(std::initializer_list<const char *> tools)
{
    QStringList missing;
    for (const char *tool : tools)
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            missing.append(QString::fromLatin1(tool));
    return missing;
}

void stopProcess(QProcess &process)
{
    // A process that was never started or has already ended is left alone.
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    // terminate sends SIGTERM on Unix; if the process has not exited after 5 s, kill forces it,
    // with another 5 s to reap it.
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// --- the bus -------------------------------------------------------------

PrivateBus::PrivateBus()
{
    // Without a folder nothing is started, and the bus has no address.
    if (!folder.isValid())
        return;
    // No <servicedir>: nothing is started on demand, so a test without dunst
    // has no notification service at all.
    const QString configuration =
        QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig>\n"
                       "  <type>session</type>\n"
                       "  <listen>unix:dir=%1</listen>\n"
                       "  <auth>EXTERNAL</auth>\n"
                       "  <policy context=\"default\">\n"
                       "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                       "    <allow eavesdrop=\"true\"/>\n"
                       "    <allow own=\"*\"/>\n"
                       "  </policy>\n"
                       "</busconfig>\n")
            .arg(folder.path());
    QFile file(folder.filePath(QStringLiteral("bus.conf")));
    if (!file.open(QIODevice::WriteOnly) || file.write(configuration.toUtf8()) < 0)
        return;
    file.close();
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--config-file=") + file.fileName(), QStringLiteral("--nofork"),
                  QStringLiteral("--print-address=1")});
    // --print-address=1 makes the daemon write its address to standard output, which is the first
    // line read here.
    busAddress = firstLine(daemon);
    if (busAddress.isEmpty())
        startLog = QStringLiteral("dbus-daemon: ") + QString::fromLocal8Bit(daemon.readAllStandardError());
}

PrivateBus::~PrivateBus()
{
    // Every named connection made through connection() is dropped before the daemon goes away.
    for (const QString &name : connectionNames)
        QDBusConnection::disconnectFromBus(name);
    stopProcess(daemon);
}

QDBusConnection PrivateBus::connection()
{
    static std::atomic<int> made{0};
    // The atomic counter keeps names unique across instances and threads, since Qt shares
    // connections by name.
    const QString name = QStringLiteral("kestrel-test-bus-%1").arg(++made);
    connectionNames.append(name);
    return QDBusConnection::connectToBus(busAddress, name);
}

QProcessEnvironment PrivateBus::environment() const
{
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    return variables;
}

// --- the display ---------------------------------------------------------

PrivateDisplay::PrivateDisplay()
{
    // "-displayfd 1" makes Xvfb pick a free display number and write it to standard output.
    server.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                  QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                  QStringLiteral("800x600x24")});
    const QString number = firstLine(server);
    if (number.isEmpty())
        startLog = QStringLiteral("Xvfb: ") + QString::fromLocal8Bit(server.readAllStandardError());
    else
        displayName = u':' + number;
}

PrivateDisplay::~PrivateDisplay()
{
    stopProcess(server);
}

// --- dunst ---------------------------------------------------------------

Dunst::Dunst(PrivateBus &bus, const PrivateDisplay &display) : environment(bus.environment())
{
    environment.insert(QStringLiteral("DISPLAY"), display.name());
    // Removing WAYLAND_DISPLAY leaves DISPLAY as the only display dunst is given.
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Its built-in settings; the user's own file (if any) must not count.
    const QString settings = folder.filePath(QStringLiteral("dunstrc"));
    QFile file(settings);
    // If the settings file cannot be written, dunst is never started.
    if (!folder.isValid() || !file.open(QIODevice::WriteOnly) || file.write("[global]\n") < 0)
        return;
    file.close();
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("dunst"), {QStringLiteral("-config"), settings});
    QDBusConnection watcher = bus.connection();
    // Waiting also stops when dunst exits, so a crash fails at once instead of running out the 60
    // s deadline.
    running = WaitUntil(
        [&] {
            return process.state() == QProcess::NotRunning ||
                   watcher.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications"));
        },
        kStartDeadlineMs);
    // A registered name is not enough: a dunst that has exited in the meantime counts as not
    // running.
    running = running && process.state() == QProcess::Running;
}

Dunst::~Dunst()
{
    stopProcess(process);
}

QString Dunst::log()
{
    return QString::fromLocal8Bit(process.readAll());
}

std::optional<QByteArray> Dunst::dunstctl(const QStringList &arguments)
{
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("dunstctl"), arguments);
    // A timeout, a crash or a non-zero exit gives nullopt, so control returns false and displayed
    // returns -1.
    if (!tool.waitForFinished(kStartDeadlineMs) || tool.exitStatus() != QProcess::NormalExit ||
        tool.exitCode() != 0)
        return std::nullopt;
    return tool.readAllStandardOutput();
}

bool Dunst::control(const QStringList &arguments)
{
    return dunstctl(arguments).has_value();
}

int Dunst::displayed()
{
    bool ok = false;
    // Example: the output "2\n" trims to "2" and gives 2, while no output fails toInt and gives
    // -1.
    const int count = dunstctl({QStringLiteral("count"), QStringLiteral("displayed")})
                          .value_or(QByteArray())
                          .trimmed()
                          .toInt(&ok);
    return ok ? count : -1;
}

// --- dbus-monitor --------------------------------------------------------

BusMonitor::BusMonitor(const PrivateBus &bus, const QStringList &matchRules)
{
    process.start(QStringLiteral("dbus-monitor"),
                  QStringList{QStringLiteral("--address"), bus.address()} + matchRules);
    // It says it became a monitor by losing the name the bus gave it.
    attached = WaitUntil(
        [&] {
            return process.state() == QProcess::NotRunning ||
                   text().contains(QStringLiteral("member=NameLost"));
        },
        kStartDeadlineMs);
    attached = attached && process.state() == QProcess::Running;
}

BusMonitor::~BusMonitor()
{
    stopProcess(process);
}

QString BusMonitor::text()
{
    // Output builds up in printed, so each call returns all output since start, not just the new
    // part.
    printed += process.readAllStandardOutput();
    return QString::fromUtf8(printed);
}

} // namespace TestSupport
