#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <libxml/xpath.h>

#include <memory>

// An XPath 1.0 expression compiled once, when the definitions are loaded.
// Copies share the compiled form, which evaluation only reads.
class XPath {
public:
    XPath() = default;
    // The compiled expression, or the reason it does not compile in *error.
    static XPath compile(const QString &text, QString *error);

    bool isNull() const { return !compiled; }
    const QString &text() const { return source; }
    xmlXPathCompExpr *get() const { return compiled.get(); }

private:
    QString source;
    std::shared_ptr<xmlXPathCompExpr> compiled;
};

// What one row of a list page gives, each field evaluated with the row as
// context node.
struct FieldPaths {
    XPath adName;
    XPath gameWeb;
    XPath ip;
    XPath openTime;
    XPath otherInfo;
};

// One publishing site as the operator describes it in the sites file.
struct SiteDefinition {
    static constexpr int kDefaultEverySecs = 300;
    static constexpr int kLeastEverySecs = 10;

    QString name;   // the catalogue's site name
    QString domain; // the first page's host unless named
    QList<QUrl> pages;
    int everySecs = kDefaultEverySecs;
    QString encoding = QStringLiteral("auto"); // or a codec name
    XPath rows;
    FieldPaths fields;
    bool follow = true; // resolve where new game addresses lead
};

// Every definition of a sites file, or why the file is refused: nothing of a
// refused file is kept.
struct SiteDefinitions {
    QList<SiteDefinition> sites;
    QString error; // "FILE: site NAME: reason"; empty when loaded

    bool loaded() const { return error.isEmpty(); }
    const SiteDefinition *find(const QString &name) const;

    static SiteDefinitions load(const QString &path);
    // The file's contents; fileName only names it in the error.
    static SiteDefinitions parse(const QByteArray &json, const QString &fileName);
};
