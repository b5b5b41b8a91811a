/*
 * Finds the address an HTML page forwards to without a click. linkOf decodes the body, parses it
 * with libxml2 and walks refresh meta elements and inline scripts together in document order.
 * refreshUrl reads a meta content value, and scriptTarget matches location assignments in a
 * script's text and undoes the escapes of its string literal. The first node that yields a
 * non-empty address decides the result, and the unnamed helpers turn libxml2's UTF-8 strings into
 * QString.
 */
#include "service/collector/RedirectPage.h"

#include "service/collector/LibXml.h"
#include "service/collector/PageDecoder.h"

#include <QRegularExpression>

namespace RedirectPage {

namespace {

// Only these five ASCII whitespace characters count, so a no-break space stays part of the text.
bool isAsciiSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// A JavaScript string literal's text with its escapes undone, as far as an
// address needs it: "http:\/\/a.example\/" and "\x2F" among them.
QString unescaped(const QString &literal)
{
    QString out;
    out.reserve(literal.size());
    for (qsizetype i = 0; i < literal.size(); ++i) {
        if (literal[i] != u'\\' || i + 1 == literal.size()) {
            out += literal[i];
            continue;
        }
        const QChar next = literal[++i];
        const int digits = next == u'x' ? 2 : next == u'u' ? 4 : 0;
        bool ok = false;
        const uint code = digits ? literal.mid(i + 1, digits).toUInt(&ok, 16) : 0;
        // The size check refuses a cut-off tail: for "\x2", toUInt accepts the lone "2", but its
        // size is 1, so only the x is kept and the digit is copied on the next pass, giving "x2".
        if (ok && literal.mid(i + 1, digits).size() == digits) {
            // Four hex digits at most, so the code always fits one UTF-16 unit.
            out += QChar(char16_t(code));
            i += digits;
        } else {
            out += next;
        }
    }
    return out;
}

// A null pointer from libxml2 becomes a null QString, so a missing attribute or empty content
// reads as empty.
QString chars(const xmlChar *text)
{
    return text ? QString::fromUtf8(reinterpret_cast<const char *>(text)) : QString();
}

QString attribute(xmlNode *node, const char *name)
{
    const LibXml::Chars value(xmlGetProp(node, reinterpret_cast<const xmlChar *>(name)));
    return chars(value.get());
}

// A missing Content-Type counts as HTML; otherwise any type containing "html" in any case does,
// such as "text/html; charset=utf-8" or "application/xhtml+xml".
bool isHtml(QByteArrayView contentType)
{
    return contentType.isEmpty() || contentType.toByteArray().toLower().contains("html");
}

} // namespace

QString refreshUrl(const QString &content)
{
    // As browsers read it: a delay in seconds, then optionally ";" or ",",
    // "url=" and the address, quoted or not.
    qsizetype at = 0;
    const qsizetype end = content.size();
    const auto skipSpaces = [&] {
        while (at < end && isAsciiSpace(content[at]))
            ++at;
    };
    skipSpaces();
    const qsizetype delay = at;
    // The delay may be fractional, as in "1.5".
    while (at < end && (content[at].isDigit() || content[at] == u'.'))
        ++at;
    if (at == delay)
        return QString(); // no delay: not a refresh
    if (at == end)
        return QString(); // a delay alone reloads the page
    // A character right after the delay that is not a separator, as in "5x", makes the whole value
    // not a refresh.
    if (content[at] != u';' && content[at] != u',' && !isAsciiSpace(content[at]))
        return QString();
    skipSpaces();
    if (at < end && (content[at] == u';' || content[at] == u','))
        ++at;
    skipSpaces();
    // "url" is dropped only when an "=" follows it, so in "0; urls.html" the address stays
    // "urls.html". Traced: "5; url='next.html'" gives "next.html".
    if (content.mid(at, 3).compare(QLatin1String("url"), Qt::CaseInsensitive) == 0) {
        qsizetype afterName = at + 3;
        while (afterName < end && isAsciiSpace(content[afterName]))
            ++afterName;
        if (afterName < end && content[afterName] == u'=') {
            at = afterName + 1;
            skipSpaces();
        }
    }
    QString url = content.mid(at);
    if (url.startsWith(u'"') || url.startsWith(u'\'')) {
        // An unclosed quote keeps everything after it, since mid(1, -1) runs to the end.
        const qsizetype closing = url.indexOf(url[0], 1);
        url = url.mid(1, closing < 0 ? -1 : closing - 1);
    }
    return url.trimmed();
}

QString scriptTarget(const QString &script)
{
    // `location`, alone or as a property of window, self, top or document
    // (not of any other object), set or replaced with a string literal.
    static const QString object = QStringLiteral(R"((?<![\w$.])(?:(?:window|self|top|document)\s*\.\s*)?)");
    static const QString literal =
        QStringLiteral(R"re((?:"((?:[^"\\\r\n]|\\.)*)"|'((?:[^'\\\r\n]|\\.)*)'))re");
    static const QRegularExpression assigned(object + QStringLiteral(R"(location(?:\s*\.\s*href)?\s*=\s*)") +
                                             literal);
    static const QRegularExpression replaced(object +
                                             QStringLiteral(R"(location\s*\.\s*(?:replace|assign)\s*\(\s*)") +
                                             literal + QStringLiteral(R"(\s*\))"));
    // Both patterns are searched and the earlier match wins, so "location.replace('a');
    // location.href='b'" gives "a".
    const QRegularExpressionMatch assignment = assigned.match(script);
    const QRegularExpressionMatch call = replaced.match(script);
    const QRegularExpressionMatch *first = nullptr;
    if (assignment.hasMatch())
        first = &assignment;
    if (call.hasMatch() && (!first || call.capturedStart() < first->capturedStart()))
        first = &call;
    if (!first)
        return QString();
    // Group 1 is null only when the single-quoted alternative matched; an empty double-quoted
    // literal gives an empty address.
    const QString text = first->captured(1).isNull() ? first->captured(2) : first->captured(1);
    return unescaped(text).trimmed();
}

Link linkOf(QByteArrayView body, QByteArrayView contentType)
{
    if (!isHtml(contentType))
        return {};
    const PageDecoder::Result decoded = PageDecoder::decode(body, contentType, QStringLiteral("auto"));
    // A page that does not decode is still read as Latin-1, in which its
    // ASCII markup, and most addresses, stand as they are.
    const LibXml::Doc doc =
        decoded.ok() ? LibXml::parseHtml(decoded.utf8, "UTF-8") : LibXml::parseHtml(body, "ISO-8859-1");
    if (!doc)
        return {};
    const LibXml::ErrorCatcher quiet;
    const LibXml::XPathContext context(xmlXPathNewContext(doc.get()));
    if (!context)
        return {};
    // translate lowercases R, E, F, S and H, the letters of "refresh", so "Refresh" and "REFRESH"
    // match once normalize-space has trimmed them. Scripts with a src attribute are left out,
    // since their inline text is not what runs.
    const LibXml::XPathObject found(xmlXPathEvalExpression(
        reinterpret_cast<const xmlChar *>(
            "//meta[translate(normalize-space(@http-equiv), 'REFSH', 'refsh') = 'refresh']"
            " | //script[not(@src)]"),
        context.get()));
    if (!found || found->type != XPATH_NODESET || !found->nodesetval)
        return {};
    const xmlNodeSet *nodes = found->nodesetval;
    // A meta element that only reloads, and a script that sets no location, are passed over, and
    // the walk goes on to the next node.
    for (int i = 0; i < nodes->nodeNr; ++i) {
        xmlNode *node = nodes->nodeTab[i];
        if (xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar *>("meta")) == 0) {
            const QString url = refreshUrl(attribute(node, "content"));
            if (!url.isEmpty())
                return {url, Link::Kind::MetaRefresh};
            continue;
        }
        const LibXml::Chars content(xmlNodeGetContent(node));
        const QString script = chars(content.get());
        // An oversized script is skipped whole rather than cut, and a later small script can still
        // give the link.
        if (script.size() > kMaxScriptChars)
            continue;
        const QString url = scriptTarget(script);
        if (!url.isEmpty())
            return {url, Link::Kind::Script};
    }
    return {};
}

} // namespace RedirectPage
