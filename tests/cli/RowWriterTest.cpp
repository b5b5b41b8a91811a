/*
 * Checks how cli measures terminal width and how RowWriter formats rows as table, JSON and CSV, by
 * writing into a memory stream and comparing the exact text. Each RowWriter test runs in the same
 * order: create a writer for a format, stream and kColumns, pass rows whose values follow the
 * column order, call finish, then read the output back. A table aligns columns by display width,
 * not by character count. JSON and CSV name columns by their keys, while the table header shows
 * the labels.
 */
#include "cli/RowWriter.h"

#include "cli/TextWidth.h"
#include "tests/support/CaseName.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace cli;

namespace {

// One parameterised case: name labels the generated test, and width is the expected terminal width
// of text.
struct WidthCase {
    const char *name;
    QString text;
    int width;
};

class DisplayWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(DisplayWidth, CountsWideCharactersTwice)
{
    EXPECT_EQ(displayWidth(GetParam().text), GetParam().width);
}

INSTANTIATE_TEST_SUITE_P(Texts, DisplayWidth,
                         ::testing::Values(WidthCase{"Ascii", QStringLiteral("http://a.com"), 12},
                                           WidthCase{"Chinese", QStringLiteral("发布站"), 6},
                                           WidthCase{"Mixed", QStringLiteral("沙城1.76"), 8},
                                           WidthCase{"FullWidthPunctuation", QStringLiteral("！："), 4},
                                           WidthCase{"Hangul", QStringLiteral("한국"), 4},
                                           WidthCase{"CombiningMark", QStringLiteral("e\u0301"), 1},
                                           WidthCase{"BeyondTheBmp", QString::fromUcs4(U"\U00020000a"), 3},
                                           WidthCase{"Empty", QString(), 0}),
                         CaseName());

// What a writer puts out, read back from a memory stream.
class Captured {
public:
    // open_memstream owns buffer and size and updates them as the stream is flushed or closed.
    Captured() : file(open_memstream(&buffer, &size)) {}
    ~Captured() { std::free(buffer); }
    std::FILE *stream() { return file; }
    // Closing the stream is what makes buffer and size final, so call this once, after the
    // writer's finish.
    QString text()
    {
        std::fclose(file);
        file = nullptr;
        return QString::fromUtf8(buffer, qsizetype(size));
    }

private:
    char *buffer = nullptr;
    size_t size = 0;
    std::FILE *file;
};

// Each entry pairs a key ("site") with a header label. The table header prints the label, and JSON
// and CSV use the key.
const std::vector<Column> kColumns = {{QStringLiteral("site"), QStringLiteral("发布站")},
                                      {QStringLiteral("ads"), QStringLiteral("ads")},
                                      {QStringLiteral("note"), QStringLiteral("备注")}};

// The widest cell sets each padded column plus two spaces. "飞鹰发布站" is 10 wide, so "ab" gets 10
// spaces to reach 12. In the ads column 280 is 3 wide, so "7" gets 4 spaces. The last column is
// not padded.
TEST(RowWriter, TableAlignsByTerminalColumns)
{
    Captured out;
    auto writer = RowWriter::create(Format::Table, out.stream(), kColumns);
    writer->row({QStringLiteral("飞鹰发布站"), qint64(280), QStringLiteral("x")});
    writer->row({QStringLiteral("ab"), qint64(7), QStringLiteral("y")});
    writer->finish();
    EXPECT_EQ(out.text(), QStringLiteral("发布站      ads  备注\n"
                                         "飞鹰发布站  280  x\n"
                                         "ab          7    y\n"));
}

TEST(RowWriter, JsonKeepsColumnOrderNumbersBareAndEscapes)
{
    Captured out;
    auto writer = RowWriter::create(Format::Json, out.stream(), kColumns);
    writer->row({QStringLiteral("站\"1\""), qint64(-3), QStringLiteral("a\\b\n\x01")});
    writer->row({QString(), qint64(0), QString()});
    writer->finish();
    EXPECT_EQ(out.text(),
              QStringLiteral("[\n{\"site\":\"站\\\"1\\\"\",\"ads\":-3,\"note\":\"a\\\\b\\n\\u0001\"},\n"
                             "{\"site\":\"\",\"ads\":0,\"note\":\"\"}\n]\n"));
}

// With no rows, finish still writes the brackets, with no line break between them.
TEST(RowWriter, EmptyJsonIsAnEmptyArray)
{
    Captured out;
    RowWriter::create(Format::Json, out.stream(), kColumns)->finish();
    EXPECT_EQ(out.text(), QStringLiteral("[]\n"));
}

// Fields with a comma, a quote or a newline are quoted, and inner quotes are doubled. The newline
// stays raw inside the quotes. Records end with CRLF.
TEST(RowWriter, CsvQuotesOnlyWhatNeedsIt)
{
    Captured out;
    auto writer = RowWriter::create(Format::Csv, out.stream(), kColumns);
    writer->row({QStringLiteral("a,b"), qint64(1), QStringLiteral("say \"hi\"")});
    writer->row({QStringLiteral("plain"), qint64(2), QStringLiteral("two\nlines")});
    writer->finish();
    EXPECT_EQ(out.text(), QStringLiteral("site,ads,note\r\n\"a,b\",1,\"say \"\"hi\"\"\"\r\n"
                                         "plain,2,\"two\nlines\"\r\n"));
}

} // namespace
