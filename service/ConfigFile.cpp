/*
 * Reads a settings file of at most kMaxBytes, decodes it as UTF-8 and turns its "key = value"
 * lines into entries in file order, each with its line number. read opens the file, checks its
 * size and hands the bytes to parse. parse walks the lines once. It skips blanks and comments and
 * accepts only the one named section. It stops at the first bad line with an error "FILE:LINE:
 * reason" and no entries.
 */
#include "service/ConfigFile.h"

#include <QFile>
#include <QHash>
#include <QStringDecoder>

namespace {

bool isKeyCharacter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') ||
           c == QLatin1Char('_') || c == QLatin1Char('.');
}

// The first character must be a letter or digit, and every character must be an ASCII letter,
// digit, '-', '_' or '.': "web-port" and "log.level" pass, "-port" fails.
bool isKey(const QString &text)
{
    if (text.isEmpty() || !text.front().isLetterOrNumber())
        return false;
    for (const QChar c : text)
        if (!isKeyCharacter(c))
            return false;
    return true;
}

QString withoutDashes(const QString &key)
{
    qsizetype dashes = 0;
    while (dashes < key.size() && key[dashes] == QLatin1Char('-'))
        ++dashes;
    return key.mid(dashes);
}

// Strips one pair of enclosing quotes, so "\"a b\"" gives a b; a lone '"' has size 1 and is kept
// as written.
QString unquoted(const QString &value)
{
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
        return value.mid(1, value.size() - 2);
    return value;
}

} // namespace

// Linear search returning the first entry with the key; parse refuses repeated keys, so a parsed
// file has at most one.
const ConfigEntry *ConfigFile::find(const QString &key) const
{
    for (const ConfigEntry &entry : entries)
        if (entry.key == key)
            return &entry;
    return nullptr;
}

std::optional<bool> ConfigFile::switchValue(const QString &text)
{
    const QString word = text.toLower();
    if (word == QLatin1String("true") || word == QLatin1String("yes") || word == QLatin1String("on") ||
        word == QLatin1String("1"))
        return true;
    if (word == QLatin1String("false") || word == QLatin1String("no") || word == QLatin1String("off") ||
        word == QLatin1String("0"))
        return false;
    return std::nullopt;
}

ConfigFile ConfigFile::read(const QString &path, const QString &section)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ConfigFile refused;
        refused.path = path;
        refused.error = path + QStringLiteral(": ") + file.errorString();
        return refused;
    }
    // One byte more than allowed tells a file that is too large.
    const QByteArray text = file.read(kMaxBytes + 1);
    // kMaxBytes is 1 << 20, so the message reads "larger than 1 MiB"; a file of exactly kMaxBytes
    // bytes is still accepted.
    if (text.size() > kMaxBytes) {
        ConfigFile refused;
        refused.path = path;
        refused.error = path + QStringLiteral(": larger than %1 MiB").arg(kMaxBytes >> 20);
        return refused;
    }
    return parse(text, path, section);
}

ConfigFile ConfigFile::parse(const QByteArray &bytes, const QString &path, const QString &section)
{
    ConfigFile file;
    file.path = path;
    // Stateless decoding of the whole buffer makes any invalid UTF-8 sequence set hasError and
    // refuse the file.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) {
        file.error = path + QStringLiteral(": not UTF-8 text");
        return file;
    }
    // A leading byte order mark would otherwise become part of the first key.
    if (text.startsWith(QChar(0xfeff)))
        text.remove(0, 1);

    // Clears entries gathered so far, so a refused file carries only its error.
    const auto refuse = [&](int line, const QString &reason) {
        file.entries.clear();
        file.error = QStringLiteral("%1:%2: %3").arg(path, QString::number(line), reason);
        return file;
    };
    // Spans the whole file, so a key given at the top and again under the section is refused as a
    // repeat.
    QHash<QString, int> lineOfKey;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int number = int(i + 1);
        // trimmed also removes a trailing '\r', so CRLF files read the same; comments count only
        // at a line's start, so "port = 80 # web" keeps "80 # web" as the value.
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')))
                return refuse(number, QStringLiteral("a section is written [name]: %1").arg(line));
            // Spaces inside the brackets are dropped, so "[ name ]" matches "name"; a matching
            // header changes nothing, and the keys below it are collected like those at the top.
            const QString name = line.mid(1, line.size() - 2).trimmed();
            if (name != section)
                return refuse(number,
                              QStringLiteral("section [%1]: this program reads the keys at the top and "
                                             "under [%2]")
                                  .arg(name, section));
            continue;
        }
        // Splits at the first '=', so "url = a=b" gives key "url" and value "a=b".
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            return refuse(number, QStringLiteral("expected key = value: %1").arg(line));
        const QString key = line.left(equals).trimmed();
        if (key.isEmpty())
            return refuse(number, QStringLiteral("no key before \"=\""));
        // Checked before isKey, so a key written like the option "--web-port" gets the hint about
        // dashes instead of the plain refusal.
        if (key.startsWith(QLatin1Char('-')) && isKey(withoutDashes(key)))
            return refuse(number,
                          QStringLiteral("not a key: %1 (the option's name without dashes is)").arg(key));
        if (!isKey(key))
            return refuse(number, QStringLiteral("not a key: %1").arg(key));
        if (const auto first = lineOfKey.constFind(key); first != lineOfKey.cend())
            return refuse(
                number,
                QStringLiteral("%1: given again (first on line %2)").arg(key, QString::number(*first)));
        lineOfKey.insert(key, number);
        file.entries.append({key, unquoted(line.mid(equals + 1).trimmed()), number});
    }
    return file;
}
