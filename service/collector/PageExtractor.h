#pragma once

#include "service/collector/SiteDefinition.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

// The five fields one row of a list page gives, white space collapsed and
// entities decoded; the site's domain is the sixth, added when a row becomes
// an ad.
struct RowFields {
    QString adName;
    QString gameWeb;
    QString ip;
    QString openTime;
    QString otherInfo;
};

// The rows of one decoded page, by the site's `rows` and `fields`.
struct PageRows {
    QList<RowFields> rows;
    QString error; // the page could not be read at all; empty otherwise
    bool ok() const { return error.isEmpty(); }
};

// Parses UTF-8 HTML with libxml2's forgiving HTML parser and evaluates the
// definition's XPath expressions on it. Holds no state between pages.
PageRows extractRows(const SiteDefinition &site, QByteArrayView utf8Html);
