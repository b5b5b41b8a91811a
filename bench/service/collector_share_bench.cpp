// Collectors sharing the sites of one PostgreSQL database: N sites (1,000)
// on a local server standing in as their proxy (one server per collector,
// so that each request tells who made it), and three collectors, each on
// its own connection, collecting them at an interval (10 s by default,
// shorter than sites may be defined with, to keep the run short). Printed:
//  - one round of every site by one collector with its claims against the
//    same round without them (the baseline): what the claims cost;
//  - the split of the sites between the collectors over a few intervals,
//    and whether every site was collected once an interval: the gaps
//    between two collections of a site (never under one interval, never
//    over one and a half) and the collections per site and interval;
//  - one collector stopped as if it had died (its claims left to run out):
//    how long until its sites are collected by the others.
// Without KESTREL_TEST_POSTGRES, a throw-away cluster is started for the run.
//
//   bench_collector_share [--sites N] [--collectors N] [--every SECS] [--intervals N]
#include "bench/service/OwnCluster.h"
#include "bench/support/CommandLine.h"
#include "service/ServiceLog.h"
#include "service/collector/Collector.h"
#include "service/collector/PageFetcher.h"
#include "service/collector/SiteDefinition.h"
#include "service/store/AdWriter.h"
#include "service/store/Database.h"
#include "service/store/SiteLeases.h"
#include "tests/support/CannedHttpServer.h"
#include "tests/support/ScratchDatabase.h"
#include "tests/support/TestApplication.h"
#include "tests/support/WaitUntil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlQuery>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace {

struct Settings {
    int sites = 1000;
    int collectors = 3;
    int everySecs = 10;
    int intervals = 3;
};

qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QByteArray pageOf(int site)
{
    QByteArray html = "<html><head><meta charset=\"utf-8\"></head><body><table id=\"kf\">";
    for (int row = 0; row < 5; ++row)
        html += "<tr><td><a href=\"http://game-" + QByteArray::number(site) + "-" + QByteArray::number(row) +
                ".example/\">" + QStringLiteral("服%1").arg(row).toUtf8() +
                "</a></td><td>双线</td><td>今日 19:30</td><td>新开</td></tr>";
    html += "</table></body></html>";
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
           QByteArray::number(html.size()) + "\r\n\r\n" + html;
}

QByteArray urlOf(int site)
{
    return "http://www.kf" + QByteArray::number(site) + ".example/";
}

// Every site's page, with the time each request for it came.
class SiteProxy {
public:
    explicit SiteProxy(const std::vector<QByteArray> &pages)
        : server([this, pages](const QByteArray &target) {
              const int site = target.mid(13, target.indexOf(".example") - 13).toInt();
              {
                  std::lock_guard guard(mutex);
                  arrivals[site].push_back(steadyMs());
              }
              if (!target.startsWith("http://www.kf") || site < 0 || site >= int(pages.size()))
                  return CannedHttpServer::withStatus(404, "no such page");
              return CannedHttpServer::Reply{pages[size_t(site)], false, false};
          })
    {
    }
    std::map<int, std::vector<qint64>> requests() const
    {
        std::lock_guard guard(mutex);
        return arrivals;
    }
    QNetworkProxy proxy() const
    {
        return {QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server.port()};
    }

private:
    mutable std::mutex mutex;
    std::map<int, std::vector<qint64>> arrivals;
    CannedHttpServer server;
};

QList<SiteDefinition> sitesOf(const Settings &settings)
{
    QByteArray json = "{\"sites\": [";
    for (int i = 0; i < settings.sites; ++i) {
        json += (i ? ", " : "") + QStringLiteral(R"({"name": "站%1", "pages": ["%2"], "every": 10,
            "follow": false, "rows": "//table[@id='kf']//tr[td]",
            "fields": {"adName": "td[1]", "gameWeb": "td[1]//a/@href", "ip": "td[2]",
                       "openTime": "td[3]", "otherInfo": "td[4]"}})")
                                      .arg(i)
                                      .arg(QString::fromLatin1(urlOf(i)))
                                      .toUtf8();
    }
    SiteDefinitions loaded = SiteDefinitions::parse(json + "]}", QStringLiteral("bench"));
    if (!loaded.loaded())
        std::fprintf(stderr, "%s\n", qPrintable(loaded.error));
    for (SiteDefinition &site : loaded.sites)
        site.everySecs = settings.everySecs;
    return loaded.sites;
}

