#pragma once

#include <QByteArrayView>
#include <QString>

// Where a page sends a browser on by itself, without a click: a
// <meta http-equiv="refresh"> with a URL, or a small inline script whose
// plain job is to set the location (location.href = '...',
// window.location = "...", location.replace('...')). The first of them in
// the document counts. The page is parsed with libxml2; only the text of an
// inline script, which is not markup, is matched with a regular expression.
namespace RedirectPage {

// Scripts longer than this are an application, not a forward, and are not
// looked into.
constexpr qsizetype kMaxScriptChars = 4096;

struct Link {
    enum class Kind { MetaRefresh, Script };
    QString text; // as the page writes it, to be resolved against its address
    Kind kind = Kind::MetaRefresh;
};

// The link the page forwards to; an empty text when it forwards nowhere (or
// is not HTML, by its Content-Type).
Link linkOf(QByteArrayView body, QByteArrayView contentType);

// The URL of a refresh, as a <meta> element's content or a Refresh header
// gives it ("5; url='next.html'"); empty when it only reloads the page or is
// not a refresh at all.
QString refreshUrl(const QString &content);

// The address a script sets the location to; empty when it sets none in a
// plain string.
QString scriptTarget(const QString &script);

} // namespace RedirectPage
