#include "app/KestrelApp.h"

#include "account/AccountState.h"
#include "account/ClientReminders.h"
#include "account/HostTools.h"
#include "account/ServiceBase.h"
#include "app/KestrelDlg.h"
#include "net/ConnectSession.h"
#include "platform/DesktopChangeNotifier.h"
#include "platform/QtTranslation.h"
#include "res/Resources.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QTranslator>

int CKestrelApp::InitInstance(QApplication &app)
{
    app.setApplicationName(QStringLiteral("Kestrel"));
    QTranslator qtTexts;
    platform::installQtChinese(app, qtTexts);
    app.setWindowIcon(res::appIcon());
    // Closing the main window only hides it; the program goes on in the tray.
    app.setQuitOnLastWindowClosed(false);
    // What the main window works on; it stops its threads before these go.
    ConnectSession session;
    AccountState account(clientDataDir());
    ServiceBase webService;
    ClientReminders reminders(ClientReminders::filesFor(account.baseDir));
    reminders.load();
    CKestrelDlg::StartOptions options;
    options.reminders = &reminders;
    CKestrelDlg dialog(session, account, webService, options);
    if (!dialog.Create())
        return 0;
    // Used when the user turns on the desktop's own notifications.
    platform::DesktopChangeNotifier notifier(
        QDBusConnection::sessionBus(), {}, res::drawAppIcon(64),
        QDir(account.baseDir).filePath(QStringLiteral("vorlant-64.png")));
    dialog.setChangeNotifier(&notifier);
    // The application's loop, not a modal one on the window: hiding a dialog ends
    // its modal loop. Enter or Escape (the dialog's OK or Cancel) end the program.
    QObject::connect(&dialog, &QDialog::finished, &app, &QApplication::quit);
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    app.exec();
    return 0;
}
