/*
 * Helpers for account tests: UTF-16LE bytes built by hand, the activity log read back as lines,
 * and a fixture whose put and contents write and read files in its own temporary directory.
 */
#include "tests/support/AccountFiles.h"

#include "account/FileStream.h"

#include <QDir>
#include <QFile>

namespace TestSupport {

QByteArray utf16le(const QString &text)
{
    QByteArray bytes;
    for (const QChar c : text) {
        // Low byte then high: U+4E2D gives 0x2D, then 0x4E.
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

QStringList activityLogLines(const QString &baseDir)
{
    FileStream file(QDir(baseDir).filePath(QStringLiteral("log/log_all.txt")), FileStream::modeRead);
    QStringList lines;
    QString line;
    // If the log cannot be opened, the loop ends at once and the list is empty.
    while (file.isOpen() && file.ReadLine(line))
        lines.append(line);
    return lines;
}

void AccountDirTest::SetUp()
{
    ASSERT_TRUE(dir.isValid());
}

void AccountDirTest::put(const QString &name, const QByteArray &bytes) const
{
    QFile file(path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray AccountDirTest::contents(const QString &name) const
{
    QFile file(path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace TestSupport
