/*
 * Reads and writes UTF-16LE text through a QFile. Open maps the mode flags onto QIODevice modes;
 * the mark rule then writes the mark into an empty file opened to write, or steps past an existing
 * mark. ReadLine decodes 1024-byte chunks into readBuffer. Write and Seek drop that buffer, since
 * the file position moves under it.
 */
#include "account/FileStream.h"

#include <cstdio>
#include <limits>
#include <unistd.h>

namespace {

constexpr char kMark[] = {char(0xFF), char(0xFE)};

} // namespace

FileStream::FileStream(const QString &path, unsigned mode)
{
    Open(path, mode);
}

bool FileStream::Open(const QString &path, unsigned mode)
{
    Close();
    if (!openFile(path, mode))
        return false;
    applyMarkRule(mode);
    return true;
}

bool FileStream::openFile(const QString &path, unsigned mode)
{
    // Setting both write bits gives 3, which no branch below names, so it ends in read-write.
    const unsigned access = mode & (modeWrite | modeReadWrite);
    const bool create = mode & modeCreate;
    const bool truncate = create && !(mode & modeNoTruncate);
    file.setFileName(path);

    QIODevice::OpenMode openMode;
    // Without modeCreate, a missing file makes open fail instead of appearing.
    if (!create)
        openMode |= QIODevice::ExistingOnly;
    if (access == modeRead) {
        // Reading never creates a file in QFile; do it first when asked to.
        if (create && (truncate || !file.exists())) {
            QFile maker(path);
            if (!maker.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return false;
        }
        openMode |= QIODevice::ReadOnly;
    } else if (access == modeWrite && truncate) {
        openMode |= QIODevice::WriteOnly | QIODevice::Truncate;
    } else {
        // Write without truncation goes through read-write: QFile truncates
        // a write-only file, and the mark rule needs to look at the start.
        openMode |= QIODevice::ReadWrite;
        if (truncate)
            openMode |= QIODevice::Truncate;
    }
    return file.open(openMode);
}

void FileStream::applyMarkRule(unsigned mode)
{
    // Only write access alone gets the mark. Read-write on an empty file ends below, where the
    // failed read seeks back to 0.
    if ((mode & (modeWrite | modeReadWrite)) == modeWrite && file.size() == 0) {
        file.write(kMark, sizeof kMark);
        return;
    }
    // Whatever starts with FF is taken as marked. A file that is written to
    // without a mark keeps its first bytes: writing the mark over them would
    // destroy its first character.
    if (!file.isReadable())
        return;
    char head[2];
    // Only the first byte is compared. After a match the position stays at 2, past the mark.
    if (file.read(head, 2) < 2 || head[0] != kMark[0])
        file.seek(0);
}

void FileStream::Close()
{
    if (file.isOpen())
        file.close();
    dropBuffer();
}

void FileStream::dropBuffer()
{
    bufferedUnits = 0;
    readPosition = 0;
}

bool FileStream::consumeBuffer(QString &line, qsizetype maxUnits)
{
    while (readPosition < bufferedUnits) {
        // A CR is dropped wherever it stands in the line. Units past maxUnits are consumed but not
        // kept.
        const char16_t unit = readBuffer[readPosition++];
        if (unit == u'\n')
            return true;
        if (unit != u'\r' && line.size() < maxUnits)
            line += QChar(unit);
    }
    return false;
}

bool FileStream::ReadLine(QString &line)
{
    return ReadLine(line, std::numeric_limits<qsizetype>::max());
}

bool FileStream::ReadLine(QString &line, qsizetype maxUnits)
{
    line.clear();
    if (consumeBuffer(line, maxUnits))
        return true;
    for (;;) {
        unsigned char chunk[kChunkBytes];
        const qint64 got = file.read(reinterpret_cast<char *>(chunk), kChunkBytes);
        // End of file, an error or a single trailing byte: a line collected so far without LF
        // still counts.
        if (got < 2) {
            dropBuffer();
            return !line.isEmpty();
        }
        bufferedUnits = int(got / 2);
        readPosition = 0;
        for (int i = 0; i < bufferedUnits; ++i)
            readBuffer[i] = char16_t(chunk[2 * i] | (chunk[2 * i + 1] << 8));
        if (consumeBuffer(line, maxUnits))
            return true;
    }
}

bool FileStream::Write(const QByteArray &bytes)
{
    dropBuffer();
    return file.write(bytes) == bytes.size();
}

bool FileStream::WriteLine(const QString &text)
{
    QByteArray bytes;
    bytes.reserve((text.size() + 2) * 2);
    for (const QChar c : text + QLatin1String("\r\n")) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return Write(bytes);
}

bool FileStream::Sync()
{
    // Flush first, so that Qt's buffered bytes reach the descriptor before fsync; fsync is skipped
    // when the flush fails.
    return file.flush() && ::fsync(file.handle()) == 0;
}

bool FileStream::Seek(qint64 position)
{
    dropBuffer();
    return file.seek(position);
}

bool FileStream::SeekToEnd()
{
    return Seek(file.size());
}

bool replaceFileSafely(const QString &path, const std::function<bool(FileStream &)> &writeAll)
{
    const QString temporary = path + QStringLiteral(".tmp");
    bool written = false;
    {
        FileStream file(temporary, FileStream::modeCreate | FileStream::modeWrite);
        if (!file.isOpen())
            return false;
        written = writeAll(file) && file.Sync();
    }
    // On POSIX, std::rename replaces an existing file at path in one step, so the name points at
    // either the old or the new file.
    if (!written ||
        std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(temporary);
        return false;
    }
    return true;
}
