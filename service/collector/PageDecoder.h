#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Turns a page's bytes into UTF-8 for the HTML parser, in the encoding the
// site's definition names, or with "auto": the charset of the HTTP
// Content-Type, then a <meta charset> or http-equiv in the page's head, then
// a UTF-8 byte-order mark, else GBK, what the publishing sites write in.
class PageDecoder {
public:
    struct Result {
        QByteArray utf8;
        QString encoding; // the codec used
        QString error;    // why the body does not decode; empty when it did
        bool ok() const { return error.isEmpty(); }
    };

    static Result decode(QByteArrayView body, QByteArrayView contentType, const QString &setting);

    // Whether Qt can decode the named encoding (labels such as "gb2312" count).
    static bool knowsEncoding(const QString &name);
    // The codec name for a label as pages and servers write it; empty when
    // Qt has no such codec.
    static QString codecFor(QByteArrayView label);

    // The charset parameter of a Content-Type value; empty when none.
    static QByteArray charsetOfContentType(QByteArrayView contentType);
    // The charset a page's head declares in a <meta> element; empty when none.
    static QByteArray charsetOfMeta(QByteArrayView body);

    // A share of replacement characters above this means the page is not in
    // the encoding it was decoded with; below it, a few stray bytes are kept
    // as U+FFFD.
    static constexpr int kMostInvalidPerMille = 10;
};
