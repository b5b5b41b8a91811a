/*
 * Runs the dialog that edits one monitored address held in `values`. OnInitDialog fills the
 * reminder combo, sets the length limits and shows `values` in the controls. takeTexts and
 * putTexts copy the four texts between the controls and `values`, while the jinminhou box is read
 * only when it is clicked and the publishing value changes only through the site chooser. OnOK
 * checks the texts with checkDomainEdit and writes the checked url back before closing.
 */
#include "account/dialogs/DomainEdit.h"

#include "account/AccountState.h"
#include "account/DomainEditing.h"
#include "platform/ControlHelpers.h"
#include "res/Resources.h"
#include "webproto/WebProtocol.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include <algorithm>

CDomainEdit::CDomainEdit(QWidget *parent) : DialogWindow(res::dialog(res::DomainEditDialog), parent)
{
}

bool CDomainEdit::OnInitDialog()
{
    if (auto *combo = control<QComboBox>(RemindCombo)) {
        for (const QString &text : remindTypeTexts())
            platform::AddString(*combo, text);
    }
    // As long as the service stores; a longer text stored earlier still shows
    // whole, and the checks ask for it to be shortened.
    if (auto *address = control<QLineEdit>(AddressEdit))
        address->setMaxLength(std::max<int>(WebProtocol::kMaxAddressChars, values.url.size()));
    if (auto *remark = control<QLineEdit>(RemarkEdit))
        remark->setMaxLength(std::max<int>(WebProtocol::kMaxRemarkChars, values.remark.size()));
    putTexts();
    if (auto *check = control<QCheckBox>(JinminhouCheck))
        check->setChecked(values.jinminhou == 1);
    // The dialog keeps the focus itself: the address box must not start with
    // it, or its first loss would already rewrite the address.
    setFocus();
    return false;
}

void CDomainEdit::OnCommand(int id)
{
    switch (id) {
    case JinminhouCheck:
        jinminhouClicked();
        break;
    case SitesButton:
        chooseSites();
        break;
    default:
        DialogWindow::OnCommand(id);
    }
}

void CDomainEdit::takeTexts()
{
    values.url = itemText(AddressEdit);
    values.remark = itemText(RemarkEdit);
    values.remindText = itemText(RemindCombo);
    values.mailbox = itemText(MailboxEdit);
}

void CDomainEdit::putTexts()
{
    setItemText(AddressEdit, values.url);
    setItemText(RemarkEdit, values.remark);
    setItemText(RemindCombo, values.remindText);
    setItemText(MailboxEdit, values.mailbox);
}

void CDomainEdit::OnKillFocus(int id)
{
    // Every text is read again, not just the address, so `values` follows all four boxes after the
    // address box loses focus.
    if (id != AddressEdit)
        return;
    takeTexts();
    if (values.url.isEmpty()) {
        // An emptied address box gets the hint back, and it is read again so that values.url holds
        // the hint rather than an empty text.
        setItemText(AddressEdit, kDomainAddressHint);
        takeTexts();
    }
}

void CDomainEdit::jinminhouClicked()
{
    takeTexts();
    const auto *check = control<QCheckBox>(JinminhouCheck);
    // A missing check box counts as unchecked and stores 0.
    values.jinminhou = check && check->isChecked() ? 1 : 0;
}

void CDomainEdit::chooseSites()
{
    if (!siteChooser)
        return;
    // The chooser works on a copy, so a cancelled choice leaves values.publishing as it was.
    QString value = values.publishing;
    if (siteChooser(this, value))
        values.publishing = value;
}

void CDomainEdit::showError(const QString &text)
{
    platform::showMessageBox(services(), this, text, QStringLiteral("错误"), platform::MessageIcon::Stop);
}

void CDomainEdit::OnOK()
{
    takeTexts();
    // Only the address, the reminder and the remark are checked here; the mailbox is passed
    // through unchecked.
    const DomainEditCheck check = checkDomainEdit(values.url, values.remindText, values.remark);
    if (!check.accepted()) {
        showError(check.error);
        return;
    }
    // The url the check returns replaces the typed one, and putTexts shows it in the address box.
    values.url = check.url;
    putTexts();
    // The dialog closes only once the accepted url is held in both `values` and the address box.
    EndDialog(platform::IDOK);
    takeTexts();
}
