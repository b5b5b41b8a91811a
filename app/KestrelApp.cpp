#include "app/KestrelApp.h"

#include "account/AccountState.h"
#include "account/ClientConnection.h"
#include "account/ClientReminders.h"
#include "account/HostTools.h"
#include "account/ServiceBase.h"
#include "app/KestrelDlg.h"
#include "net/ConnectSession.h"
#include "platform/DesktopChangeNotifier.h"
#include "platform/QtTranslation.h"
#include "platform/Services.h"
#include "res/Resources.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QTranslator>

#include <cstdio>

namespace {

// Exit status when the client's settings do not let it start.
constexpr int kStartRefused = 2;

} // namespace

int CKestrelApp::InitInstance(QApplication &app, const ClientCommandLine &commandLine)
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
    QString why;
    const std::optional<ServiceEndpoint> endpoint = serviceEndpoint(
        QStringLiteral(KESTREL_SERVICE_HOST), chooseConnection(reminders.settings(), commandLine), &why);
    if (!endpoint) {
        // The authority named in settings.ini is unusable: no start, and never in clear instead.
        std::fprintf(stderr, "kestrel: settings.ini connection/ca: %s\n", qPrintable(why));
        platform::showMessageBox(nullptr, QStringLiteral("无法使用设置中的证书颁发机构文件：") + why,
                                 QStringLiteral("提示"), platform::MessageIcon::Exclamation);
        return kStartRefused;
    }
    CKestrelDlg::StartOptions options;
    options.reminders = &reminders;
    useEndpoint(*endpoint, webService, options);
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
