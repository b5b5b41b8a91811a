/*
 * Tests PageDecoder::decode, which chooses a codec for a page body from a setting, the HTTP
 * Content-Type charset, a byte-order mark or a meta declaration, and returns the body as UTF-8
 * with the codec name or an error. The table fixes which source wins; the separate tests cover a
 * body that will not decode as declared, a stray bad byte kept as a replacement character, where
 * meta is looked for, and codecFor's labels.
 */
#include "service/collector/PageDecoder.h"

#include <QStringEncoder>

#include <gtest/gtest.h>

#include <string>

namespace {

// Mixed Chinese and ASCII text, so a wrong codec breaks the contains check on the decoded page.
const QString kText = QStringLiteral("星河开服网 雷霆1.76复古");

// The GBK bytes of text, for bodies that declare nothing or declare GBK.
QByteArray gbk(const QString &text)
{
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

// Wraps a head fragment and body bytes in a minimal page; an empty head declares no charset.
QByteArray page(const QByteArray &head, const QByteArray &bodyText)
{
    return "<html><head>" + head + "<title>t</title></head><body><p>" + bodyText + "</p></body></html>";
}

struct DecodeCase {
    const char *name;
    QByteArray body;
    QByteArray contentType;
    // auto leaves the choice to the page; any other value names the codec outright, as the last
    // two cases show.
    QString setting;
    QString encoding; // the codec that should be chosen
};

class PageDecoderTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(PageDecoderTest, ChoosesTheEncodingAndDecodes)
{
    const DecodeCase &c = GetParam();
    const PageDecoder::Result result = PageDecoder::decode(c.body, c.contentType, c.setting);
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    EXPECT_EQ(result.encoding, c.encoding);
    // contains rather than equality, because utf8 holds the whole page around the text.
    EXPECT_TRUE(QString::fromUtf8(result.utf8).contains(kText)) << result.utf8.toStdString();
}

const QByteArray kGbkPage = page("", gbk(kText));
const QByteArray kUtf8Page = page("", kText.toUtf8());

// Order shown: a setting beats the HTTP charset, which beats meta; an unknown HTTP label falls
// through to meta; gb2312 comes out as GBK; a page declaring nothing at all gives GBK.
INSTANTIATE_TEST_SUITE_P(
    Pages, PageDecoderTest,
    testing::Values(
        DecodeCase{"NothingDeclaredIsGbk", kGbkPage, "text/html", QStringLiteral("auto"),
                   QStringLiteral("GBK")},
        DecodeCase{"HttpCharset", kUtf8Page, "text/html; charset=UTF-8", QStringLiteral("auto"),
                   QStringLiteral("UTF-8")},
        DecodeCase{"HttpCharsetQuoted", kUtf8Page, "text/html;charset=\"utf-8\"", QStringLiteral("auto"),
                   QStringLiteral("UTF-8")},
        DecodeCase{"HttpCharsetBeforeMeta", page("<meta charset=\"gbk\">", kText.toUtf8()),
                   "text/html; charset=utf-8", QStringLiteral("auto"), QStringLiteral("UTF-8")},
        DecodeCase{"MetaCharset", page("<meta charset=\"utf-8\">", kText.toUtf8()), "text/html",
                   QStringLiteral("auto"), QStringLiteral("UTF-8")},
        DecodeCase{
            "MetaHttpEquivGb2312IsGbk",
            page("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=gb2312\">", gbk(kText)), "",
            QStringLiteral("auto"), QStringLiteral("GBK")},
        DecodeCase{"UnknownHttpCharsetFallsToMeta", page("<meta charset=utf-8>", kText.toUtf8()),
                   "text/html; charset=x-unheard-of", QStringLiteral("auto"), QStringLiteral("UTF-8")},
        DecodeCase{"ByteOrderMark", "\xEF\xBB\xBF" + kUtf8Page, "text/html", QStringLiteral("auto"),
                   QStringLiteral("UTF-8")},
        DecodeCase{"MetaBeforeByteOrderMark",
                   "\xEF\xBB\xBF" + page("<meta charset=\"utf-8\">", kText.toUtf8()), "",
                   QStringLiteral("auto"), QStringLiteral("UTF-8")},
        DecodeCase{"SettingOverridesHttp", kGbkPage, "text/html; charset=utf-8", QStringLiteral("gbk"),
                   QStringLiteral("GBK")},
        DecodeCase{"SettingNamesAnyQtCodec", page("", kText.toUtf8()), "", QStringLiteral("UTF-8"),
                   QStringLiteral("UTF-8")}),
    [](const testing::TestParamInfo<DecodeCase> &info) { return std::string(info.param.name); });

TEST(PageDecoderRefusalTest, ABodyInAnotherEncodingDoesNotDecode)
{
    // GBK bytes read as the UTF-8 the server claims.
    const PageDecoder::Result result = PageDecoder::decode(kGbkPage, "text/html; charset=utf-8", "auto");
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(result.error.contains(QStringLiteral("does not decode as UTF-8")))
        << result.error.toStdString();
}

TEST(PageDecoderRefusalTest, AFewStrayBytesAreKept)
{
    // One 0xFF after 2000 plain bytes and the text: the body is still taken as UTF-8, with the bad
    // byte as a replacement character.
    QByteArray body = page("", QByteArray(2000, 'x') + kText.toUtf8() + "\xFF");
    const PageDecoder::Result result = PageDecoder::decode(body, "text/html; charset=utf-8", "auto");
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    EXPECT_TRUE(QString::fromUtf8(result.utf8).contains(QChar::ReplacementCharacter));
}

TEST(PageDecoderRefusalTest, MetaIsLookedForInTheHeadOnly)
{
    // A declaration deep in the rows is text of a row, not the page's.
    const QByteArray body = page("", QByteArray(9000, ' ') + "<meta charset=\"utf-8\">" + gbk(kText));
    // The meta sits in the body paragraph after 9000 spaces, so it is not taken and the
    // nothing-declared GBK choice holds.
    const PageDecoder::Result result = PageDecoder::decode(body, "", "auto");
    EXPECT_EQ(result.encoding, QStringLiteral("GBK"));
}

TEST(PageDecoderRefusalTest, LabelsOfGbkAreOneCodec)
{
    // Four spellings map to the one Qt codec name; an unknown label gives an empty string.
    for (const char *label : {"gb2312", "GBK", "x-gbk", "cp936"})
        EXPECT_EQ(PageDecoder::codecFor(label), QStringLiteral("GBK")) << label;
    EXPECT_TRUE(PageDecoder::codecFor("no-such-codec").isEmpty());
}

} // namespace
