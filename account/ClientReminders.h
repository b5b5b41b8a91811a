#pragma once

#include "account/ClientSettings.h"
#include "account/ConnectionWatch.h"
#include "account/MainWindowLogic.h"
#include "account/ReminderRecord.h"

#include <QString>

// What the client adds to telling the user of changes, apart from its
// windows: the settings and their file, the reminder record, whether the
// data shown is current, the autostart entry. The program makes one and
// hands it to the main window; without one the window tells changes as it
// always did.
class ClientReminders {
public:
    struct Files {
        QString settings;
        QString record;
        QString autostartEntry;
        QString executable; // what the autostart entry starts
    };
    // The files of this user and program for the client's folder (ending in '/').
    static Files filesFor(const QString &baseDir);

    explicit ClientReminders(Files files);

    // Reads the settings and the record.
    void load();

    // How one change is told: the pop-up text (empty: no pop-up) and whether
    // quiet hours held it back.
    struct Telling {
        QString popupText;
        bool quiet = false;
    };
    // Puts the change into the record and decides its pop-up; `now` in seconds
    // since 1970, read in local time for the quiet hours.
    Telling take(const AccountData &state, const MainWindowLogic::AdsChange &change, qint64 now);

    // Stores the settings and writes or removes the autostart entry when that
    // choice changed. Returns what did not go through, for the user; empty
    // when everything did. The settings in force are the new ones either way.
    QString apply(const ClientSettings &next);

    const ClientSettings &settings() const { return current; }
    ReminderRecord &record() { return reminders; }
    const ReminderRecord &record() const { return reminders; }
    ConnectionWatch &connection() { return watch; }
    const ConnectionWatch &connection() const { return watch; }
    const Files &files() const { return paths; }

private:
    Files paths;
    ClientSettings current;
    ReminderRecord reminders;
    ConnectionWatch watch;
};
