/*
 * Speaks the freedesktop notification protocol over D-Bus without blocking. The first notify()
 * asks for GetCapabilities, and notices wait in a queue until the answer comes; each is then sent
 * by an asynchronous Notify call, whose answer links the service's id to the local one. A failed
 * call marks the service unavailable and hands the notice back through unavailable(). The
 * service's ActionInvoked and NotificationClosed signals are mapped back to local ids through a
 * bounded list, which a change of owner empties.
 */
#include "platform/DesktopNotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>
#include <QVariantMap>

namespace platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString &kInterface = kService;

// "default" is what most services invoke on a click of the notice itself;
// "view" is a button of its own where a service shows buttons.
const QString kDefaultAction = QStringLiteral("default");
const QString kViewAction = QStringLiteral("view");
const QString kViewLabel = QStringLiteral("查看");

// Notices whose closing is still awaited; older ones are forgotten.
constexpr size_t kNoticesKept = 64;

QString failureText(const QDBusError &error)
{
    // The message is appended only when the error carries one.
    return error.message().isEmpty() ? error.name() : error.name() + QStringLiteral(": ") + error.message();
}

} // namespace

DesktopNotifications::DesktopNotifications(const QDBusConnection &bus, QObject *parent)
    : DesktopNotifications(bus, Options{}, parent)
{
}

DesktopNotifications::DesktopNotifications(const QDBusConnection &bus, Options options, QObject *parent)
    : QObject(parent), bus(bus), options(std::move(options)),
      ownerWatch(new QDBusServiceWatcher(kService, bus, QDBusServiceWatcher::WatchForOwnerChange, this))
{
    connect(ownerWatch, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &DesktopNotifications::onServiceOwnerChanged);
    // Subscribed through the service's name: Qt delivers only what its current
    // owner sends, so no other program on the bus can act as the user's click.
    this->bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                      SLOT(onActionInvoked(uint, QString)));
    this->bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                      SLOT(onNotificationClosed(uint, uint)));
}

DesktopNotifications::~DesktopNotifications() = default;

quint64 DesktopNotifications::notify(const QString &summary, const QString &body)
{
    if (!bus.isConnected())
        return 0;
    // Refused at once, but one background ask is started, so that a service that comes back is
    // found by its answer.
    if (state == State::Unavailable) {
        if (!asking)
            askCapabilities();
        return 0;
    }
    // Local ids start at 1 and only grow, so 0 can mean "nothing sent".
    const Notice notice{++lastId, summary, body};
    if (state == State::Available) {
        send(notice);
    } else {
        waiting.push_back(notice);
        if (!asking)
            askCapabilities();
    }
    return notice.id;
}

void DesktopNotifications::askCapabilities()
{
    asking = true;
    // When coming from Unavailable, the state stays so, and notify() keeps refusing until the
    // answer arrives.
    if (state == State::Unknown)
        state = State::Asking;
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    // An answer that does not come within the time-out ends as an error reply, which is handled as
    // unavailable.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, options.answerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &DesktopNotifications::onCapabilities);
}

void DesktopNotifications::onCapabilities(QDBusPendingCallWatcher *call)
{
    call->deleteLater();
    asking = false;
    const QDBusPendingReply<QStringList> reply = *call;
    std::deque<Notice> held;
    // The queue is emptied before its notices are sent or failed, so slots run by unavailable()
    // cannot change the list being walked.
    held.swap(waiting);
    if (reply.isError()) {
        state = State::Unavailable;
        const QString reason = failureText(reply.error());
        for (const Notice &notice : held)
            fail(notice, reason);
        return;
    }
    // Where the body is read as markup, text from the server or the user must
    // still show as typed.
    markupInBody = reply.value().contains(QStringLiteral("body-markup"));
    state = State::Available;
    for (const Notice &notice : held)
        send(notice);
}

void DesktopNotifications::send(const Notice &notice)
{
    QString body = notice.body;
    // For example, "a\r\nb<b>" is sent as "a\nb<b>", or as "a\nb&lt;b&gt;" when the service reads
    // markup.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (markupInBody)
        body = body.toHtmlEscaped();
    QVariantMap hints;
    if (!options.desktopEntry.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), options.desktopEntry);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // Arguments in protocol order: app name, replaces-id 0 (a new notice), icon, summary, body,
    // actions as key/label pairs (both labelled 查看), hints, expire time-out.
    call << options.appName << quint32(0) << options.icon << notice.summary << body
         << QStringList{kDefaultAction, kViewLabel, kViewAction, kViewLabel} << hints
         << qint32(options.expireTimeoutMs);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, options.answerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, notice](QDBusPendingCallWatcher *answered) { onNotifyAnswer(notice, answered); });
}

void DesktopNotifications::onNotifyAnswer(const Notice &notice, QDBusPendingCallWatcher *call)
{
    call->deleteLater();
    const QDBusPendingReply<quint32> reply = *call;
    if (reply.isError()) {
        // A single failed Notify marks the service unavailable; later notices are refused until a
        // capabilities call succeeds.
        state = State::Unavailable;
        fail(notice, failureText(reply.error()));
        return;
    }
    remember(reply.value(), notice.id);
    emit shown(notice.id);
}

void DesktopNotifications::fail(const Notice &notice, const QString &reason)
{
    emit unavailable(notice.id, notice.summary, notice.body, reason);
}

void DesktopNotifications::remember(quint32 serverId, quint64 id)
{
    // At 64 entries the oldest is dropped; its later clicks and its closing are then ignored.
    if (shownNotices.size() == kNoticesKept)
        shownNotices.pop_front();
    shownNotices.emplace_back(serverId, id);
}

void DesktopNotifications::onServiceOwnerChanged()
{
    // A new service (or none) shows none of the old one's notices and may read
    // bodies differently: its capabilities are asked for with the next notice.
    std::deque<std::pair<quint32, quint64>> gone;
    gone.swap(shownNotices);
    // A capabilities call already out keeps its state, and its answer settles it.
    if (!asking)
        state = State::Unknown;
    // Each notice of the old owner is reported closed, so that holders of callbacks drop them.
    for (const auto &[serverId, id] : gone)
        emit closed(id);
}

void DesktopNotifications::onActionInvoked(uint serverId, const QString &actionKey)
{
    if (actionKey != kDefaultAction && actionKey != kViewAction)
        return;
    for (const auto &[shownId, id] : shownNotices) {
        if (shownId == serverId) {
            emit viewRequested(id);
            return;
        }
    }
}

void DesktopNotifications::onNotificationClosed(uint serverId, uint reason)
{
    (void)reason;
    for (auto notice = shownNotices.begin(); notice != shownNotices.end(); ++notice) {
        if (notice->first == serverId) {
            const quint64 id = notice->second;
            // The entry is erased before closed() is emitted, and the loop returns at once, since
            // the erase invalidates the iterator.
            shownNotices.erase(notice);
            emit closed(id);
            return;
        }
    }
}

QString saveNotificationIcon(const QImage &image, const QString &filePath)
{
    const QFileInfo target(filePath);
    // A null image or a directory that cannot be made gives an empty path; QSaveFile replaces the
    // file only on a successful commit.
    if (image.isNull() || !QDir().mkpath(target.absolutePath()))
        return {};
    QSaveFile file(target.absoluteFilePath());
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit())
        return {};
    return target.absoluteFilePath();
}

} // namespace platform
