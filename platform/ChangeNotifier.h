#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace platform {

// One change told to the user: the pop-up's headline and text, and the
// addresses its "查看" points out.
struct ChangeNotice {
    QString title;
    QString text;
    QStringList urls;
};

// The desktop's own notifications, as the main window uses them instead of
// its corner pop-up when the user chose so ("使用系统通知").
class IChangeNotifier {
public:
    virtual ~IChangeNotifier() = default;
    // Shows the notice with a "查看" action and the program's icon. onView runs
    // (on the GUI thread) when the user picks "查看"; onUnanswered runs at most
    // once, instead, when no notification service took the notice, so that the
    // caller shows its own pop-up.
    virtual void notify(const ChangeNotice &notice, std::function<void()> onView,
                        std::function<void()> onUnanswered) = 0;
};

} // namespace platform
