#include "service/collector/Collector.h"

#include "service/ServiceLog.h"
#include "service/collector/PageFetcher.h"
#include "service/store/AdWriter.h"

#include <QSet>

#include <algorithm>

namespace {

// The first collections of many sites are spread over this many seconds at
// most, not all started at once.
constexpr qint64 kLongestSpreadSecs = 10;
// Timers run for a day at most (a Retry-After may ask for more).
constexpr qint64 kLongestWaitSecs = 24 * 3600;

int timerMs(qint64 secs)
{
    return int(std::min(secs, kLongestWaitSecs) * 1000);
}

// How much longer than until its next collection a collector keeps a site
// claimed: its timer may run late, or the site wait for its turn.
qint64 claimGraceSecs(qint64 delaySecs)
{
    return std::max<qint64>(1, delaySecs / 10);
}

AdRecord recordOf(const QString &site, const CollectedAd &ad)
{
    AdRecord record;
    record.gameWeb = ad.gameWeb;
    record.site = site;
    record.adName = ad.adName;
    record.ip = ad.ip;
    record.openDay = ad.open.day;
    record.openSlot = ad.open.slot;
    record.otherInfo = ad.otherInfo;
    record.adCount = ad.adCount;
    return record;
}

QStringList pathsOf(const SiteDefinition &site)
{
    const FieldPaths &f = site.fields;
    return {site.rows.text(), f.adName.text(),   f.gameWeb.text(),
            f.ip.text(),      f.openTime.text(), f.otherInfo.text()};
}

bool samePages(const SiteDefinition &a, const SiteDefinition &b)
{
    return a.pages == b.pages && a.encoding == b.encoding && pathsOf(a) == pathsOf(b);
}

} // namespace

QString SiteOutcome::summary() const
{
    if (!leftTo.isEmpty())
        return QStringLiteral("%1: collected by another collector (%2)").arg(site, leftTo);
    if (!ok())
        return QStringLiteral("%1: failed: %2").arg(site, failure);
    QString line = QStringLiteral("%1: %2 rows, %3 ads, %4 new, %5 gone")
                       .arg(site)
                       .arg(rows)
                       .arg(ads)
                       .arg(added)
                       .arg(gone);
    if (skipped > 0)
        line += QStringLiteral(", %1 skipped").arg(skipped);
    if (unchanged)
        line += QStringLiteral(", not modified");
    return line;
}

struct Collector::Site {
    SiteDefinition definition;
    CollectionSchedule schedule;
    QList<EmptyListGuard> guards; // one per page
    PageMemory memory;
    QTimer timer;
    bool repeat = true;
    bool retired = false; // no longer defined
    bool queued = false;
    bool busy = false;
    bool claimed = false;       // this collector's claim covers the collection under way
    bool collectedHere = false; // since this collector has had the site
    QString leftTo;             // the collector that had it the last time; empty: this one

    explicit Site(const SiteDefinition &definition)
        : definition(definition), schedule(definition.everySecs), guards(definition.pages.size())
    {
        timer.setSingleShot(true);
    }
};

Collector::Collector(PageFetcher &fetcher, AdWriter &writer, QObject *parent)
    : QObject(parent), collector(fetcher), writer(writer)
{
}

Collector::~Collector()
{
    // Collections under way are abandoned: their sites are the others' at
    // once, not when the claims would have run out.
    for (const auto &[name, site] : sites)
        if (site->claimed)
            claims->release(name);
}

Collector::Site &Collector::siteFor(const SiteDefinition &definition, bool repeat)
{
    auto found = sites.find(definition.name);
    if (found == sites.end()) {
        auto site = std::make_unique<Site>(definition);
        connect(&site->timer, &QTimer::timeout, this, [this, name = definition.name] {
            if (auto it = sites.find(name); it != sites.end())
                queue(*it->second);
        });
        found = sites.emplace(definition.name, std::move(site)).first;
    } else if (!samePages(found->second->definition, definition)) {
        // Other pages or another reading of them: nothing known still holds.
        found->second->memory = {};
        found->second->guards = QList<EmptyListGuard>(definition.pages.size());
    }
    Site &site = *found->second;
    site.definition = definition;
    site.repeat = repeat;
    site.retired = false;
    return site;
}

