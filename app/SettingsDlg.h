#pragma once

#include "account/ClientSettings.h"
#include "platform/DialogWindow.h"

#include <QTimeEdit>

// "设置": the reminder options, quiet hours, autostart and TLS. It edits `values`;
// the caller stores them when the dialog ends with IDOK.
class SettingsDlg : public platform::DialogWindow {
    Q_OBJECT
public:
    enum Control {
        ShowCountsCheck = 1001,
        QuietCheck = 1002,
        QuietFromEdit = 1003,
        QuietToEdit = 1004,
        SystemNotificationsCheck = 1005,
        AutostartCheck = 1006,
        TlsCheck = 1007,
    };

    explicit SettingsDlg(QWidget *parent = nullptr);

    ClientSettings values;

    QTimeEdit &quietFrom() { return fromEdit; }
    QTimeEdit &quietTo() { return toEdit; }

protected:
    bool OnInitDialog() override;
    void OnCommand(int id) override;
    void OnOK() override;

private:
    bool checked(int id) const;
    void setChecked(int id, bool on);
    void enableQuietTimes();

    QTimeEdit fromEdit;
    QTimeEdit toEdit;
};
