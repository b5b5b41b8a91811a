#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>

class Collector;
class MetricsRegistry;
struct SiteOutcome;

// The collector's view of each site as metrics: when it was last collected
// well, its failures in a row, the pages fetched, the ads it holds and the
// collections by result. follow() a Collector, or record() outcomes by hand.
class CollectorMetrics : public QObject {
public:
    using Clock = std::function<QDateTime()>;

    // The registry outlives this.
    explicit CollectorMetrics(MetricsRegistry &registry, QObject *parent = nullptr);

    // Records every collection of collector from now on, as long as both live.
    void follow(const Collector &collector);
    // One collection of a site, after which it has failed failuresInRow
    // times in a row.
    void record(const SiteOutcome &outcome, int failuresInRow);

    // The time of a good collection; the system's by default.
    void setClock(Clock source) { clock = std::move(source); }

private:
    MetricsRegistry &registry;
    Clock clock = [] { return QDateTime::currentDateTime(); };
};
