#include "service/collector/SiteCollector.h"

struct SiteCollector::Run {
    SiteDefinition site;
    QDate day;
    std::function<void(SiteCollection)> done;
    SiteCollection collection;
    qsizetype nextPage = 0;
};

SiteCollector::SiteCollector(PageFetcher &fetcher, QObject *parent) : QObject(parent), fetcher(fetcher)
{
}

void SiteCollector::collect(const SiteDefinition &site, const QDate &day,
                            std::function<void(SiteCollection)> done)
{
    auto run = std::make_shared<Run>(Run{site, day, std::move(done), {}, 0});
    run->collection.site = site.name;
    run->collection.domain = site.domain;
    next(run);
}

void SiteCollector::next(const std::shared_ptr<Run> &run)
{
    if (!run->collection.ok() || run->nextPage == run->site.pages.size()) {
        run->done(std::move(run->collection));
        return;
    }
    const QUrl url = run->site.pages[run->nextPage++];
    fetcher.fetch(url, [this, run, url](FetchResult fetched) {
        if (!fetched.ok())
            run->collection.fail(url, fetched.error);
        else
            run->collection.add(readPage(run->site, fetched.page, run->day));
        next(run);
    });
}