void Collector::setSites(const QList<SiteDefinition> &definitions)
{
    QSet<QString> given;
    for (const SiteDefinition &definition : definitions)
        given.insert(definition.name);
    for (auto it = sites.begin(); it != sites.end();) {
        if (given.contains(it->first)) {
            ++it;
            continue;
        }
        if (it->second->busy) {
            // Let go of once its collection under way ends.
            it->second->retired = true;
            it->second->repeat = false;
            ++it;
            continue;
        }
        waiting.erase(std::remove(waiting.begin(), waiting.end(), it->first), waiting.end());
        it = sites.erase(it);
    }
    qint64 shortest = kLongestSpreadSecs;
    for (const SiteDefinition &definition : definitions)
        shortest = std::min<qint64>(shortest, definition.everySecs);
    const qint64 count = definitions.size();
    qint64 index = 0;
    for (const SiteDefinition &definition : definitions) {
        const bool known = sites.count(definition.name) > 0;
        Site &site = siteFor(definition, true);
        if (!known)
            site.timer.start(int(index * shortest * 1000 / std::max<qint64>(count, 1)));
        else if (!site.busy && !site.queued && !site.timer.isActive())
            site.timer.start(timerMs(definition.everySecs)); // just collected once
        ++index;
    }
}

void Collector::collectOnce(const QList<SiteDefinition> &definitions,
                            std::function<void(QList<SiteOutcome>)> done)
{
    round = std::make_unique<Round>();
    round->done = std::move(done);
    for (const SiteDefinition &definition : definitions)
        round->order.append(definition.name);
    if (definitions.isEmpty()) {
        auto finished = std::move(round);
        finished->done({});
        return;
    }
    for (const SiteDefinition &definition : definitions)
        queue(siteFor(definition, false));
}

void Collector::collectNow()
{
    for (const auto &[name, site] : sites) {
        if (site->repeat) {
            site->timer.stop();
            queue(*site);
        }
    }
}

QStringList Collector::siteNames() const
{
    QStringList names;
    for (const auto &[name, site] : sites)
        names.append(name);
    return names;
}

int Collector::failuresInRow(const QString &site) const
{
    const auto found = sites.find(site);
    return found == sites.end() ? 0 : found->second->schedule.failuresInRow();
}

void Collector::queue(Site &site)
{
    if (site.queued || site.busy)
        return;
    site.queued = true;
    waiting.push_back(site.definition.name);
    pump();
}

void Collector::pump()
{
    while (running < kSitesAtOnce && !waiting.empty()) {
        const QString name = waiting.front();
        waiting.pop_front();
        if (auto it = sites.find(name); it != sites.end())
            begin(*it->second);
    }
}

// A site is claimed for twice its interval: a collector that dies during a
// collection leaves the site to the others after that. After the collection
// the claim lasts until this collector collects the site again (an interval
// after a success, sooner after a failure) and a tenth of that more, so that
// no other collector collects it in between and a living collector keeps
// its sites. The sites of one that died are free a little over an interval
// after its last collection of each, and taken over at the others' next
// tries (each tries a site it does not have once an interval).
void Collector::begin(Site &site)
{
    site.queued = false;
    const QString name = site.definition.name;
    const StoreResult<SiteClaim> claim = claims->claim(name, 2 * site.definition.everySecs);
    if (!claim.isFound()) {
        SiteOutcome outcome;
        outcome.site = name;
        outcome.failure = QStringLiteral("cannot claim the site in the database: %1").arg(claim.error());
        conclude(site, outcome, std::nullopt);
        return;
    }
    if (!claim->mine) {
        leave(site, claim->holder.isEmpty() ? QStringLiteral("unknown") : claim->holder);
        return;
    }
    if (!site.leftTo.isEmpty()) {
        ServiceLog::line(QStringLiteral("collector: %1: taken over from %2").arg(name, site.leftTo));
        site.leftTo.clear();
    }
    site.claimed = true;
    site.busy = true;
    ++running;
    collector.collect(
        site.definition, clock().date(),
        [this, name = site.definition.name](SiteCollection collection) {
            finish(name, std::move(collection));
        },
        &site.memory);
}

void Collector::leave(Site &site, const QString &holder)
{
    // Said when the site moves away from this collector, not at each try.
    if (site.leftTo.isEmpty() && site.collectedHere)
        ServiceLog::line(
            QStringLiteral("collector: %1: collected by %2 now").arg(site.definition.name, holder));
    site.leftTo = holder;
    site.collectedHere = false;
    SiteOutcome outcome;
    outcome.site = site.definition.name;
    outcome.leftTo = holder;
    if (!roundOutcome(site, outcome) && site.repeat)
        site.timer.start(timerMs(site.definition.everySecs));
}

