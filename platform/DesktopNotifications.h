#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <utility>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;
class QImage;

namespace platform {

// Notifications shown by the desktop's own notification service
// (org.freedesktop.Notifications on the session bus), each with the action
// "查看".
//
// Nothing here blocks the caller: the service's answers come back through the
// event loop, each call bounded by Options::answerTimeoutMs, so a hung service
// cannot freeze the window that notifies. A notice the service does not take
// (absent, refusing, or silent past the time-out) comes back through
// unavailable() for the caller to show its own pop-up instead. From then on
// notify() refuses at once, and asks the service in the background whether it
// is back, until it is.
//
// Use:
//     DesktopNotifications notes(QDBusConnection::sessionBus(), options);
//     connect(&notes, &DesktopNotifications::viewRequested, ...);  // "查看" of notice `id`
//     connect(&notes, &DesktopNotifications::unavailable, ...);    // pop-up for notice `id` after all
//     if (const quint64 id = notes.notify(summary, body); id == 0)
//         ...;                                                     // pop-up now
class DesktopNotifications final : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Shown by the service as the sender of the notices.
        QString appName = QStringLiteral("Vorlant");
        // An icon name of the desktop's theme, or the absolute path of an image
        // file (saveNotificationIcon() writes one); empty for none.
        QString icon;
        // The desktop entry's name without ".desktop", for services that group by program.
        QString desktopEntry = QStringLiteral("vorlant");
        // How long one call may wait for the service's answer.
        int answerTimeoutMs = 2000;
        // How long a notice stays up: -1 as the service likes, 0 until closed.
        int expireTimeoutMs = -1;
    };

    // Talks to the notification service on `bus` (the session bus in the
    // program, a private bus in tests). Asks the bus itself (not the service)
    // once, here, who owns the service's name, to take its signals only.
    explicit DesktopNotifications(const QDBusConnection &bus, QObject *parent = nullptr);
    DesktopNotifications(const QDBusConnection &bus, Options options, QObject *parent = nullptr);
    ~DesktopNotifications() override;

    // Hands a notice to the service: a one-line summary and a body of plain
    // text (lines end with "\n" or "\r\n"; markup characters show as typed).
    // Returns the notice's id (never 0), named by the signals below; or 0 when
    // nothing was sent because the service is known to be unavailable or the
    // bus is not connected: the caller shows its pop-up now.
    quint64 notify(const QString &summary, const QString &body);

    // False once the service failed to take a notice, until it answers again.
    bool serviceAvailable() const { return state != State::Unavailable; }

signals:
    // The service took notice `id` and shows it.
    void shown(quint64 id);
    // The service did not take notice `id` (what failed in `reason`): show
    // summary and body some other way.
    void unavailable(quint64 id, const QString &summary, const QString &body, const QString &reason);
    // "查看" was chosen on notice `id` (or the notice itself clicked, where
    // the service treats a click as its default action).
    void viewRequested(quint64 id);
    // Notice `id` is gone from the screen (expired, dismissed or acted on).
    void closed(quint64 id);

private:
    enum class State {
        Unknown,     // not asked yet, or its owner changed: capabilities are read first
        Asking,      // capabilities asked for; notices wait for the answer
        Available,   // capabilities known; notices go out at once
        Unavailable, // the last call failed; asked again on each notify()
    };
    struct Notice {
        quint64 id = 0;
        QString summary;
        QString body;
    };

    void askCapabilities();
    void onCapabilities(QDBusPendingCallWatcher *call);
    void send(const Notice &notice);
    void onNotifyAnswer(const Notice &notice, QDBusPendingCallWatcher *call);
    void fail(const Notice &notice, const QString &reason);
    void remember(quint32 serverId, quint64 id);
    void onServiceOwnerChanged();

private slots:
    // Signals of the service (delivered only when sent by the name's owner).
    void onActionInvoked(uint serverId, const QString &actionKey);
    void onNotificationClosed(uint serverId, uint reason);

private:
    QDBusConnection bus;
    const Options options;
    State state = State::Unknown;
    bool asking = false; // a capabilities call is out
    bool markupInBody = false;
    QDBusServiceWatcher *ownerWatch;
    quint64 lastId = 0;
    // Notices waiting for the capabilities.
    std::deque<Notice> waiting;
    // The service's ids of the notices up, oldest first (bounded: a service
    // that never says a notice closed must not make this grow).
    std::deque<std::pair<quint32, quint64>> shownNotices;
};

// Writes `image` as a PNG file at `filePath` (replacing it whole) for the
// service to read the application icon from. Returns the absolute path, or an
// empty string when it could not be written.
QString saveNotificationIcon(const QImage &image, const QString &filePath);

} // namespace platform
