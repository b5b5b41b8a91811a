#pragma once

#include <QList>
#include <QString>

#include <optional>

// One "key = value" line of a settings file.
struct ConfigEntry {
    QString key;
    QString value;
    int line = 0;
};

// A settings file of a service program, read line by line:
//   key = value      spaces around the key and the value are dropped; a value
//                    wholly in double quotes is the text between them; the
//                    value is otherwise taken as written (no escapes, no lists)
//   # or ; ...       a comment, when it starts the line
//   [section]        the keys below belong to it
// Keys at the top belong to the program, and so do those under the section
// named after it; any other section, a line of another form, a key given
// twice or text that is not UTF-8 refuses the whole file.
struct ConfigFile {
    static constexpr qint64 kMaxBytes = 1 << 20;

    QString path;
    QList<ConfigEntry> entries; // in the file's order
    QString error;              // "FILE:LINE: reason" or "FILE: reason"; empty when read

    bool ok() const { return error.isEmpty(); }
    const ConfigEntry *find(const QString &key) const;

    static ConfigFile read(const QString &path, const QString &section);
    // The file's contents; path only names it.
    static ConfigFile parse(const QByteArray &text, const QString &path, const QString &section);
    // A switch's value: true, yes, on, 1 or false, no, off, 0 in any case.
    static std::optional<bool> switchValue(const QString &text);
};
