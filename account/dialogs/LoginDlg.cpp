#include "account/dialogs/LoginDlg.h"

#include "account/AccountState.h"
#include "account/ServiceBase.h"
#include "account/dialogs/AccountAddDlg.h"
#include "res/Resources.h"

#include <QLineEdit>

namespace {

// The login code of an account that has not logged in.
constexpr int kNotLoggedIn = -1;

// What the user is told of an attempt that brought no usable answer.
QString unansweredLoginText(const HttpFetchResult &http)
{
    if (http.failure == HttpFetchResult::Failure::Certificate)
        return http.reason + QStringLiteral("\n登录没有发出。");
    if (http.httpsOnly)
        return kHttpsOnlyText;
    return QStringLiteral("登录失败，请稍后再试！");
}

} // namespace

LoginDlg::LoginDlg(AccountState &account, ServiceBase &service, QWidget *parent)
    : DialogWindow(res::dialog(res::LoginDialog), parent), account(account), service(service)
{
}

void LoginDlg::OnCommand(int id)
{
    switch (id) {
    case SupportButton:
        OnContactSupport();
        break;
    case NewAccountButton:
        OnNewAccount();
        break;
    default:
        DialogWindow::OnCommand(id);
    }
}

void LoginDlg::OnOK()
{
    OnLogin();
}

void LoginDlg::OnLogin()
{
    userName = itemText(UserNameEdit);
    password = itemText(PasswordEdit);
    const WebCredentials typed{userName, password};
    account.userName = userName;
    account.password = password;
    service.setCredentials(typed);
    // The caller judges this attempt alone: a rejection text left from an
    // earlier attempt must not be shown again after this one fails.
    account.loginCode = kNotLoggedIn;
    account.loginMessage.clear();
    loginResult = Login(account, service, typed, QStringLiteral("1"));
    if (!loginResult.answered()) {
        // A success code in a reply too short to use still is no login; the
        // user is told it failed, so the caller must not go on as logged in.
        account.loginCode = kNotLoggedIn;
        // Why a secured connection failed matters to whoever mends it.
        if (loginResult.http.failure == HttpFetchResult::Failure::Certificate || loginResult.http.httpsOnly)
            account.activityLog.write(
                QStringLiteral("登录 %1: %2").arg(service.address(), loginResult.http.reason));
        platform::showMessageBox(services(), this, unansweredLoginText(loginResult.http),
                                 QStringLiteral("提示"), platform::MessageIcon::Exclamation);
    }
    EndDialog(platform::IDOK);
}

void LoginDlg::OnContactSupport()
{
    platform::setClipboardText(services(), kSupportQq);
    platform::showMessageBox(services(), this,
                             QStringLiteral("客服QQ是:") + kSupportQq +
                                 QStringLiteral("  号码已经自动复制到你的剪贴板"),
                             QStringLiteral("提示"));
}

void LoginDlg::OnNewAccount()
{
    CAccountAddDlg dialog(service, this);
    dialog.setServices(services());
    dialog.DoModal();
}
