#pragma once

#include "account/ServiceBase.h"
#include "platform/DialogWindow.h"

// Support contact put on the clipboard by the login dialog's "联系客服".
inline const QString kSupportQq = QStringLiteral("800012345");
// Told when a client in clear reaches a service that speaks TLS only.
inline const QString kHttpsOnlyText =
    QStringLiteral("服务器只接受加密连接，请启用 TLS（设置中的“使用加密连接 (TLS)”或 --tls）。");

// Asks for the user name and password and logs the account in to the web
// service, which signs its later requests with them. It always closes with
// OK after a login attempt; the caller reads the outcome from loginResult.
// The account state tells the same: loginCode is 0 only when this attempt
// logged in and loginMessage holds only this attempt's rejection text.
class LoginDlg : public platform::DialogWindow {
    Q_OBJECT
public:
    enum Control { UserNameEdit = 1009, PasswordEdit = 1010, SupportButton = 3, NewAccountButton = 1013 };

    LoginDlg(AccountState &account, ServiceBase &service, QWidget *parent = nullptr);

    QString userName;
    QString password;
    // The last attempt's result; NotSent before any.
    LoginResult loginResult;

    void OnLogin();
    void OnContactSupport();
    void OnNewAccount();

protected:
    void OnCommand(int id) override;
    void OnOK() override;

private:
    AccountState &account;
    ServiceBase &service;
};
