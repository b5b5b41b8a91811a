/*
 * Helpers shared by the fuzz targets: a check that aborts when a property fails, a split of the
 * input into pieces drawn deterministically from its own bytes, and a per-process scratch
 * directory with a file writer for targets that read from disk.
 */
#include "fuzz/FuzzSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace FuzzSupport {

void require(bool condition, const char *what)
{
    if (condition)
        return;
    std::fprintf(stderr, "property broken: %s\n", what);
    // abort rather than a normal exit, so the run ends as a crash.
    std::abort();
}

std::vector<size_t> chunkSizes(const uint8_t *data, size_t size)
{
    // FNV-1a of the input seeds a xorshift generator.
    uint64_t state = 14695981039346656037ull;
    for (size_t i = 0; i < size; ++i)
        state = (state ^ data[i]) * 1099511628211ull;
    std::vector<size_t> sizes;
    size_t left = size;
    while (left > 0) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Mostly short pieces, where cuts inside headers and characters happen.
        const size_t limit = (state & 3) == 0 ? 64 : 8;
        // Pieces run from 1 to limit, clamped to what is left; e.g. state >> 8 = 20 with limit 8
        // gives 1 + 20 % 8 = 5.
        const size_t piece = std::min(left, size_t(1 + (state >> 8) % limit));
        sizes.push_back(piece);
        // Each piece is at least 1, so the loop always ends.
        left -= piece;
    }
    return sizes;
}

QString scratchDir()
{
    // The static object is made once per process and its directory removed when it is destroyed at
    // exit.
    static QTemporaryDir dir;
    require(dir.isValid(), "a temporary directory can be made");
    return dir.path() + QLatin1Char('/');
}

void writeFile(const QString &path, const uint8_t *data, size_t size)
{
    QFile file(path);
    // Truncate keeps a shorter input from leaving bytes of the previous run behind.
    require(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "the scratch file opens");
    require(file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size),
            "the scratch file takes the input");
}

} // namespace FuzzSupport
