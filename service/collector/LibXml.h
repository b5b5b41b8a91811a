#pragma once

#include <QByteArrayView>
#include <QString>

#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>

#include <memory>

// Owners of libxml2's objects and the one way this folder parses HTML. The
// library keeps quiet: what it has to say about a page or an expression is
// caught and handed back, never written to stderr.
namespace LibXml {

struct FreeDoc {
    void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};
struct FreeXPathContext {
    void operator()(xmlXPathContext *context) const { xmlXPathFreeContext(context); }
};
struct FreeXPathObject {
    void operator()(xmlXPathObject *object) const { xmlXPathFreeObject(object); }
};
struct FreeXPathExpression {
    void operator()(xmlXPathCompExpr *expression) const { xmlXPathFreeCompExpr(expression); }
};
struct FreeChars {
    void operator()(xmlChar *chars) const { xmlFree(chars); }
};

using Doc = std::unique_ptr<xmlDoc, FreeDoc>;
using XPathContext = std::unique_ptr<xmlXPathContext, FreeXPathContext>;
using XPathObject = std::unique_ptr<xmlXPathObject, FreeXPathObject>;
using XPathExpression = std::unique_ptr<xmlXPathCompExpr, FreeXPathExpression>;
using Chars = std::unique_ptr<xmlChar, FreeChars>;

// While it lives, libxml2's messages on this thread are caught instead of
// printed; the first one is kept.
class ErrorCatcher {
public:
    ErrorCatcher();
    ~ErrorCatcher();
    ErrorCatcher(const ErrorCatcher &) = delete;
    ErrorCatcher &operator=(const ErrorCatcher &) = delete;

    const QString &firstMessage() const { return message; }

private:
    static void catchStructured(void *catcher, xmlError *error);
    static void catchGeneric(void *catcher, const char *format, ...);

    QString message;
    xmlStructuredErrorFunc previousStructured;
    void *previousStructuredContext;
    xmlGenericErrorFunc previousGeneric;
    void *previousGenericContext;
};

// HTML as browsers take it: broken markup is mended, nothing is fetched, and
// the bytes are read in the named encoding whatever the page declares. Null
// only when libxml2 could make no document at all (an empty page).
Doc parseHtml(QByteArrayView bytes, const char *encoding);

// The string value of an XPath result, as XPath's string() gives it.
QString stringValue(xmlXPathObject *object);

} // namespace LibXml
