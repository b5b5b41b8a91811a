#pragma once

#include "service/collector/PageFetcher.h"
#include "service/collector/SiteCollection.h"
#include "service/collector/SiteDefinition.h"

#include <QDate>
#include <QHash>
#include <QObject>

#include <functional>

// The last reading of each page of a site with the server's validators for
// it: an unchanged page is asked for conditionally and read from here. Only
// good for the day it was read on, as pages say "today".
struct PageMemory {
    struct Page {
        PageValidators validators;
        QDate day;
        PageReading reading;
    };
    QHash<QUrl, Page> pages;
};

// Collects one site: fetches its pages in order and reads each, stopping at
// the first page that fails. What becomes of the result (printed, or held
// against the store) is the caller's.
class SiteCollector : public QObject {
    Q_OBJECT
public:
    explicit SiteCollector(PageFetcher &fetcher, QObject *parent = nullptr);

    // `day` is the day of the collection, for opening times without one.
    // With memory, pages are asked for conditionally and remembered.
    void collect(const SiteDefinition &site, const QDate &day, std::function<void(SiteCollection)> done,
                 PageMemory *memory = nullptr);

private:
    struct Run;
    void next(const std::shared_ptr<Run> &run);

    PageFetcher &fetcher;
};
