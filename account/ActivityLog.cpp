#include "account/ActivityLog.h"

#include "account/FileStream.h"

#include <QDateTime>
#include <QDir>

ActivityLog::ActivityLog(QString baseDir) : baseDir(std::move(baseDir))
{
}

void ActivityLog::write(const QString &text)
{
    // Stamped before waiting for the lock: lines may come out of time order
    // by the time spent waiting.
    const QString line =
        QDateTime::currentDateTime().toString(QStringLiteral("[yyyy-MM-dd HH:mm:ss] ")) + text;

    std::lock_guard guard(lock);
    FileStream file;
    if (!file.Open(QDir(baseDir).filePath(QStringLiteral("log/log_all.txt")),
                   FileStream::modeCreate | FileStream::modeNoTruncate | FileStream::modeWrite))
        return;
    file.SeekToEnd();
    file.WriteLine(line);
}
