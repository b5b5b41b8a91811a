/*
 * Picks the encoding a page is decoded with and turns its bytes into UTF-8. decode either maps the
 * definition's setting through codecFor, or under "auto" tries four sources in turn: the
 * Content-Type charset, the charset a <meta> in the page's head declares, a UTF-8 byte-order mark,
 * and finally GBK. codecFor folds the many labels that name GBK into one name and otherwise asks
 * QStringDecoder whether it knows the label. A decode that yields too many replacement characters
 * is refused, not passed on.
 */
#include "service/collector/PageDecoder.h"

#include "service/collector/LibXml.h"

#include <QStringDecoder>

#include <algorithm>

namespace {

// How much of the page is read for its <meta> declaration: its head, up to
// where the body starts, and never more than the head of any list page.
constexpr qsizetype kMetaPrefix = 8192;

// Stops at the first "<body", compared case-blind, so that <meta> elements in the body are not
// read as the page's declaration. The bound at + 5 <= size keeps the four-byte compare after '<'
// inside the prefix. With no "<body" in the first 8192 bytes, the whole prefix is read.
QByteArrayView headOf(QByteArrayView body)
{
    const QByteArrayView prefix = body.first(std::min(body.size(), kMetaPrefix));
    for (qsizetype at = prefix.indexOf('<'); at >= 0 && at + 5 <= prefix.size();
         at = prefix.indexOf('<', at + 1)) {
        if (qstrnicmp(prefix.data() + at + 1, "body", 4) == 0)
            return prefix.first(at);
    }
    return prefix;
}

// Labels that name GBK, as browsers read them: pages labelled gb2312 are
// written in GBK, its superset, in practice.
bool isGbkLabel(const QByteArray &label)
{
    // Compared exactly, so the label must already be trimmed and lower-case, as codecFor makes it.
    static const QByteArray labels[] = {"gbk",   "gb2312",      "x-gbk", "csgb2312",   "chinese",
                                        "cp936", "windows-936", "ms936", "gb_2312-80", "iso-ir-58"};
    return std::find(std::begin(labels), std::end(labels), label) != std::end(labels);
}

// The value after "charset=" in a header or <meta content> value.
QByteArray charsetParameter(QByteArrayView value)
{
    // Lower-cased first, so "Charset=" is found whatever its case and the value comes back
    // lower-case. Example: a Content-Type of text/html; charset="GBK" gives gbk, because the
    // opening quote is dropped and the value ends at the next ';', quote or space.
    const QByteArray lower = value.toByteArray().toLower();
    const qsizetype at = lower.indexOf("charset=");
    if (at < 0)
        return QByteArray();
    QByteArray rest = lower.mid(at + 8).trimmed();
    if (rest.startsWith('"') || rest.startsWith('\''))
        rest.remove(0, 1);
    qsizetype end = 0;
    while (end < rest.size() && rest[end] != ';' && rest[end] != '"' && rest[end] != '\'' && rest[end] != ' ')
        ++end;
    return rest.left(end);
}

} // namespace

QString PageDecoder::codecFor(QByteArrayView label)
{
    // An empty label answers empty before any codec is asked.
    const QByteArray name = label.toByteArray().trimmed().toLower();
    if (name.isEmpty())
        return QString();
    if (isGbkLabel(name))
        return QStringLiteral("GBK");
    // Any other label goes to QStringDecoder, and the answer is the decoder's own name for it, so
    // callers get one name per codec.
    const QStringDecoder decoder(name.constData());
    return decoder.isValid() ? QString::fromLatin1(decoder.name()) : QString();
}

bool PageDecoder::knowsEncoding(const QString &name)
{
    // Goes through the same mapping as decode, so a setting accepted here is one decode can use.
    return !codecFor(name.toLatin1()).isEmpty();
}

QByteArray PageDecoder::charsetOfContentType(QByteArrayView contentType)
{
    return charsetParameter(contentType);
}

QByteArray PageDecoder::charsetOfMeta(QByteArrayView body)
{
    // Latin-1 takes every byte as it stands, so the ASCII markup of the head
    // reads the same whatever the page's encoding.
    const LibXml::Doc doc = LibXml::parseHtml(headOf(body), "ISO-8859-1");
    // A head that libxml2 makes no document of declares nothing.
    if (!doc)
        return QByteArray();
    const LibXml::ErrorCatcher quiet;
    const LibXml::XPathContext context(xmlXPathNewContext(doc.get()));
    const auto evaluate = [&](const char *expression) {
        return LibXml::stringValue(
            LibXml::XPathObject(
                xmlXPathEvalExpression(reinterpret_cast<const xmlChar *>(expression), context.get()))
                .get());
    };
    // A <meta charset> wins over an http-equiv Content-Type when the head has both; only the first
    // of each kind is read.
    const QString declared = evaluate("string(//meta[@charset][1]/@charset)");
    if (!declared.trimmed().isEmpty())
        return declared.trimmed().toLatin1().toLower();
    // translate lower-cases the letters of "Content-Type", so the http-equiv value matches
    // whatever its case; XPath 1.0 has no lower-case function.
    const QString content = evaluate(
        "string(//meta[translate(@http-equiv, 'CONTENTYP', 'contentyp') = 'content-type'][1]/@content)");
    return charsetParameter(content.toLatin1());
}

PageDecoder::Result PageDecoder::decode(QByteArrayView body, QByteArrayView contentType,
                                        const QString &setting)
{
    Result result;
    // A setting other than "auto" is used alone, with no fallback: an unknown one ends in the
    // error below.
    if (setting != QLatin1String("auto")) {
        result.encoding = codecFor(setting.toLatin1());
    } else {
        result.encoding = codecFor(charsetOfContentType(contentType));
        if (result.encoding.isEmpty())
            result.encoding = codecFor(charsetOfMeta(body));
        // The byte-order mark is checked after both declarations, so a declared charset wins over
        // it.
        if (result.encoding.isEmpty() && body.startsWith("\xEF\xBB\xBF"))
            result.encoding = QStringLiteral("UTF-8");
        if (result.encoding.isEmpty())
            result.encoding = QStringLiteral("GBK");
    }
    // Only an explicit setting can reach this, since "auto" always ends with at least GBK.
    if (result.encoding.isEmpty()) {
        result.error = QStringLiteral("encoding \"%1\" is unknown").arg(setting);
        return result;
    }
    QStringDecoder decoder(result.encoding.toLatin1().constData(), QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(body);
    const qsizetype invalid = text.count(QChar::ReplacementCharacter);
    // The share is counted in thousandths of the decoded characters. With kMostInvalidPerMille at
    // 10, a 5000-character text passes with 50 replacement characters (50000 is not above 50000)
    // and fails with 51.
    if (invalid > 0 && invalid * 1000 > text.size() * kMostInvalidPerMille) {
        result.error = QStringLiteral("the body does not decode as %1 (%2 of %3 characters invalid)")
                           .arg(result.encoding)
                           .arg(invalid)
                           .arg(text.size());
        return result;
    }
    result.utf8 = text.toUtf8();
    return result;
}
