#pragma once

#include <QString>

// The autostart entry that starts the client when the user logs in
// (the XDG autostart rules): vorlant.desktop in $XDG_CONFIG_HOME/autostart,
// ~/.config/autostart when XDG_CONFIG_HOME is unset or not absolute.
QString autostartEntryPath(const QString &xdgConfigHome, const QString &home);
// The same for this process and user.
QString autostartEntryPath();

// The entry's contents: the launcher of `executable`, marked for autostart.
QString autostartEntryText(const QString &executable);

// Writes (creating the folder) or removes the entry at path; true when the
// entry is then as asked.
bool setAutostart(const QString &path, bool on, const QString &executable);
