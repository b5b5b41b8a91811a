#pragma once

#include <QString>

#include <mutex>

// The activity log: log/log_all.txt under a base folder, appended to as the
// client talks to the web service. Each line is "[yyyy-MM-dd HH:mm:ss] "
// (local time) + text + CR LF. The file is created, never the folder: without
// the folder nothing is written. Failures are swallowed; logging never
// disturbs the caller.
class ActivityLog {
public:
    // The folder may end in '/' or not.
    explicit ActivityLog(QString baseDir);
    ActivityLog(const ActivityLog &) = delete;
    ActivityLog &operator=(const ActivityLog &) = delete;

    // Safe from any thread: one line at a time reaches the file.
    void write(const QString &text);

private:
    const QString baseDir;
    std::mutex lock;
};
