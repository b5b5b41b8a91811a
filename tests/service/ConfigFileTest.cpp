/*
 * Tests ConfigFile, which parses key = value text with # and ; comment lines and [section]
 * headers. It keeps keys at the top and under the section named in the call, and reads files only
 * up to kMaxBytes. Each entry records its line number. A bad line refuses the whole file with an
 * error naming file and line, and keeps no entries. switchValue maps on and off words to an
 * optional bool.
 */
#include "service/ConfigFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Renders entries as "LINE:key=[value]" joined by spaces, so one string comparison checks keys,
// values, line numbers and order; no entries give an empty string.
QString entriesOf(const ConfigFile &file)
{
    QStringList out;
    for (const ConfigEntry &entry : file.entries)
        out << QStringLiteral("%1:%2=[%3]").arg(QString::number(entry.line), entry.key, entry.value);
    return out.join(u' ');
}

TEST(ConfigFile, GoodLinesGiveTheirKeysAndValuesAsWritten)
{
    // The cases show these rules. Values are trimmed unless quoted. A leading byte order mark and
    // CR are dropped. = # and ; after the first = stay in the value. "[ service ]" matches the
    // section. Line numbers count blank and comment lines.
    const struct {
        const char *name;
        QByteArray text;
        QString entries; // "LINE:key=[value]" each
    } cases[] = {
        {"spaces around key and value", "  web-port   =   40000  \n", QStringLiteral("1:web-port=[40000]")},
        {"no spaces", "web-port=40000", QStringLiteral("1:web-port=[40000]")},
        {"comments and blank lines keep the line numbers",
         "# the service\n\n; ports\n   # indented comment\nweb-port = 1\n\n\tdata-port = 2\n",
         QStringLiteral("5:web-port=[1] 7:data-port=[2]")},
        {"CRLF line ends", "web-port = 1\r\ndb = /a b.sqlite\r\n",
         QStringLiteral("1:web-port=[1] 2:db=[/a b.sqlite]")},
        {"a byte order mark", "\xEF\xBB\xBFweb-port = 1\n", QStringLiteral("1:web-port=[1]")},
        {"keys under the program's section", "demo = yes\n[service]\nweb-port = 1\n[ service ]\nseed = 2\n",
         QStringLiteral("1:demo=[yes] 3:web-port=[1] 5:seed=[2]")},
        {"a value holding =, # and ;", "db = postgresql://u:p#1;x@h/db?sslmode=require\n",
         QStringLiteral("1:db=[postgresql://u:p#1;x@h/db?sslmode=require]")},
        {"commas and percent signs stay as written", "public-url = http://h/a,b%20c\n",
         QStringLiteral("1:public-url=[http://h/a,b%20c]")},
        {"a quoted value keeps its spaces", "db = \"  /srv/kestrel data.sqlite \"\n",
         QStringLiteral("1:db=[  /srv/kestrel data.sqlite ]")},
        {"inner quotes stay", "public-url = a\"b\"\n", QStringLiteral("1:public-url=[a\"b\"]")},
        {"an empty value", "db =\nproxy = \"\"\n", QStringLiteral("1:db=[] 2:proxy=[]")},
        {"non-ASCII text", "sites = /etc/kestrel/站点.json\n",
         QStringLiteral("1:sites=[/etc/kestrel/站点.json]")},
        {"an empty file", "", QString()},
    };
    for (const auto &c : cases) {
        const ConfigFile file =
            ConfigFile::parse(c.text, QStringLiteral("k.conf"), QStringLiteral("service"));
        // The error text is printed on failure so a broken case shows its reason.
        EXPECT_TRUE(file.ok()) << c.name << ": " << file.error.toStdString();
        EXPECT_EQ(entriesOf(file), c.entries) << c.name;
    }
}

