#pragma once

#include <QString>
#include <QTime>

// Quiet hours ("免打扰"): from `from` up to, not including, `to`, crossing
// midnight when `to` is earlier than `from`. Equal times make no quiet hours.
struct QuietHours {
    bool enabled = false;
    QTime from{22, 0};
    QTime to{7, 0};

    bool contains(QTime time) const;
    bool operator==(const QuietHours &) const = default;
};

// The user's choices of the settings dialog. Every one is off until the user
// turns it on, so a client without a settings file behaves as it always did.
struct ClientSettings {
    // "提醒中显示增减": each address in the pop-up with its ads that came and went.
    bool showCounts = false;
    QuietHours quiet;
    // "使用系统通知": the desktop's notification instead of the corner pop-up.
    bool systemNotifications = false;
    // "开机启动": an autostart entry for the client.
    bool autostart = false;
    // "使用加密连接 (TLS)": the web service and the data server over TLS, on
    // their TLS ports; taken at the next start. caFile, when set, is a private
    // certificate authority (PEM) trusted beside the system's.
    bool tls = false;
    QString caFile;

    bool operator==(const ClientSettings &) const = default;
};

// settings.ini in the client's folder (baseDir ends in '/').
QString clientSettingsPath(const QString &baseDir);

// What the INI file holds; a missing file, key or an unreadable value gives
// that setting's default.
ClientSettings loadClientSettings(const QString &path);
// Writes every setting; false when the file could not be written.
bool saveClientSettings(const QString &path, const ClientSettings &settings);
