#pragma once

#include "service/collector/CollectionSchedule.h"
#include "service/collector/SiteCollector.h"
#include "service/collector/SiteDefinition.h"
#include "service/store/SiteClaims.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class AdWriter;
class PageFetcher;

// What one collection of a site came to.
struct SiteOutcome {
    QString site;
    QString failure; // empty when the site was collected
    int rows = 0;    // row elements its pages held
    int ads = 0;     // the ads it lists now
    int added = 0;
    int gone = 0;
    int skipped = 0;
    bool unchanged = false; // every page answered "not modified"
    int pages = 0;          // pages fetched, failed collections included
    // Not empty when another collector of the database had the site: it
    // was left to that one (named here) and nothing was collected.
    QString leftTo;
    // Failed collections of the site in a row, this one included.
    int failuresInRow = 0;

    bool ok() const { return failure.isEmpty(); }
    // One line: "NAME: 200 rows, 180 ads, 3 new, 2 gone", "NAME: failed:
    // why" or "NAME: collected by another collector (HOLDER)".
    QString summary() const;
};

// Keeps the store's ads of each defined site as its pages list them: every
// site at its interval (or each once), a few at a time. A collection that
// fails changes nothing: the site is tried again sooner, with back-off, and
// logged once when it starts failing and once when it recovers. A page whose
// rows find nothing where the last good collection had some counts as a
// failure until that happens three times in a row.
//
// Collectors sharing a database share its sites through their claims: each
// collection begins with a claim of the site and one that another collector
// holds is left to it until the site is due again.
class Collector : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    // Sites collected at the same time at most.
    static constexpr int kSitesAtOnce = 16;

    Collector(PageFetcher &fetcher, AdWriter &writer, QObject *parent = nullptr);
    ~Collector() override;

    // The time of the collections (their day reads "today" on the pages);
    // the system's by default.
    void setClock(Clock source) { clock = std::move(source); }
    // How the sites are shared with the other collectors of the database
    // (each is this collector's alone by default). Outlives the collector.
    void shareSitesThrough(SiteClaims &shared) { claims = &shared; }

    // From now on collects these sites at their intervals, the first time
    // spread over the first seconds. A site given again by name keeps its
    // schedule and what is known of its pages; one no longer given is
    // collected no more (its ads stay as they are).
    void setSites(const QList<SiteDefinition> &sites);
    // Collects each site once, then hands over every outcome in the sites'
    // order.
    void collectOnce(const QList<SiteDefinition> &sites, std::function<void(QList<SiteOutcome>)> done);

    // Collects every site now rather than at its time (its interval then
    // counts from this collection).
    void collectNow();

    QStringList siteNames() const;
    // Failed collections in a row of a site; 0 for an unknown one.
    int failuresInRow(const QString &site) const;

signals:
    // Committed changes of these game addresses' ads: their watchers are to
    // be told, once per collection of a site.
    void adsChanged(const QStringList &gameWebs);
    // Game addresses a site listed for the first time, for a site whose
    // redirects are followed.
    void newGameAddresses(const QStringList &gameWebs);
    void siteCollected(const SiteOutcome &outcome);

private:
    struct Site;

    Site &siteFor(const SiteDefinition &definition, bool repeat);
    void queue(Site &site);
    void pump();
    void begin(Site &site);
    // Another collector has the site: it is tried again at its interval.
    void leave(Site &site, const QString &holder);
    void finish(const QString &name, SiteCollection collection);
    // Schedules the site's next collection by the outcome (keeping its
    // claim until then), logs and tells of it.
    void conclude(Site &site, const SiteOutcome &outcome, std::optional<qint64> retryAfterSecs);
    // Notes the outcome of a site collected once; true when it was one.
    bool roundOutcome(const Site &site, const SiteOutcome &outcome);
    // Checks the pages' row counts against the last good collection's.
    static void guardAgainstEmptyPages(Site &site, SiteCollection &collection);
    SiteOutcome write(Site &site, const SiteCollection &collection);

    SiteCollector collector;
    AdWriter &writer;
    Clock clock = [] { return QDateTime::currentDateTime(); };
    EverySiteMine alone;
    SiteClaims *claims = &alone;
    std::map<QString, std::unique_ptr<Site>> sites;
    std::deque<QString> waiting; // due, by name, in order
    int running = 0;

    // The outcomes of a collectOnce() round.
    struct Round {
        QStringList order;
        QHash<QString, SiteOutcome> outcomes;
        std::function<void(QList<SiteOutcome>)> done;
    };
    std::unique_ptr<Round> round;
};
