/*
 * Adapts DesktopNotifications to IChangeNotifier by keeping each notice's two callbacks under its
 * id, so that the service's signals can pick them up or drop them. The first notify(), not the
 * constructor, creates the service object and writes the icon file.
 */
#include "platform/DesktopChangeNotifier.h"

#include "platform/DesktopNotifications.h"

namespace platform {

DesktopChangeNotifier::DesktopChangeNotifier(const QDBusConnection &bus,
                                             DesktopNotifications::Options options, QImage icon,
                                             QString iconFile, QObject *parent)
    : QObject(parent), bus(bus), options(std::move(options)), icon(std::move(icon)),
      iconFile(std::move(iconFile))
{
}

DesktopChangeNotifier::~DesktopChangeNotifier() = default;

DesktopNotifications &DesktopChangeNotifier::notifications()
{
    if (made)
        return *made;
    // The icon file is written once, here, before the service object takes its copy of options.
    if (!icon.isNull() && !iconFile.isEmpty())
        options.icon = saveNotificationIcon(icon, iconFile);
    made = std::make_unique<DesktopNotifications>(bus, options);
    DesktopNotifications &notifications = *made;
    connect(&notifications, &DesktopNotifications::viewRequested, this, [this](quint64 id) {
        const auto found = pending.find(id);
        if (found == pending.end())
            return;
        // The callback is copied before the erase destroys the stored one, and the entry is erased
        // before the call, so a callback that calls notify() finds the map already settled.
        const std::function<void()> onView = found->second.onView;
        pending.erase(found);
        if (onView)
            onView();
    });
    connect(&notifications, &DesktopNotifications::unavailable, this, [this](quint64 id) {
        const auto found = pending.find(id);
        if (found == pending.end())
            return;
        const std::function<void()> onUnanswered = found->second.onUnanswered;
        pending.erase(found);
        if (onUnanswered)
            onUnanswered();
    });
    // A closed notice can no longer be viewed, so its callbacks are dropped uncalled.
    connect(&notifications, &DesktopNotifications::closed, this, [this](quint64 id) { pending.erase(id); });
    return notifications;
}

void DesktopChangeNotifier::notify(const ChangeNotice &notice, std::function<void()> onView,
                                   std::function<void()> onUnanswered)
{
    const quint64 id = notifications().notify(notice.title, notice.text);
    // Id 0 means nothing was sent, so the caller's pop-up is asked for at once.
    if (id == 0) {
        if (onUnanswered)
            onUnanswered();
        return;
    }
    pending[id] = Pending{std::move(onView), std::move(onUnanswered)};
    // Ids only grow, so the map's first entry is the oldest; it is dropped with its callbacks
    // uncalled.
    while (pending.size() > kMaxPending)
        pending.erase(pending.begin());
}

} // namespace platform
