#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// The labels of one series: names and values, in any order.
using MetricLabels = QList<std::pair<QString, QString>>;

// A count that only goes up. Safe on any thread.
class MetricCounter {
public:
    void add(quint64 n = 1) { count.fetch_add(n, std::memory_order_relaxed); }
    quint64 value() const { return count.load(std::memory_order_relaxed); }

private:
    std::atomic<quint64> count{0};
};

// A value that goes up and down. Safe on any thread.
class MetricGauge {
public:
    void set(double value) { current.store(value, std::memory_order_relaxed); }
    void add(double delta) { current.fetch_add(delta, std::memory_order_relaxed); }
    double value() const { return current.load(std::memory_order_relaxed); }

private:
    std::atomic<double> current{0};
};

// Observations counted into fixed buckets by their upper bounds, with their
// sum. Safe on any thread.
class MetricHistogram {
public:
    // Ascending upper bounds; the bucket above the last one (+Inf) is implied.
    explicit MetricHistogram(std::vector<double> upperBounds);

    void observe(double value);

    struct Snapshot {
        std::vector<double> bounds;
        std::vector<quint64> cumulative; // per bound, then +Inf (== count)
        quint64 count = 0;
        double sum = 0;
    };
    // Buckets, count and sum of one moment, consistent with each other.
    Snapshot snapshot() const;

private:
    const std::vector<double> bounds;
    mutable std::mutex lock;
    std::vector<quint64> counts; // per bucket, not cumulative; the last is +Inf
    double sum = 0;
};

// The service's metrics by name and labels, rendered in the text exposition
// format that Prometheus scrapes (version 0.0.4). Every part that counts is
// handed the registry and asks it for its series once; asking again for the
// same name and labels gives the same series. Series live as long as the
// registry. Names and labels are the program's own: one that breaks the
// format's rules, or a name asked for as two kinds, ends the program at once.
class MetricsRegistry {
public:
    // Read when the metrics are rendered, on the thread that renders them.
    using Sample = std::function<double()>;

    static constexpr const char *kContentType = "text/plain; version=0.0.4; charset=utf-8";

    MetricsRegistry() = default;
    MetricsRegistry(const MetricsRegistry &) = delete;
    MetricsRegistry &operator=(const MetricsRegistry &) = delete;

    MetricCounter &counter(const QString &name, const QString &help, const MetricLabels &labels = {});
    MetricGauge &gauge(const QString &name, const QString &help, const MetricLabels &labels = {});
    // A gauge whose value is read when rendered; given again, the new sample
    // replaces the old.
    void sampledGauge(const QString &name, const QString &help, const MetricLabels &labels, Sample sample);
    // The bounds of the first request for the name hold for all its series.
    MetricHistogram &histogram(const QString &name, const QString &help, std::vector<double> upperBounds,
                               const MetricLabels &labels = {});

    // Families sorted by name, each series by its labels: the same state
    // renders the same bytes.
    QByteArray render() const;

    // Bounds for durations in seconds, from a millisecond to ten seconds.
    static std::vector<double> latencyBounds();

private:
    enum class Kind { Counter, Gauge, Histogram };
    struct Series {
        MetricLabels labels; // sorted by name
        std::unique_ptr<MetricCounter> counter;
        std::unique_ptr<MetricGauge> gauge;
        std::unique_ptr<MetricHistogram> histogram;
        Sample sample;
    };
    struct Family {
        Kind kind;
        QString help;
        std::vector<double> bounds;
        std::map<QByteArray, Series> series; // by rendered labels
    };

    // The series of name and labels, made when new; under the lock.
    Series &seriesFor(const QString &name, const QString &help, Kind kind, const MetricLabels &labels,
                      const std::vector<double> &bounds = {});

    mutable std::mutex lock;
    std::map<QString, Family> families;
};