// One collector with its own connection and proxy.
struct Member {
    Member(const QString &address, const std::vector<QByteArray> &pages) : proxy(pages)
    {
        opened = db.open(address);
        claims = SiteLeases::claimsFor(db);
        collector.shareSitesThrough(*claims);
        QObject::connect(&collector, &Collector::siteCollected, [this](const SiteOutcome &outcome) {
            if (!outcome.ok())
                ++failures;
        });
    }
    bool opened = false;
    Database db;
    AdWriter writer{db};
    SiteProxy proxy;
    PageFetcher fetcher{FetchLimits{}, proxy.proxy()};
    std::unique_ptr<SiteClaims> claims;
    Collector collector{fetcher, writer};
    int failures = 0;
};

// Collects every site once; the milliseconds it took, or none when a site
// failed.
std::optional<qint64> oneRound(Collector &collector, const QList<SiteDefinition> &sites)
{
    QElapsedTimer clock;
    clock.start();
    std::optional<QList<SiteOutcome>> outcomes;
    collector.collectOnce(sites, [&](const QList<SiteOutcome> &all) { outcomes = all; });
    if (!WaitUntil([&] { return outcomes.has_value(); }, 600000))
        return std::nullopt;
    for (const SiteOutcome &outcome : *outcomes) {
        if (!outcome.ok() || !outcome.leftTo.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(outcome.summary()));
            return std::nullopt;
        }
    }
    return clock.elapsed();
}

// The requests for each site, from every member, in order; and who made the
// last one before `until`.
struct Merged {
    std::map<int, std::vector<qint64>> times;
    std::map<int, int> lastBy;
};

