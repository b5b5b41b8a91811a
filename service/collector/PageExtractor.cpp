/*
 * Reads the rows of one list page. The page is parsed as HTML, and the site's compiled `rows`
 * expression is evaluated from the document node. Each node that expression gives becomes one
 * RowFields, filled by evaluating the five field expressions with that node as the context node.
 * One XPath context serves every evaluation, and its node is moved before each one.
 */
#include "service/collector/PageExtractor.h"

#include "service/collector/LibXml.h"

namespace {

// A field the definition leaves out reads as an empty string.
QString fieldOf(const XPath &path, xmlXPathContext *context, xmlNode *row)
{
    if (path.isNull())
        return QString();
    // Relative field paths are read from this row; each call overwrites the node the previous call
    // set.
    context->node = row;
    const LibXml::XPathObject value(xmlXPathCompiledEval(path.get(), context));
    // simplified trims the value and collapses each run of white space into one space.
    return LibXml::stringValue(value.get()).simplified();
}

} // namespace

PageRows extractRows(const SiteDefinition &site, QByteArrayView utf8Html)
{
    PageRows page;
    const LibXml::Doc doc = LibXml::parseHtml(utf8Html, "UTF-8");
    if (!doc)
        return page; // an empty page has no rows
    const LibXml::ErrorCatcher catcher;
    const LibXml::XPathContext context(xmlXPathNewContext(doc.get()));
    if (!context) {
        page.error = QStringLiteral("out of memory");
        return page;
    }
    // Set to the document itself, so `rows` is read from the root whether it is written absolute
    // or relative.
    context->node = reinterpret_cast<xmlNode *>(doc.get());
    const LibXml::XPathObject rows(xmlXPathCompiledEval(site.rows.get(), context.get()));
    if (!rows) {
        page.error = QStringLiteral("\"rows\" fails on this page: %1").arg(catcher.firstMessage());
        return page;
    }
    // A `rows` expression that yields a string, number or boolean is an error, not zero rows.
    if (rows->type != XPATH_NODESET) {
        page.error = QStringLiteral("\"rows\" gives no elements");
        return page;
    }
    const xmlNodeSet *nodes = rows->nodesetval;
    // An empty node set may come without a node table; it is then zero rows and no error.
    const int count = nodes ? nodes->nodeNr : 0;
    page.rows.reserve(count);
    const FieldPaths &f = site.fields;
    for (int i = 0; i < count; ++i) {
        xmlNode *row = nodes->nodeTab[i];
        page.rows.append(RowFields{fieldOf(f.adName, context.get(), row),
                                   fieldOf(f.gameWeb, context.get(), row), fieldOf(f.ip, context.get(), row),
                                   fieldOf(f.openTime, context.get(), row),
                                   fieldOf(f.otherInfo, context.get(), row)});
    }
    return page;
}
