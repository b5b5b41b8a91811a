/*
 * Keeps the reminder record in memory as a deque and in a text file with one checksummed line per
 * entry. lineOf and entryOf turn an entry into a line and back: lineOf escapes the two text
 * fields, joins seven fields with tabs and appends a check sum of that body, and entryOf rejects
 * any line whose check sum, field count, version, numbers or escapes do not read. load rebuilds
 * the deque from the file. add and markAllSeen change the deque and then rewrite the whole file
 * through save, and both load and add trim the deque from the front to kMaxEntries.
 * reminderEntriesFor turns one ads change into the entries that add takes.
 */
#include "account/ReminderRecord.h"

#include "account/FileStream.h"

#include <QByteArrayView>
#include <QFile>

#include <algorithm>
#include <iterator>
#include <limits>
#include <set>

namespace {

// Lines longer than this are no entry of ours (an address is at most 1,024
// characters, a remark 500).
constexpr qsizetype kMaxLine = 8 * 1024;
// Written as the first field of every line; entryOf drops any line whose first field differs, so
// changing this makes every existing line unreadable.
const QString kVersion = QStringLiteral("1");
constexpr int kFields = 8; // version, time, added, removed, flags, url, remark, check sum

// A character of a text field and the letter that stands for it after a backslash.
struct Escape {
    char16_t character;
    char16_t letter;
};
// The backslash is escaped as well, or a literal backslash followed by t would read back as a tab.
// Tab is escaped because it separates fields, and CR and LF because they end lines.
constexpr Escape kEscapes[] = {{u'\\', u'\\'}, {u'\t', u't'}, {u'\r', u'r'}, {u'\n', u'n'}};

// Each listed character becomes a backslash and its letter, and every other character passes
// unchanged; "a", tab, "b" gives "a", backslash, "t", "b".
QString escaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const auto found = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                        [c](const Escape &e) { return e.character == c.unicode(); });
        if (found == std::end(kEscapes)) {
            out += c;
            continue;
        }
        out += u'\\';
        out += QChar(found->letter);
    }
    return out;
}

// Reverses escaped. Returns nullopt for a trailing lone backslash or for a backslash before a
// letter not in kEscapes, so one damaged field makes entryOf reject the whole line.
std::optional<QString> unescaped(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            return std::nullopt;
        const QChar letter = text[i];
        const auto found = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                        [letter](const Escape &e) { return e.letter == letter.unicode(); });
        if (found == std::end(kEscapes))
            return std::nullopt;
        out += QChar(found->character);
    }
    return out;
}

// qChecksum (a CRC-16) of the body's UTF-8 bytes, written as lowercase hex padded to four digits;
// a sum of 0x3a is written "003a".
QString checkSumOf(QStringView text)
{
    const QByteArray bytes = text.toUtf8();
    return QString::number(qChecksum(QByteArrayView(bytes)), 16).rightJustified(4, u'0');
}

// Parses a decimal 64-bit number. Returns nullopt for text that does not parse, empty text
// included, and for a value below least, so negative times and counts are rejected.
std::optional<qint64> numberOf(QStringView text, qint64 least)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok && value >= least ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

ReminderRecord::ReminderRecord(QString path) : filePath(std::move(path))
{
}

// The flags field holds "s" for seen and "h" for held back; with neither set, "-" is written so
// the field still has a character.
QString ReminderRecord::lineOf(const ReminderEntry &entry)
{
    QString flags;
    if (entry.seen)
        flags += u's';
    if (entry.heldBack)
        flags += u'h';
    if (flags.isEmpty())
        flags = QStringLiteral("-");
    const QString body = QStringList{kVersion,
                                     QString::number(entry.time),
                                     QString::number(entry.added),
                                     QString::number(entry.removed),
                                     flags,
                                     escaped(entry.url),
                                     escaped(entry.remark)}
                             .join(u'\t');
    // The check sum covers everything before the last tab, which is exactly the span entryOf
    // recomputes.
    return body + u'\t' + checkSumOf(body);
}

