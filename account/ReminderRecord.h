#pragma once

#include "account/AccountState.h"
#include "account/MainWindowLogic.h"

#include <QString>

#include <deque>
#include <optional>
#include <vector>

// One change of a monitored address the client was told of ("提醒记录").
struct ReminderEntry {
    qint64 time = 0; // seconds since 1970
    QString url;
    QString remark;
    int added = 0;
    int removed = 0;
    // The user has opened the record since it came.
    bool seen = false;
    // It came during quiet hours, for an address that wants a pop-up, and got none.
    bool heldBack = false;

    bool operator==(const ReminderEntry &) const = default;
};

// The reminder record: the newest kMaxEntries changes, oldest first, kept in
// a file of the client's folder that is replaced as a whole on each change
// (a crash leaves the old file or the new one, never a mix). One entry a
// line, each line ending in a check sum: a line that does not read whole (a
// file cut short, a damaged byte, not ours) is left out and the rest is kept.
class ReminderRecord {
public:
    static constexpr int kMaxEntries = 1000;

    explicit ReminderRecord(QString path);

    // Replaces what is held with what the file holds; a missing file holds nothing.
    void load();
    // Appends the entries (in their order) and drops the oldest beyond the
    // bound. False when the file could not be written; the entries are held
    // all the same and go to the file with the next write.
    bool add(const std::vector<ReminderEntry> &entries);
    // Marks every entry seen; false when the file could not be written.
    bool markAllSeen();

    const std::deque<ReminderEntry> &entries() const { return held; }
    int unseenCount() const;
    // An entry held back by quiet hours has not been seen yet.
    bool waiting() const;
    const QString &path() const { return filePath; }

    // One line of the file, and back (nullopt for a line that does not read whole).
    static QString lineOf(const ReminderEntry &entry);
    static std::optional<ReminderEntry> entryOf(const QString &line);

private:
    bool save() const;

    QString filePath;
    std::deque<ReminderEntry> held;
};

// reminders.txt in the client's folder (baseDir ends in '/').
QString reminderRecordPath(const QString &baseDir);

// The entries of one change: one per monitored address it names (each once),
// with its remark and counts. heldBack marks those that wanted a pop-up when
// quiet hours held it back.
std::vector<ReminderEntry> reminderEntriesFor(const AccountData &state,
                                              const MainWindowLogic::AdsChange &change, qint64 now,
                                              bool quietHours);
