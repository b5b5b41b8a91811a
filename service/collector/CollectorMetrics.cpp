#include "service/collector/CollectorMetrics.h"

#include "service/Metrics.h"
#include "service/collector/Collector.h"

#include <algorithm>

CollectorMetrics::CollectorMetrics(MetricsRegistry &metrics, QObject *parent)
    : QObject(parent), registry(metrics)
{
}

void CollectorMetrics::follow(const Collector &collector)
{
    connect(&collector, &Collector::siteCollected, this,
            [this](const SiteOutcome &outcome) { record(outcome, outcome.failuresInRow); });
}

void CollectorMetrics::record(const SiteOutcome &outcome, int failuresInRow)
{
    const MetricLabels site{{QStringLiteral("site"), outcome.site}};
    // Made at the first collection of the site, good or not: 0 until it is
    // collected well.
    MetricGauge &lastSuccess = registry.gauge(
        QStringLiteral("kestrel_collector_last_success_timestamp_seconds"),
        QStringLiteral("When the site was last collected well, in seconds since 1970 (0: not yet)."), site);
    registry
        .gauge(QStringLiteral("kestrel_collector_failures_in_row"),
               QStringLiteral("Collections of the site that failed since its last good one."), site)
        .set(failuresInRow);
    registry
        .counter(QStringLiteral("kestrel_collector_pages_fetched_total"),
                 QStringLiteral("List pages of the site fetched (answers of \"not modified\" included)."),
                 site)
        .add(quint64(std::max(outcome.pages, 0)));
    MetricGauge &ads =
        registry.gauge(QStringLiteral("kestrel_collector_ads"),
                       QStringLiteral("Ads the site listed at its last good collection."), site);
    registry
        .counter(QStringLiteral("kestrel_collector_collections_total"),
                 QStringLiteral("Collections of the site by result (ok, failed)."),
                 {{QStringLiteral("site"), outcome.site},
                  {QStringLiteral("result"), outcome.ok() ? QStringLiteral("ok") : QStringLiteral("failed")}})
        .add();
    if (outcome.ok()) {
        lastSuccess.set(double(clock().toSecsSinceEpoch()));
        ads.set(outcome.ads);
    }
}