std::optional<ReminderEntry> ReminderRecord::entryOf(const QString &line)
{
    // Escaping leaves no tab in the text fields, so the last tab of a line written by lineOf is
    // the one before the check sum.
    const qsizetype lastTab = line.lastIndexOf(u'\t');
    if (lastTab < 0)
        return std::nullopt;
    const QStringView body = QStringView(line).left(lastTab);
    if (QStringView(line).mid(lastTab + 1) != checkSumOf(body))
        return std::nullopt;
    const QList<QStringView> fields = body.split(u'\t');
    // Once the check sum is split off, seven fields remain.
    if (fields.size() != kFields - 1 || fields[0] != kVersion)
        return std::nullopt;
    const auto time = numberOf(fields[1], 0);
    const auto added = numberOf(fields[2], 0);
    const auto removed = numberOf(fields[3], 0);
    const auto url = unescaped(fields[5]);
    const auto remark = unescaped(fields[6]);
    if (!time || !added || !removed || !url || !remark || url->isEmpty())
        return std::nullopt;
    ReminderEntry entry;
    entry.time = *time;
    // Counts above INT_MAX are clamped to it rather than rejected.
    entry.added = int(qMin<qint64>(*added, std::numeric_limits<int>::max()));
    entry.removed = int(qMin<qint64>(*removed, std::numeric_limits<int>::max()));
    // Flags are read by presence, so their order does not matter and "-" reads as neither flag.
    entry.seen = fields[4].contains(u's');
    entry.heldBack = fields[4].contains(u'h');
    entry.url = *url;
    entry.remark = *remark;
    return entry;
}

void ReminderRecord::load()
{
    // Cleared first, so a missing or unopenable file leaves the record empty.
    held.clear();
    FileStream file;
    if (!file.Open(filePath, FileStream::modeRead))
        return;
    QString line;
    while (file.ReadLine(line, kMaxLine)) {
        // Lines that entryOf rejects are skipped; the others are kept in file order.
        if (auto entry = entryOf(line))
            held.push_back(std::move(*entry));
    }
    // A file with more than kMaxEntries good lines keeps only its last ones, which are the newest.
    while (held.size() > size_t(kMaxEntries))
        held.pop_front();
}

bool ReminderRecord::add(const std::vector<ReminderEntry> &entries)
{
    // With nothing to add, returns true without rewriting the file.
    if (entries.empty())
        return true;
    held.insert(held.end(), entries.begin(), entries.end());
    while (held.size() > size_t(kMaxEntries))
        held.pop_front();
    return save();
}

bool ReminderRecord::markAllSeen()
{
    bool changed = false;
    for (ReminderEntry &entry : held) {
        // changed is true once any entry was unseen. When none was, the file is not rewritten and
        // the call returns true.
        changed = changed || !entry.seen;
        entry.seen = true;
    }
    return !changed || save();
}

int ReminderRecord::unseenCount() const
{
    int count = 0;
    for (const ReminderEntry &entry : held)
        count += entry.seen ? 0 : 1;
    return count;
}

bool ReminderRecord::waiting() const
{
    for (const ReminderEntry &entry : held)
        if (!entry.seen && entry.heldBack)
            return true;
    return false;
}

bool ReminderRecord::save() const
{
    // The whole deque is written on each save; the writer returns false at the first line that
    // cannot be written.
    return replaceFileSafely(filePath, [this](FileStream &file) {
        for (const ReminderEntry &entry : held)
            if (!file.WriteLine(lineOf(entry)))
                return false;
        return true;
    });
}

QString reminderRecordPath(const QString &baseDir)
{
    return baseDir + QStringLiteral("reminders.txt");
}

// The set skips an address that appears again in change.changed, and an address missing from
// state.domains gets no entry. Counts stay zero when change.counts has no entry for the address.
std::vector<ReminderEntry> reminderEntriesFor(const AccountData &state,
                                              const MainWindowLogic::AdsChange &change, qint64 now,
                                              bool quietHours)
{
    std::vector<ReminderEntry> entries;
    std::set<QString> taken;
    for (const QString &url : change.changed) {
        const auto found = state.domains.find(url);
        if (found == state.domains.end() || !taken.insert(url).second)
            continue;
        ReminderEntry entry;
        entry.time = now;
        entry.url = url;
        entry.remark = found->second.remark;
        const auto counted = change.counts.find(url);
        if (counted != change.counts.end()) {
            entry.added = counted->second.added;
            entry.removed = counted->second.removed;
        }
        // An entry is held back only when both hold: it came in quiet hours, and its remind type
        // wants a pop-up.
        entry.heldBack = quietHours && remindTypeWantsPopup(found->second.remindType);
        entries.push_back(std::move(entry));
    }
    return entries;
}
