/*
 * Shows the program's notification-area icon through Qt and ends the process on request. The
 * single icon object is made on the first add and reused afterwards, so add and remove may
 * alternate any number of times.
 */
#include "platform/Tray.h"

#include <QCoreApplication>
#include <QCursor>

#include <cstdio>
#include <cstdlib>

namespace platform {

bool QtTray::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void QtTray::add(const QIcon &image, const QString &tip, ActivationHandler onActivated)
{
    if (!icon)
        icon = new QSystemTrayIcon(QCoreApplication::instance());
    // Drops the previous click handler, so a repeated add reports each click once, not once per
    // add.
    icon->disconnect();
    icon->setIcon(image);
    icon->setToolTip(tip);
    QObject::connect(icon, &QSystemTrayIcon::activated, icon,
                     [handler = std::move(onActivated)](QSystemTrayIcon::ActivationReason reason) {
                         if (handler)
                             handler(reason, QCursor::pos());
                     });
    icon->show();
}

void QtTray::remove()
{
    if (!icon)
        return;
    icon->hide();
    icon->disconnect();
}

bool QtTray::isAdded() const
{
    return icon && icon->isVisible();
}

void ImmediateProcessExit::exitNow(int exitCode)
{
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

} // namespace platform