void Collector::guardAgainstEmptyPages(Site &site, SiteCollection &collection)
{
    for (qsizetype i = 0; i < collection.pages.size() && i < site.guards.size(); ++i) {
        const int before = site.guards[i].lastGoodRows();
        if (!site.guards[i].accept(collection.pages[i].rows)) {
            collection.fail(collection.pages[i].url,
                            QStringLiteral("no rows found where the last collection found %1").arg(before));
            return;
        }
    }
}

SiteOutcome Collector::write(Site &site, const SiteCollection &collection)
{
    SiteOutcome outcome;
    outcome.site = site.definition.name;
    for (const SiteCollection::Page &page : collection.pages)
        outcome.rows += page.rows;
    outcome.skipped = int(collection.skipped.size());
    outcome.unchanged = collection.unchanged();
    outcome.ads = int(collection.ads.size());
    outcome.pages = collection.fetchedPages;

    SiteRecord record;
    record.name = site.definition.name;
    record.domain = site.definition.domain;
    for (const QUrl &page : site.definition.pages)
        record.urls.append(page.toString());
    record.startType = 1;
    record.updateTime = clock().toSecsSinceEpoch();
    QList<AdRecord> ads;
    ads.reserve(collection.ads.size());
    for (const CollectedAd &ad : collection.ads)
        ads.append(recordOf(site.definition.name, ad));
    StoreResult<SiteAdsChange> written = writer.replaceSiteAds(record, ads);
    if (!written.isFound()) {
        outcome.failure = QStringLiteral("cannot write to the database: %1").arg(written.error());
        return outcome;
    }
    QSet<QString> added;
    QSet<qint64> updated;
    for (const auto &[id, ad] : written->change.removed)
        updated.insert(id);
    for (const auto &[id, ad] : written->change.added) {
        if (!updated.contains(id))
            added.insert(ad.gameWeb);
    }
    const qsizetype updatedInPlace =
        std::count_if(written->change.added.begin(), written->change.added.end(),
                      [&](const auto &entry) { return updated.contains(entry.first); });
    outcome.added = int(written->change.added.size() - updatedInPlace);
    outcome.gone = int(written->change.removed.size() - updatedInPlace);
    if (!written->changedGameWebs.isEmpty())
        emit adsChanged(written->changedGameWebs);
    if (site.definition.follow && !added.isEmpty()) {
        QStringList webs(added.cbegin(), added.cend());
        webs.sort();
        emit newGameAddresses(webs);
    }
    return outcome;
}

void Collector::finish(const QString &name, SiteCollection collection)
{
    --running;
    const auto found = sites.find(name);
    if (found == sites.end()) {
        pump();
        return;
    }
    Site &site = *found->second;
    site.busy = false;
    if (site.retired) {
        sites.erase(found);
        pump();
        return;
    }
    site.collectedHere = true;
    if (collection.ok())
        guardAgainstEmptyPages(site, collection);
    SiteOutcome outcome;
    if (collection.ok()) {
        outcome = write(site, collection);
    } else {
        outcome.site = name;
        outcome.failure = collection.failure;
        outcome.pages = collection.fetchedPages;
    }
    conclude(site, outcome, collection.retryAfterSecs);
    pump();
}

void Collector::conclude(Site &site, const SiteOutcome &outcome, std::optional<qint64> retryAfterSecs)
{
    const QString &name = site.definition.name;
    const CollectionSchedule::Next next =
        outcome.ok() ? site.schedule.succeeded() : site.schedule.failed(outcome.failure, retryAfterSecs);
    if (site.claimed) {
        claims->keep(name, next.delaySecs + claimGraceSecs(next.delaySecs));
        site.claimed = false;
    }
    if (!next.logLine.isEmpty())
        ServiceLog::line(QStringLiteral("collector: %1: %2").arg(name, next.logLine));
    SiteOutcome told = outcome;
    told.failuresInRow = site.schedule.failuresInRow();
    emit siteCollected(told);
    if (!roundOutcome(site, outcome) && site.repeat)
        site.timer.start(timerMs(next.delaySecs));
}

bool Collector::roundOutcome(const Site &site, const SiteOutcome &outcome)
{
    const QString &name = site.definition.name;
    if (!round || site.repeat || !round->order.contains(name))
        return false;
    round->outcomes.insert(name, outcome);
    if (round->outcomes.size() == round->order.size()) {
        auto finished = std::move(round);
        QList<SiteOutcome> outcomes;
        for (const QString &each : finished->order)
            outcomes.append(finished->outcomes.value(each));
        finished->done(outcomes);
    }
    return true;
}
