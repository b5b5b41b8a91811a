/*
 * Collects one site by chaining asynchronous fetches. collect builds a shared Run holding the
 * site, the day, the done callback, the optional page memory and the growing result. next fetches
 * one page, and its callback reads it and calls next again. The Run lives as long as a pending
 * callback holds it, and a failure or the last page ends the chain through done.
 */
#include "service/collector/SiteCollector.h"

#include "service/collector/CollectionSchedule.h"

#include <QDateTime>

struct SiteCollector::Run {
    SiteDefinition site;
    QDate day;
    std::function<void(SiteCollection)> done;
    PageMemory *memory = nullptr;
    SiteCollection collection;
    qsizetype nextPage = 0;
};

SiteCollector::SiteCollector(PageFetcher &fetcher, QObject *parent) : QObject(parent), fetcher(fetcher)
{
}

void SiteCollector::collect(const SiteDefinition &site, const QDate &day,
                            std::function<void(SiteCollection)> done, PageMemory *memory)
{
    auto run = std::make_shared<Run>(Run{site, day, std::move(done), memory, {}, 0});
    run->collection.site = site.name;
    run->collection.domain = site.domain;
    next(run);
}

void SiteCollector::next(const std::shared_ptr<Run> &run)
{
    // done is reached once per run, and the result is moved out to it.
    if (!run->collection.ok() || run->nextPage == run->site.pages.size()) {
        run->done(std::move(run->collection));
        return;
    }
    const QUrl url = run->site.pages[run->nextPage++];
    const PageMemory::Page *known = nullptr;
    if (run->memory) {
        const auto found = run->memory->pages.constFind(url);
        // Validators are sent only for a page remembered on the same day; an older entry means a
        // full fetch.
        if (found != run->memory->pages.cend() && found->day == run->day)
            known = &*found;
    }
    const PageValidators validators = known ? known->validators : PageValidators{};
    fetcher.fetch(
        url,
        [this, run, url](FetchResult fetched) {
            if (fetched.ok())
                ++run->collection.fetchedPages;
            if (!fetched.ok()) {
                run->collection.fail(url, fetched.error);
                // Parsed against the current UTC time, and set only on failure.
                run->collection.retryAfterSecs =
                    CollectionSchedule::parseRetryAfter(fetched.retryAfter, QDateTime::currentDateTimeUtc());
            } else if (fetched.notModified && run->memory && run->memory->pages.contains(url)) {
                ++run->collection.unchangedPages;
                // A copy of the remembered reading, since add consumes what it is given.
                run->collection.add(PageReading(run->memory->pages.value(url).reading));
            } else {
                PageReading reading = readPage(run->site, fetched.page, run->day);
                if (run->memory) {
                    // Only a good reading with validators is remembered; otherwise the stale entry
                    // is dropped, so the next run fetches the page in full.
                    if (reading.ok() && !fetched.validators.isEmpty())
                        run->memory->pages.insert(url, {fetched.validators, run->day, reading});
                    else
                        run->memory->pages.remove(url);
                }
                run->collection.add(std::move(reading));
            }
            next(run);
        },
        validators);
}
