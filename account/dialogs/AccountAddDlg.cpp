/*
 * Creates an account on the web service from the dialog's four boxes. OnOK runs OnCreate, which
 * reads the boxes into `input`, checks them, sends the request through the service stamped with
 * the dialog's clock, and closes with IDOK only when the reply reports success. Every failure
 * shows a stop box and leaves the dialog open. The clock defaults to system seconds and can be
 * replaced through setClock.
 */
#include "account/dialogs/AccountAddDlg.h"

#include "account/ServiceBase.h"
#include "res/Resources.h"

#include <QDateTime>
#include <QLineEdit>

CAccountAddDlg::CAccountAddDlg(const ServiceBase &service, QWidget *parent)
    : DialogWindow(res::dialog(res::AccountAddDialog), parent), service(service),
      clock([] { return QDateTime::currentSecsSinceEpoch(); })
{
    // The hint is preset so that OnInitDialog shows it in the QQ box.
    input.qq = kQqHint;
}

bool CAccountAddDlg::OnInitDialog()
{
    for (const auto &[id, limit] :
         {std::pair{UserNameEdit, 10}, {PasswordEdit, 10}, {RepeatEdit, 10}, {QqEdit, 20}}) {
        if (auto *edit = control<QLineEdit>(id))
            edit->setMaxLength(limit);
    }
    setItemText(QqEdit, input.qq);
    return true;
}

void CAccountAddDlg::OnOK()
{
    OnCreate();
}

void CAccountAddDlg::showError(const QString &text)
{
    platform::showMessageBox(services(), this, text, QStringLiteral("错误"), platform::MessageIcon::Stop);
}

bool CAccountAddDlg::OnCreate()
{
    input.userName = itemText(UserNameEdit);
    input.password = itemText(PasswordEdit);
    input.passwordRepeated = itemText(RepeatEdit);
    input.qq = itemText(QqEdit);
    // When a check fails, nothing is sent.
    const QString problem = checkNewAccount(input);
    if (!problem.isEmpty()) {
        showError(problem);
        return false;
    }
    // The time in the request is read from the clock at the moment of sending.
    const std::optional<QString> reply = service.fetch(accountAddRequest(input, clock()));
    const QString replyProblem = accountAddProblem(reply);
    if (!replyProblem.isEmpty()) {
        showError(replyProblem);
        return false;
    }
    platform::showMessageBox(services(), this,
                             QStringLiteral("成功！  \n你的账号为:") + input.userName +
                                 QStringLiteral("\n密码为:") + input.password,
                             QStringLiteral("提示"), platform::MessageIcon::Information);
    // The dialog closes only after the success message has been dismissed.
    EndDialog(platform::IDOK);
    return true;
}
