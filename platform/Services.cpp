/*
 * Keeps the process-wide set of platform services and the Qt implementations behind it.
 * installed() holds one Services record whose members point at function-local static Qt objects,
 * and currentServices returns a copy of it. ServicesOverride replaces that record for its
 * lifetime, filling unset members from the record it found, and puts the old record back on
 * destruction. The free helpers merge a caller's Services with the current ones, so a member left
 * null falls back to the installed service.
 */
#include "platform/Services.h"

#include "base/ThreadHandoff.h"
#include "platform/ResourceTypes.h"
#include "platform/SafeOpen.h"
#include "platform/Tray.h"

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QWidget>

namespace platform {

namespace {

Services &installed()
{
    // Function-local statics are built on first call and live until program exit, so the pointers
    // in services stay valid. Replacements installed by an override are not owned here.
    static QtMessageBox messageBox;
    static QtShell shell;
    static QtClipboard clipboard;
    static QtDesktop desktop;
    static QtMenuPresenter menus;
    static QtGuiPoster poster;
    static QtTray tray;
    static ImmediateProcessExit processExit;
    static Services services{&messageBox, &shell, &clipboard, &desktop, &menus, &poster, &tray, &processExit};
    return services;
}

template <class T> T *pick(T *preferred, T *fallback)
{
    return preferred ? preferred : fallback;
}

} // namespace

Services Services::mergedWith(const Services &fallback) const
{
    return Services{pick(messageBox, fallback.messageBox),
                    pick(shell, fallback.shell),
                    pick(clipboard, fallback.clipboard),
                    pick(desktop, fallback.desktop),
                    pick(menus, fallback.menus),
                    pick(poster, fallback.poster),
                    pick(tray, fallback.tray),
                    pick(processExit, fallback.processExit)};
}

Services currentServices()
{
    return installed();
}

ServicesOverride::ServicesOverride(const Services &replacement) : previous(installed())
{
    // Merging with previous means an override that sets only the clipboard keeps every other
    // current service. Nested overrides stack because each one saves the record it found.
    installed() = replacement.mergedWith(previous);
}

ServicesOverride::~ServicesOverride()
{
    // Restores exactly the record saved at construction, overwriting whatever later overrides
    // installed.
    installed() = previous;
}

int showMessageBox(const Services &services, QWidget *parent, const QString &text, const QString &caption,
                   MessageIcon icon, MessageButtons buttons)
{
    const Services s = services.mergedWith(currentServices());
    return s.messageBox->show(MessageBoxRequest{parent, text, caption, icon, buttons});
}

int showMessageBox(QWidget *parent, const QString &text, const QString &caption, MessageIcon icon,
                   MessageButtons buttons)
{
    return showMessageBox(currentServices(), parent, text, caption, icon, buttons);
}

bool shellOpen(const Services &services, const QString &text)
{
    // The filter runs before any service is resolved: a refused text returns false and the shell
    // is never called.
    const std::optional<QUrl> target = safeOpenTarget(text);
    if (!target)
        return false;
    return services.mergedWith(currentServices()).shell->open(*target);
}

bool shellOpen(const QString &text)
{
    return shellOpen(currentServices(), text);
}

bool setClipboardText(const Services &services, const QString &text)
{
    return services.mergedWith(currentServices()).clipboard->setText(text);
}

bool setClipboardText(const QString &text)
{
    return setClipboardText(currentServices(), text);
}

QRect workArea()
{
    return currentServices().desktop->workArea();
}

void postToGui(QObject *context, std::function<void()> call)
{
    currentServices().poster->post(context, std::move(call));
}

int QtMessageBox::show(const MessageBoxRequest &request)
{
    QMessageBox box(request.parent);
    box.setWindowTitle(request.caption);
    // The text may come from the server or the user: markup in it is shown, never obeyed.
    box.setTextFormat(Qt::PlainText);
    box.setText(request.text);
    switch (request.icon) {
    case MessageIcon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
    case MessageIcon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case MessageIcon::Exclamation:
        box.setIcon(QMessageBox::Warning);
        break;
    case MessageIcon::Stop:
        box.setIcon(QMessageBox::Critical);
        break;
    case MessageIcon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    }
    struct Choice {
        QMessageBox::StandardButton button;
        int result;
    };
    // Each choice pairs a Qt button with the result code handed back to the caller. The first
    // choice becomes the default button and the last the escape button.
    std::vector<Choice> choices;
    switch (request.buttons) {
    case MessageButtons::Ok:
        choices = {{QMessageBox::Ok, IDOK}};
        break;
    case MessageButtons::OkCancel:
        choices = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    case MessageButtons::YesNo:
        choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
        break;
    case MessageButtons::YesNoCancel:
        choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    case MessageButtons::RetryCancel:
        choices = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    }
    QMessageBox::StandardButtons buttons;
    for (const Choice &c : choices)
        buttons |= c.button;
    box.setStandardButtons(buttons);
    // Example: YesNoCancel makes Yes the default for Enter and Cancel the escape.
    box.setDefaultButton(choices.front().button);
    box.setEscapeButton(choices.back().button);
    // exec returns the StandardButton value pressed, which is matched back to its result code.
    const int answer = box.exec();
    for (const Choice &c : choices)
        if (answer == c.button)
            return c.result;
    // Closed without a button: what Escape would have chosen.
    return choices.back().result;
}

bool QtShell::open(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

bool QtClipboard::setText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // A null clipboard reports failure and nothing is written.
    if (!clipboard)
        return false;
    clipboard->setText(text);
    return true;
}

QString QtClipboard::text() const
{
    const QClipboard *clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text() : QString();
}

QRect QtDesktop::workArea() const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a primary screen the work area is an empty QRect.
    return screen ? screen->availableGeometry() : QRect();
}

QRect QtDesktop::workAreaOf(const QWidget *window) const
{
    const QScreen *screen = window ? window->screen() : nullptr;
    // A null window, or one without a screen, falls back to the primary screen's area.
    return screen ? screen->availableGeometry() : workArea();
}

int QtMenuPresenter::track(QMenu &menu, const QPoint &globalPos, MenuAlign align)
{
    QPoint pos = globalPos;
    // TopRight lines the menu's right edge up with the point by shifting it left by the menu's
    // hinted width. Example: point x 500 with a 180 pixel menu opens at x 320.
    if (align == MenuAlign::TopRight)
        pos.rx() -= menu.sizeHint().width();
    const QAction *chosen = menu.exec(pos);
    // The command id is read from the action's data. Dismissing the menu, or choosing an action
    // without integer data, gives 0.
    return chosen ? chosen->data().toInt() : 0;
}

void QtGuiPoster::post(QObject *context, std::function<void()> call)
{
    // A call with no context goes to the application object; with neither, it is dropped without
    // running.
    QObject *target = context ? context : QCoreApplication::instance();
    if (!target)
        return;
    base::postQueued(target, std::move(call));
}

} // namespace platform
