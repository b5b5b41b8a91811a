/*
 * Keeps named families of counters, gauges and histograms, with one series per distinct label set,
 * and renders them as Prometheus text. Every request goes through seriesFor under the registry
 * lock. seriesFor validates the name and labels, sorts the labels and keys the series by its
 * rendered label block. Bad names, bad bounds or a name asked for as two kinds end the program
 * through qFatal. Metric objects live on the heap and are never removed, so handed-out references
 * and the pointers render copies stay valid. render copies what it needs under the lock and
 * formats it afterwards.
 */
#include "service/Metrics.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

bool validName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z_:][a-zA-Z0-9_:]*$"));
    return pattern.match(name).hasMatch();
}

bool validLabelName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z_][a-zA-Z0-9_]*$"));
    // "le" is the histograms' own; names starting with "__" are the server's.
    return pattern.match(name).hasMatch() && !name.startsWith(QLatin1String("__")) &&
           name != QLatin1String("le");
}

// Help text escapes only backslash and newline, while label values also escape '"'; bytes of
// multi-byte UTF-8 characters are all at or above 0x80, so they never match and pass through
// unchanged.
QByteArray escapedHelp(const QString &help)
{
    QByteArray out;
    for (const char c : help.toUtf8()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

QByteArray escapedLabelValue(const QString &value)
{
    QByteArray out;
    for (const char c : value.toUtf8()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// {a="x",b="y"} with one more pair at the end (a histogram's "le"); empty
// when there are no labels at all.
QByteArray labelBlock(const MetricLabels &labels, const QByteArray &extraName = {},
                      const QByteArray &extraValue = {})
{
    // Pairs keep the order given: labels {("method","GET")} with extra "le" and "0.5" give
    // {method="GET",le="0.5"}; the extra value is not escaped, and render passes only number()
    // output or "+Inf".
    QByteArrayList pairs;
    for (const auto &[name, value] : labels)
        pairs.append(name.toUtf8() + "=\"" + escapedLabelValue(value) + '"');
    if (!extraName.isEmpty())
        pairs.append(extraName + "=\"" + extraValue + '"');
    return pairs.isEmpty() ? QByteArray() : '{' + pairs.join(',') + '}';
}

// Whole numbers without a fraction or exponent (counts, unix times),
// others as short as they read back exactly.
QByteArray number(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    // 3.0 prints "3"; the 1e15 limit keeps the qint64 cast in range, and larger whole numbers fall
    // to the shortest 'g' form such as "1e+15".
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        return QByteArray::number(qint64(value));
    return QString::number(value, 'g', QLocale::FloatingPointShortest).toLatin1();
}

[[noreturn]] void misuse(const QString &what)
{
    qFatal("metrics: %s", qPrintable(what));
}

} // namespace

// counts is sized from the member bounds after the move, which works only because bounds is
// declared before counts; 13 bounds give 14 buckets, the last for +Inf.
MetricHistogram::MetricHistogram(std::vector<double> upperBounds)
    : bounds(std::move(upperBounds)), counts(bounds.size() + 1, 0)
{
}

void MetricHistogram::observe(double value)
{
    // The first bucket whose bound is at least the value ("le"); NaN falls
    // through to +Inf.
    const size_t bucket = size_t(std::lower_bound(bounds.begin(), bounds.end(), value) - bounds.begin());
    std::lock_guard guard(lock);
    ++counts[bucket];
    sum += value;
}

MetricHistogram::Snapshot MetricHistogram::snapshot() const
{
    Snapshot shot;
    shot.bounds = bounds;
    std::lock_guard guard(lock);
    // Summing under the lock keeps buckets, count and sum from one moment: counts {2,0,3,1} give
    // cumulative {2,2,5,6} and count 6.
    quint64 running = 0;
    for (const quint64 n : counts) {
        running += n;
        shot.cumulative.push_back(running);
    }
    shot.count = running;
    shot.sum = sum;
    return shot;
}

std::vector<double> MetricsRegistry::latencyBounds()
{
    return {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
}

MetricsRegistry::Series &MetricsRegistry::seriesFor(const QString &name, const QString &help, Kind kind,
                                                    const MetricLabels &labels,
                                                    const std::vector<double> &bounds)
{
    if (!validName(name))
        misuse(QStringLiteral("%1 is not a metric name").arg(name));
    // Sorting by name makes {b, a} and {a, b} one series and lets the duplicate check compare
    // neighbours only.
    MetricLabels sorted = labels;
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        if (!validLabelName(sorted[i].first))
            misuse(QStringLiteral("%1 of %2 is not a label name").arg(sorted[i].first, name));
        if (i > 0 && sorted[i].first == sorted[i - 1].first)
            misuse(QStringLiteral("label %1 of %2 given twice").arg(sorted[i].first, name));
    }
    auto found = families.find(name);
    if (found == families.end()) {
        // Bounds are checked only when the family is new; greater_equal finds the first pair not
        // strictly rising, so {0.1, 0.1} is refused as well as {1, 0.5}.
        const bool ascending =
            std::adjacent_find(bounds.begin(), bounds.end(), std::greater_equal<double>()) == bounds.end();
        const bool finite =
            std::all_of(bounds.begin(), bounds.end(), [](double b) { return std::isfinite(b); });
        if (kind == Kind::Histogram && !(ascending && finite))
            misuse(QStringLiteral("the bucket bounds of %1 are not finite and ascending").arg(name));
        // Help text and bounds are fixed by the first request; later requests with other help or
        // bounds keep the first ones.
        found = families.emplace(name, Family{kind, help, bounds, {}}).first;
    } else if (found->second.kind != kind) {
        misuse(QStringLiteral("%1 asked for as two kinds of metric").arg(name));
    }
    Family &family = found->second;
    // operator[] creates an empty Series the first time a label set is seen; keyed by the rendered
    // label block, series render in that byte order.
    Series &series = family.series[labelBlock(sorted)];
    series.labels = sorted;
    return series;
}

MetricCounter &MetricsRegistry::counter(const QString &name, const QString &help, const MetricLabels &labels)
{
    std::lock_guard guard(lock);
    Series &series = seriesFor(name, help, Kind::Counter, labels);
    // Made once and owned by unique_ptr, so the returned reference stays valid after the lock is
    // released and is the same for every later request with this name and labels.
    if (!series.counter)
        series.counter = std::make_unique<MetricCounter>();
    return *series.counter;
}

MetricGauge &MetricsRegistry::gauge(const QString &name, const QString &help, const MetricLabels &labels)
{
    std::lock_guard guard(lock);
    Series &series = seriesFor(name, help, Kind::Gauge, labels);
    // A series is either set through a MetricGauge or sampled, never both, though different label
    // sets of one family may mix the two.
    if (series.sample)
        misuse(QStringLiteral("%1 is sampled: it has no gauge to set").arg(name));
    if (!series.gauge)
        series.gauge = std::make_unique<MetricGauge>();
    return *series.gauge;
}

void MetricsRegistry::sampledGauge(const QString &name, const QString &help, const MetricLabels &labels,
                                   Sample sample)
{
    std::lock_guard guard(lock);
    Series &series = seriesFor(name, help, Kind::Gauge, labels);
    if (series.gauge)
        misuse(QStringLiteral("%1 is set by its parts: it cannot be sampled").arg(name));
    series.sample = std::move(sample);
}

MetricHistogram &MetricsRegistry::histogram(const QString &name, const QString &help,
                                            std::vector<double> upperBounds, const MetricLabels &labels)
{
    std::lock_guard guard(lock);
    Series &series = seriesFor(name, help, Kind::Histogram, labels, upperBounds);
    if (!series.histogram)
        series.histogram = std::make_unique<MetricHistogram>(families.at(name).bounds);
    return *series.histogram;
}

QByteArray MetricsRegistry::render() const
{
    // What to read, taken under the lock; read after it, so that a sample
    // may take whatever locks it needs. Series are never removed.
    struct Read {
        QByteArray name;
        MetricLabels labels;
        const MetricCounter *counter;
        const MetricGauge *gauge;
        const MetricHistogram *histogram;
        Sample sample;
    };
    struct Section {
        QByteArray header;
        std::vector<Read> reads;
    };
    std::vector<Section> sections;
    {
        std::lock_guard guard(lock);
        for (const auto &[name, family] : families) {
            // Indexed by int(Kind), so these must stay in the enum's order Counter, Gauge,
            // Histogram.
            static const char *const kTypes[] = {"counter", "gauge", "histogram"};
            const QByteArray bytes = name.toUtf8();
            Section section;
            section.header = "# HELP " + bytes + ' ' + escapedHelp(family.help) + "\n# TYPE " + bytes + ' ' +
                             kTypes[int(family.kind)] + '\n';
            for (const auto &[key, series] : family.series)
                section.reads.push_back(Read{bytes, series.labels, series.counter.get(), series.gauge.get(),
                                             series.histogram.get(), series.sample});
            sections.push_back(std::move(section));
        }
    }
    QByteArray out;
    for (const Section &section : sections) {
        out += section.header;
        for (const Read &read : section.reads) {
            if (read.histogram) {
                const MetricHistogram::Snapshot shot = read.histogram->snapshot();
                // Bounds {0.5, 1} with cumulative {1, 3, 4} give le="0.5" 1, le="1" 3 and
                // le="+Inf" 4; the +Inf line equals _count.
                for (size_t i = 0; i < shot.cumulative.size(); ++i) {
                    const QByteArray bound = i < shot.bounds.size() ? number(shot.bounds[i]) : "+Inf";
                    out += read.name + "_bucket" + labelBlock(read.labels, "le", bound) + ' ' +
                           number(double(shot.cumulative[i])) + '\n';
                }
                out += read.name + "_sum" + labelBlock(read.labels) + ' ' + number(shot.sum) + '\n';
                out +=
                    read.name + "_count" + labelBlock(read.labels) + ' ' + number(double(shot.count)) + '\n';
                continue;
            }
            double value = 0;
            if (read.counter)
                value = double(read.counter->value());
            else if (read.gauge)
                value = read.gauge->value();
            else if (read.sample)
                value = read.sample();
            out += read.name + labelBlock(read.labels) + ' ' + number(value) + '\n';
        }
    }
    return out;
}