Merged merge(const std::vector<std::unique_ptr<Member>> &members, qint64 from, qint64 until)
{
    Merged merged;
    std::map<int, qint64> latest;
    for (size_t m = 0; m < members.size(); ++m) {
        for (const auto &[site, times] : members[m]->proxy.requests()) {
            for (qint64 t : times) {
                if (t < from || t > until)
                    continue;
                merged.times[site].push_back(t);
                if (t >= latest[site]) {
                    latest[site] = t;
                    merged.lastBy[site] = int(m);
                }
            }
        }
    }
    for (auto &[site, times] : merged.times)
        std::sort(times.begin(), times.end());
    return merged;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

bool clearClaims(const Database &db)
{
    return db.exec(QStringLiteral("DELETE FROM site_leases")).isFound();
}

int run(const Settings &settings)
{
    ScratchDatabase scratch{Backend::Postgres};
    if (!scratch.available()) {
        std::fprintf(stderr, "no database: %s\n", qPrintable(scratch.why()));
        return 1;
    }
    const QList<SiteDefinition> sites = sitesOf(settings);
    if (sites.size() != settings.sites)
        return 1;
    std::vector<QByteArray> pages;
    for (int i = 0; i < settings.sites; ++i)
        pages.push_back(pageOf(i));
    std::vector<std::unique_ptr<Member>> members;
    for (int i = 0; i < settings.collectors; ++i) {
        members.push_back(std::make_unique<Member>(scratch.address(), pages));
        if (!members.back()->opened) {
            std::fprintf(stderr, "cannot open the database: %s\n",
                         qPrintable(members.back()->db.errorString()));
            return 1;
        }
    }
    const qint64 everyMs = qint64(settings.everySecs) * 1000;

    // One round, without and with claims, after a first one that writes the
    // ads (the two measured rounds find them unchanged).
    Member &first = *members.front();
    std::optional<qint64> with;
    std::optional<qint64> without;
    {
        Collector rounds(first.fetcher, first.writer);
        if (oneRound(rounds, sites))
            without = oneRound(rounds, sites);
        rounds.shareSitesThrough(*first.claims);
        if (without)
            with = oneRound(rounds, sites);
    }
    if (!with || !clearClaims(first.db)) {
        std::fprintf(stderr, "a round of every site failed\n");
        return 1;
    }

    // Every member at the interval, all started at once.
    const qint64 started = steadyMs();
    for (const auto &member : members)
        member->collector.setSites(sites);
    const qint64 measuredUntil = started + everyMs * (settings.intervals + 1);
    WaitUntil([] { return false; }, int(measuredUntil - steadyMs()));
    const Merged shared = merge(members, started, measuredUntil);

    // The first stops as if it had died; the others take its sites over.
    members.front()->collector.setSites({});
    const qint64 stopped = steadyMs();
    std::vector<int> orphans;
    for (const auto &[site, by] : merge(members, started, stopped).lastBy)
        if (by == 0)
            orphans.push_back(site);
    std::map<int, qint64> takenOver;
    WaitUntil(
        [&] {
            for (size_t m = 1; m < members.size(); ++m) {
                for (const auto &[site, times] : members[m]->proxy.requests())
                    if (!takenOver.count(site) && !times.empty() && times.back() > stopped)
                        takenOver[site] =
                            *std::find_if(times.begin(), times.end(), [&](qint64 t) { return t > stopped; });
            }
            return std::all_of(orphans.begin(), orphans.end(), [&](int s) { return takenOver.count(s) > 0; });
        },
        int(everyMs * 4));

    // The figures.
    std::printf("%d sites, %d collectors, every %d s, %d intervals measured\n", settings.sites,
                settings.collectors, settings.everySecs, settings.intervals);
    std::printf("\none round of every site by one collector\n");
    std::printf("  without claims (baseline): %8.2f s\n", double(*without) / 1000);
    std::printf("  with claims:               %8.2f s   ratio %.2f\n", double(*with) / 1000,
                double(*with) / double(std::max<qint64>(1, *without)));

    std::printf("\nthe split over %d intervals (collections by each, sites each had last)\n",
                settings.intervals + 1);
    std::vector<int> last(members.size(), 0);
    for (const auto &[site, by] : shared.lastBy)
        ++last[size_t(by)];
    for (size_t m = 0; m < members.size(); ++m) {
        qint64 collections = 0;
        for (const auto &[site, times] : members[m]->proxy.requests())
            collections += std::count_if(times.begin(), times.end(),
                                         [&](qint64 t) { return t >= started && t <= measuredUntil; });
        std::printf("  collector %zu: %6lld collections, %5d sites, %d failed\n", m + 1,
                    static_cast<long long>(collections), last[m], members[m]->failures);
    }
    std::vector<double> gaps;
    int tooSoon = 0;
    int missed = 0;
    int never = settings.sites - int(shared.times.size());
    qint64 total = 0;
    for (const auto &[site, times] : shared.times) {
        total += qint64(times.size());
        bool soon = false;
        bool late = measuredUntil - times.back() > everyMs * 3 / 2;
        for (size_t k = 1; k < times.size(); ++k) {
            const double gap = double(times[k] - times[k - 1]) / double(everyMs);
            gaps.push_back(gap);
            soon = soon || gap < 0.9;
            late = late || gap > 1.5;
        }
        tooSoon += soon;
        missed += late;
    }
    std::printf("  gaps between two collections of a site, in intervals: min %.2f, p50 %.2f, p99 %.2f, "
                "max %.2f\n",
                percentile(gaps, 0), percentile(gaps, 0.5), percentile(gaps, 0.99), percentile(gaps, 1));
    std::printf("  sites collected twice within an interval: %d (none expected)\n", tooSoon);
    std::printf("  sites that missed an interval: %d, never collected: %d (none expected)\n", missed, never);
    // The first collections are spread over the first interval at most, so
    // each site had intervals + 1 collections due.
    std::printf("  collections per site and interval: %.3f (1 expected)\n",
                double(total) / double(settings.sites) / double(settings.intervals + 1));

    std::printf("\ncollector 1 stopped as if it died, its claims left to run out (%zu sites)\n",
                orphans.size());
    std::vector<double> waits;
    for (int site : orphans)
        if (takenOver.count(site))
            waits.push_back(double(takenOver[site] - stopped) / 1000);
    std::printf("  taken over: %zu of %zu; after p50 %.1f s, max %.1f s (interval %d s; expected "
                "within 2.1 intervals)\n",
                waits.size(), orphans.size(), percentile(waits, 0.5), percentile(waits, 1),
                settings.everySecs);
    for (const auto &member : members)
        member->collector.setSites({});
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::unique_ptr<QCoreApplication> app = TestSupport::makeApplication(argc, argv, false);
    ServiceLog::setEnabled(qEnvironmentVariableIsSet("KESTREL_BENCH_LOG"));
    Settings settings;
    settings.sites = int(optionValue(argc, argv, "--sites", settings.sites));
    settings.collectors = std::max(2, int(optionValue(argc, argv, "--collectors", settings.collectors)));
    settings.everySecs = std::max(1, int(optionValue(argc, argv, "--every", settings.everySecs)));
    settings.intervals = std::max(1, int(optionValue(argc, argv, "--intervals", settings.intervals)));

    std::optional<OwnCluster> cluster;
    if (!OwnCluster::useOrStart(cluster, QStringLiteral(KESTREL_SOURCE_DIR "/scripts/pgcluster")))
        return 1;
    return run(settings);
}