TEST(ConfigFile, ABadLineRefusesTheWholeFileNamingItsLine)
{
    // Errors read "file:line: reason". Text that is not UTF-8 names no line because it fails for
    // the file as a whole. A key repeated across the top and [service] counts as given twice,
    // citing its first line.
    const struct {
        const char *name;
        QByteArray text;
        QString error;
    } cases[] = {
        {"a line without =", "web-port = 1\nweb-port 2\n",
         QStringLiteral("k.conf:2: expected key = value: web-port 2")},
        {"no key", "\n= 4\n", QStringLiteral("k.conf:2: no key before \"=\"")},
        {"a key with a space", "web port = 4\n", QStringLiteral("k.conf:1: not a key: web port")},
        {"a key written as an option", "--web-port = 4\n",
         QStringLiteral("k.conf:1: not a key: --web-port (the option's name without dashes is)")},
        {"an unclosed section", "[service\n",
         QStringLiteral("k.conf:1: a section is written [name]: [service")},
        {"another program's section", "web-port = 1\n[collector]\nsites = a.json\n",
         QStringLiteral(
             "k.conf:2: section [collector]: this program reads the keys at the top and under [service]")},
        {"a key given twice", "seed = 1\n[service]\n\nseed = 2\n",
         QStringLiteral("k.conf:4: seed: given again (first on line 1)")},
        {"text that is not UTF-8", "db = \xff\xfe.sqlite\n", QStringLiteral("k.conf: not UTF-8 text")},
    };
    for (const auto &c : cases) {
        const ConfigFile file =
            ConfigFile::parse(c.text, QStringLiteral("k.conf"), QStringLiteral("service"));
        EXPECT_FALSE(file.ok()) << c.name;
        EXPECT_TRUE(file.entries.isEmpty()) << c.name << ": nothing of a refused file is kept";
        if (!c.error.isEmpty())
            EXPECT_EQ(file.error, c.error) << c.name;
        else
            EXPECT_TRUE(file.error.startsWith(QStringLiteral("k.conf:1: "))) << file.error.toStdString();
    }
}

// Matching ignores case. Anything else, including empty text and near misses such as "y" or "-1",
// gives nullopt.
TEST(ConfigFile, SwitchesTakeTheUsualWordsForOnAndOff)
{
    for (const char *on : {"true", "yes", "on", "1", "TRUE", "Yes"})
        EXPECT_EQ(ConfigFile::switchValue(QLatin1String(on)), std::optional<bool>(true)) << on;
    for (const char *off : {"false", "no", "off", "0", "False", "NO"})
        EXPECT_EQ(ConfigFile::switchValue(QLatin1String(off)), std::optional<bool>(false)) << off;
    for (const char *neither : {"", "2", "y", "enabled", "true!", "-1"})
        EXPECT_EQ(ConfigFile::switchValue(QLatin1String(neither)), std::nullopt) << neither;
}

// Reads three files in turn: a missing one, one over the size limit and a good one. Each error
// starts with the file's path.
TEST(ConfigFile, AFileThatCannotBeReadIsRefusedByName)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing.conf"));
    const ConfigFile none = ConfigFile::read(missing, QStringLiteral("service"));
    EXPECT_FALSE(none.ok());
    EXPECT_TRUE(none.error.startsWith(missing + QStringLiteral(": "))) << none.error.toStdString();

    const QString large = dir.filePath(QStringLiteral("large.conf"));
    QFile file(large);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Each line is 1003 bytes: "# ", 1000 x's and a newline. Writing until the size passes
    // kMaxBytes gives a file just over the limit that is otherwise all comments, so only its size
    // can refuse it.
    const QByteArray comment = "# " + QByteArray(1000, 'x') + '\n';
    while (file.size() <= ConfigFile::kMaxBytes)
        file.write(comment);
    file.close();
    EXPECT_EQ(ConfigFile::read(large, QStringLiteral("service")).error,
              large + QStringLiteral(": larger than 1 MiB"));

    const QString good = dir.filePath(QStringLiteral("good.conf"));
    QFile goodFile(good);
    ASSERT_TRUE(goodFile.open(QIODevice::WriteOnly));
    goodFile.write("[service]\nweb-port = 1\n");
    goodFile.close();
    // path keeps the path read, and find gives the entry, checked for null before its value is
    // read.
    const ConfigFile read = ConfigFile::read(good, QStringLiteral("service"));
    EXPECT_TRUE(read.ok()) << read.error.toStdString();
    EXPECT_EQ(read.path, good);
    ASSERT_NE(read.find(QStringLiteral("web-port")), nullptr);
    EXPECT_EQ(read.find(QStringLiteral("web-port"))->value, QStringLiteral("1"));
}

} // namespace
