#pragma once

#include "service/collector/PageFetcher.h"
#include "service/collector/SiteCollection.h"
#include "service/collector/SiteDefinition.h"

#include <QDate>
#include <QObject>

#include <functional>

// Collects one site: fetches its pages in order and reads each, stopping at
// the first page that fails. What becomes of the result (printed, or held
// against the store) is the caller's.
class SiteCollector : public QObject {
    Q_OBJECT
public:
    explicit SiteCollector(PageFetcher &fetcher, QObject *parent = nullptr);

    // `day` is the day of the collection, for opening times without one.
    void collect(const SiteDefinition &site, const QDate &day, std::function<void(SiteCollection)> done);

private:
    struct Run;
    void next(const std::shared_ptr<Run> &run);

    PageFetcher &fetcher;
};
