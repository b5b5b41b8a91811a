#pragma once

#include "platform/ChangeNotifier.h"
#include "platform/DesktopNotifications.h"

#include <QDBusConnection>
#include <QImage>
#include <QObject>

#include <map>
#include <memory>

namespace platform {

// The main window's change notices shown as the desktop's own notifications:
// "查看" on a notice runs what the window asked for, and a notice no service
// took comes back to the window for its pop-up. The bus is first spoken to
// by the first notice, so that a user who never turns the notifications on
// never meets it.
class DesktopChangeNotifier final : public QObject, public IChangeNotifier {
    Q_OBJECT
public:
    // The icon is written to iconFile for the service to read, at the first
    // notice too.
    DesktopChangeNotifier(const QDBusConnection &bus, DesktopNotifications::Options options, QImage icon,
                          QString iconFile, QObject *parent = nullptr);
    ~DesktopChangeNotifier() override;

    void notify(const ChangeNotice &notice, std::function<void()> onView,
                std::function<void()> onUnanswered) override;

    // Notices still on screen whose "查看" is waited for; for tests.
    size_t pendingCount() const { return pending.size(); }

private:
    struct Pending {
        std::function<void()> onView;
        std::function<void()> onUnanswered;
    };
    // A service that never says a notice closed must not make this grow.
    static constexpr size_t kMaxPending = 64;

    DesktopNotifications &notifications();

    const QDBusConnection bus;
    DesktopNotifications::Options options;
    const QImage icon;
    const QString iconFile;
    std::unique_ptr<DesktopNotifications> made;
    std::map<quint64, Pending> pending; // by notice id, oldest first
};

} // namespace platform
