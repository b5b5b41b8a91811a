#pragma once

#include "service/collector/OpenTime.h"
#include "service/collector/PageExtractor.h"
#include "service/collector/SiteDefinition.h"

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// One ad as a site lists it, in the store's terms.
struct CollectedAd {
    QString adName;
    QString gameWeb; // in the form the address dialog keeps
    QString ip;
    OpenTime open;
    QString otherInfo;
    QString advertisingWeb; // the site's domain
    int adCount = 1;        // rows of the site that listed it
};

// A row that gave no ad, and why.
struct SkippedRow {
    QUrl page;
    int row = 0; // 1-based, in the page's order
    RowFields fields;
    QString reason;
};

// A page as it came from the site.
struct FetchedPage {
    QUrl url;
    QByteArray contentType;
    QByteArray body;
};

// What one page gave.
struct PageReading {
    QUrl url;
    int rows = 0; // row elements found, skipped ones included
    QList<CollectedAd> ads;
    QList<SkippedRow> skipped;
    QString failure; // the page could not be read; empty otherwise
    bool ok() const { return failure.isEmpty(); }
};

// Decodes, parses and extracts one page and turns its rows into ads, `day`
// being the day of the collection.
PageReading readPage(const SiteDefinition &site, const FetchedPage &page, const QDate &day);

// The outcome of collecting one site: its pages' ads, the same game address
// and opening time listed twice being one ad with a count, or why it failed.
struct SiteCollection {
    struct Page {
        QUrl url;
        int rows = 0;
    };

    QString site;
    QString domain;
    QList<Page> pages;
    QList<CollectedAd> ads;
    QList<SkippedRow> skipped;
    QString failure; // "PAGE: reason"; empty when every page was read
    // Seconds the server asked us to wait before trying again, with its failure.
    std::optional<qint64> retryAfterSecs;
    int unchangedPages = 0; // pages the server said had not changed
    int fetchedPages = 0;   // pages the server answered, "not modified" included

    bool ok() const { return failure.isEmpty(); }
    // Every page as it was at the last reading: nothing to write.
    bool unchanged() const { return ok() && unchangedPages == pages.size(); }
    // Takes in the next page; a failed page fails the collection.
    void add(PageReading &&page);
    void fail(const QUrl &page, const QString &reason);

private:
    QHash<QString, qsizetype> adIndex; // game address and opening time -> ads
};
