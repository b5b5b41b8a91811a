/*
 * The settings dialog loads values into its check boxes and two time editors on init. It keeps the
 * editors enabled only while the quiet box is checked. On OK it writes the controls back into
 * values, refusing equal quiet start and end times.
 */
#include "app/SettingsDlg.h"

#include "res/Resources.h"

#include <QCheckBox>

SettingsDlg::SettingsDlg(QWidget *parent) : DialogWindow(res::dialog(res::SettingsDialog), parent)
{
    // Both editors show hours and minutes only.
    for (QTimeEdit *edit : {&fromEdit, &toEdit})
        edit->setDisplayFormat(QStringLiteral("HH:mm"));
    bindControl(QuietFromEdit, fromEdit);
    bindControl(QuietToEdit, toEdit);
}

bool SettingsDlg::OnInitDialog()
{
    setChecked(ShowCountsCheck, values.showCounts);
    setChecked(QuietCheck, values.quiet.enabled);
    fromEdit.setTime(values.quiet.from);
    toEdit.setTime(values.quiet.to);
    setChecked(SystemNotificationsCheck, values.systemNotifications);
    setChecked(AutostartCheck, values.autostart);
    setChecked(TlsCheck, values.tls);
    // This runs after the check boxes are set, so the editors follow the loaded quiet flag.
    enableQuietTimes();
    return true;
}

void SettingsDlg::OnCommand(int id)
{
    // Toggling the quiet box enables or disables the editors before the base class handles the
    // command.
    if (id == QuietCheck)
        enableQuietTimes();
    DialogWindow::OnCommand(id);
}

void SettingsDlg::OnOK()
{
    // Starts from the values so that what the dialog does not show (the
    // certificate authority file) is kept.
    ClientSettings chosen = values;
    chosen.showCounts = checked(ShowCountsCheck);
    chosen.quiet = {checked(QuietCheck), fromEdit.time(), toEdit.time()};
    chosen.systemNotifications = checked(SystemNotificationsCheck);
    chosen.autostart = checked(AutostartCheck);
    chosen.tls = checked(TlsCheck);
    // Equal times would be quiet hours that never hold anything back.
    if (chosen.quiet.enabled && chosen.quiet.from == chosen.quiet.to) {
        platform::showMessageBox(services(), this, QStringLiteral("免打扰的开始时间和结束时间不能相同。"),
                                 QStringLiteral("提示"), platform::MessageIcon::Exclamation);
        fromEdit.setFocus();
        // The dialog stays open and values stay unchanged.
        return;
    }
    values = chosen;
    EndDialog(platform::IDOK);
}

bool SettingsDlg::checked(int id) const
{
    const auto *box = control<QCheckBox>(id);
    // A missing control reads as unchecked, and setChecked ignores it.
    return box && box->isChecked();
}

void SettingsDlg::setChecked(int id, bool on)
{
    if (auto *box = control<QCheckBox>(id))
        box->setChecked(on);
}

void SettingsDlg::enableQuietTimes()
{
    const bool on = checked(QuietCheck);
    fromEdit.setEnabled(on);
    toEdit.setEnabled(on);
}
