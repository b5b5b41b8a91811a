/*
 * Tests MetricsRegistry, which hands out counters, gauges, sampled gauges and histograms by name
 * and label set and renders them as Prometheus text exposition. Tests render the registry, compare
 * the exact bytes where the format matters, and parse the text back with parsePrometheusText. The
 * parse shows that values, escaped labels and help text read back as given. Asking again for the
 * same name and labels returns the same series, and series can be updated from several threads
 * while rendering goes on. Misuse of names, labels, kinds or bounds ends the process with a
 * message that death tests match.
 */
#include "service/Metrics.h"

#include "tests/support/CaseName.h"
#include "tests/support/PrometheusText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

// Converts rendered bytes to std::string so gtest prints a mismatch as readable text.
std::string text(const QByteArray &bytes)
{
    return bytes.toStdString();
}

// Families come out sorted by name, each with HELP then TYPE. Series sort by their rendered label
// text, so {a="1",z="9"} precedes {a="2",z="1"} though it was added second. A counter that was
// never added to renders 0.
TEST(MetricsRegistry, RendersFamiliesByNameEachWithHelpTypeAndSeriesSortedByLabels)
{
    MetricsRegistry registry;
    // Labels in any order; series sorted by their rendered labels.
    registry
        .counter(QStringLiteral("kestrel_b_total"), QStringLiteral("B things."),
                 {{QStringLiteral("z"), QStringLiteral("1")}, {QStringLiteral("a"), QStringLiteral("2")}})
        .add(3);
    // add() with no argument counts 1, as the expected line for this series shows.
    registry
        .counter(QStringLiteral("kestrel_b_total"), QStringLiteral("B things."),
                 {{QStringLiteral("a"), QStringLiteral("1")}, {QStringLiteral("z"), QStringLiteral("9")}})
        .add();
    registry.gauge(QStringLiteral("kestrel_a"), QStringLiteral("A level.")).set(2.5);
    int sampled = 0;
    // The lambda increments sampled on each call, so the first render shows 1 and the second 2.
    registry.sampledGauge(QStringLiteral("kestrel_c"), QStringLiteral("C, read when rendered."),
                          {{QStringLiteral("kind"), QStringLiteral("x")}}, [&] { return double(++sampled); });
    registry.counter(QStringLiteral("kestrel_d_total"), QStringLiteral("D."));

    const char *const expected = "# HELP kestrel_a A level.\n"
                                 "# TYPE kestrel_a gauge\n"
                                 "kestrel_a 2.5\n"
                                 "# HELP kestrel_b_total B things.\n"
                                 "# TYPE kestrel_b_total counter\n"
                                 "kestrel_b_total{a=\"1\",z=\"9\"} 1\n"
                                 "kestrel_b_total{a=\"2\",z=\"1\"} 3\n"
                                 "# HELP kestrel_c C, read when rendered.\n"
                                 "# TYPE kestrel_c gauge\n"
                                 "kestrel_c{kind=\"x\"} %1\n"
                                 "# HELP kestrel_d_total D.\n"
                                 "# TYPE kestrel_d_total counter\n"
                                 "kestrel_d_total 0\n";
    // arg fills %1 with the sample this render is expected to read.
    EXPECT_EQ(text(registry.render()), QString::fromLatin1(expected).arg(1).toStdString());
    // The sample is read at each rendering; nothing else moved.
    EXPECT_EQ(text(registry.render()), QString::fromLatin1(expected).arg(2).toStdString());
}

// Labels act as a set: ab and ba name one series and another value names a different one. Identity
// is checked by comparing references' addresses.
TEST(MetricsRegistry, TheSameNameAndLabelsGiveTheSameSeries)
{
    MetricsRegistry registry;
    const MetricLabels ab{{QStringLiteral("a"), QStringLiteral("1")},
                          {QStringLiteral("b"), QStringLiteral("2")}};
    const MetricLabels ba{{QStringLiteral("b"), QStringLiteral("2")},
                          {QStringLiteral("a"), QStringLiteral("1")}};
    MetricCounter &first = registry.counter(QStringLiteral("kestrel_x_total"), QStringLiteral("X."), ab);
    MetricCounter &again = registry.counter(QStringLiteral("kestrel_x_total"), QStringLiteral("X."), ba);
    MetricCounter &other = registry.counter(QStringLiteral("kestrel_x_total"), QStringLiteral("X."),
                                            {{QStringLiteral("a"), QStringLiteral("2")}});
    EXPECT_EQ(&first, &again);
    EXPECT_NE(&first, &other);
    MetricHistogram &h1 = registry.histogram(QStringLiteral("kestrel_h"), QStringLiteral("H."), {1, 2});
    // Other bounds for a name already made: the first ones hold.
    MetricHistogram &h2 = registry.histogram(QStringLiteral("kestrel_h"), QStringLiteral("H."), {5});
    EXPECT_EQ(&h1, &h2);
    EXPECT_EQ(h1.snapshot().bounds, (std::vector<double>{1, 2}));
}

// Trace: 0.05 and 0.1 are at or below 0.1, giving 2; 0.5 brings le=1 to 3; 5.0 brings le=10 to 4;
// 50.0 counts only in +Inf, giving 5. The sum is 0.05+0.1+0.5+5+50 = 55.65. The kind label renders
// before le.
TEST(MetricsRegistry, HistogramBucketsAreCumulativeUpToInfWithSumAndCount)
{
    MetricsRegistry registry;
    MetricHistogram &h = registry.histogram(QStringLiteral("kestrel_wait_seconds"), QStringLiteral("Waits."),
                                            {0.1, 1, 10}, {{QStringLiteral("kind"), QStringLiteral("ads")}});
    // A value on a bound counts into that bound's bucket ("le").
    for (const double v : {0.05, 0.1, 0.5, 5.0, 50.0})
        h.observe(v);
    EXPECT_EQ(text(registry.render()), "# HELP kestrel_wait_seconds Waits.\n"
                                       "# TYPE kestrel_wait_seconds histogram\n"
                                       "kestrel_wait_seconds_bucket{kind=\"ads\",le=\"0.1\"} 2\n"
                                       "kestrel_wait_seconds_bucket{kind=\"ads\",le=\"1\"} 3\n"
                                       "kestrel_wait_seconds_bucket{kind=\"ads\",le=\"10\"} 4\n"
                                       "kestrel_wait_seconds_bucket{kind=\"ads\",le=\"+Inf\"} 5\n"
                                       "kestrel_wait_seconds_sum{kind=\"ads\"} 55.65\n"
                                       "kestrel_wait_seconds_count{kind=\"ads\"} 5\n");

    // The parsed text must give the same numbers, and the _count sample carries the family's type,
    // histogram.
    const ParsedMetrics parsed = parsePrometheusText(registry.render());
    ASSERT_TRUE(parsed.ok()) << parsed.error.toStdString();
    const QMap<QString, QString> ads{{QStringLiteral("kind"), QStringLiteral("ads")}};
    auto bucket = [&](const char *le) {
        QMap<QString, QString> labels = ads;
        labels.insert(QStringLiteral("le"), QLatin1String(le));
        return parsed.value(QStringLiteral("kestrel_wait_seconds_bucket"), labels);
    };
    EXPECT_EQ(bucket("0.1"), 2);
    EXPECT_EQ(bucket("+Inf"), 5);
    EXPECT_DOUBLE_EQ(parsed.value(QStringLiteral("kestrel_wait_seconds_sum"), ads).value_or(-1), 55.65);
    ASSERT_NE(parsed.find(QStringLiteral("kestrel_wait_seconds_count"), ads), nullptr);
    EXPECT_EQ(parsed.find(QStringLiteral("kestrel_wait_seconds_count"), ads)->type,
              QStringLiteral("histogram"));
}

// One label value, with the text expected between the quotes after escaping.
struct EscapeCase {
    const char *name;
    QString value;
    const char *rendered; // between the quotes
};

class MetricsEscaping : public ::testing::TestWithParam<EscapeCase> {};

// Each value renders escaped, and the real parser reads back the value as it
// was.
TEST_P(MetricsEscaping, LabelValuesReadBackAsGiven)
{
    const EscapeCase &c = GetParam();
    MetricsRegistry registry;
    registry.counter(QStringLiteral("kestrel_sites_total"), QStringLiteral("Sites."),
                     {{QStringLiteral("site"), c.value}});
    EXPECT_EQ(text(registry.render()), std::string("# HELP kestrel_sites_total Sites.\n"
                                                   "# TYPE kestrel_sites_total counter\n"
                                                   "kestrel_sites_total{site=\"") +
                                           c.rendered + "\"} 0\n");
    const ParsedMetrics parsed = parsePrometheusText(registry.render());
    ASSERT_TRUE(parsed.ok()) << parsed.error.toStdString();
    ASSERT_EQ(parsed.samples.size(), 1);
    EXPECT_EQ(parsed.samples[0].labels.value(QStringLiteral("site")).toStdString(), c.value.toStdString());
}

// BackslashThenN keeps a literal backslash and n as two characters, escaped to \\n. LineBreak's
// real newline becomes \n, so the two read back differently. The empty value renders as "".
INSTANTIATE_TEST_SUITE_P(
    Values, MetricsEscaping,
    ::testing::Values(EscapeCase{"Plain", QStringLiteral("plain"), "plain"},
                      EscapeCase{"Quote", QStringLiteral("say \"hi\""), "say \\\"hi\\\""},
                      EscapeCase{"Backslash", QStringLiteral("a\\b"), "a\\\\b"},
                      EscapeCase{"BackslashThenN", QStringLiteral("a\\nb"), "a\\\\nb"},
                      EscapeCase{"TrailingBackslash", QStringLiteral("end\\"), "end\\\\"},
                      EscapeCase{"LineBreak", QStringLiteral("two\nlines"), "two\\nlines"},
                      EscapeCase{"Chinese", QStringLiteral("飞鹰发布站"), "飞鹰发布站"},
                      EscapeCase{"Empty", QString(), ""}),
    CaseName());

// HELP text escapes backslash and newline but leaves double quotes as written, unlike label
// values.
TEST(MetricsRegistry, HelpTextIsEscapedAndReadBack)
{
    MetricsRegistry registry;
    const QString help = QStringLiteral("Two lines\nand a back\\slash \"quoted\".");
    registry.gauge(QStringLiteral("kestrel_g"), help).set(1);
    EXPECT_EQ(text(registry.render()), "# HELP kestrel_g Two lines\\nand a back\\\\slash \"quoted\".\n# TYPE "
                                       "kestrel_g gauge\nkestrel_g 1\n");
    const ParsedMetrics parsed = parsePrometheusText(registry.render());
    ASSERT_TRUE(parsed.ok()) << parsed.error.toStdString();
    ASSERT_EQ(parsed.samples.size(), 1);
    EXPECT_EQ(parsed.samples[0].help.toStdString(), help.toStdString());
}

// Each value is its own series of kestrel_n labelled i, so one render holds them all. Each must
// appear in the exact text and parse back to the same double. Whole numbers have no decimal point,
// 1/3 keeps 16 digits, 1e20 takes exponent form and infinities render as +Inf and -Inf.
TEST(MetricsRegistry, NumbersReadBackExactly)
{
    struct Case {
        double value;
        const char *rendered;
    };
    const Case cases[] = {{0, "0"},
                          {1733990400, "1733990400"}, // a time in unix seconds, whole
                          {-3, "-3"},
                          {0.0025, "0.0025"},
                          {1.0 / 3, "0.3333333333333333"},
                          {1e20, "1e+20"},
                          {std::numeric_limits<double>::infinity(), "+Inf"},
                          {-std::numeric_limits<double>::infinity(), "-Inf"}};
    MetricsRegistry registry;
    for (size_t i = 0; i < std::size(cases); ++i)
        registry
            .gauge(QStringLiteral("kestrel_n"), QStringLiteral("N."),
                   {{QStringLiteral("i"), QString::number(i)}})
            .set(cases[i].value);
    const QByteArray rendered = registry.render();
    const ParsedMetrics parsed = parsePrometheusText(rendered);
    ASSERT_TRUE(parsed.ok()) << parsed.error.toStdString();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const QByteArray line =
            "kestrel_n{i=\"" + QByteArray::number(qulonglong(i)) + "\"} " + cases[i].rendered + '\n';
        EXPECT_TRUE(rendered.contains(line)) << line.toStdString() << " in\n" << text(rendered);
        EXPECT_EQ(parsed.value(QStringLiteral("kestrel_n"), {{QStringLiteral("i"), QString::number(i)}}),
                  cases[i].value)
            << cases[i].rendered;
    }
    // NaN is checked only in the text, since a NaN never compares equal to itself.
    MetricGauge &nan = registry.gauge(QStringLiteral("kestrel_nan"), QStringLiteral("Not a number."));
    nan.set(std::nan(""));
    EXPECT_TRUE(registry.render().contains("\nkestrel_nan NaN\n"));
}

// Four threads each add 20000 to the counter and gauge and observe 20000 values. Odd threads
// observe 0.002 and even ones 20.0. So 2 × 20000 = 40000 fall at or below 0.0025 and also at or
// below 10, while all 80000 reach +Inf. Rendering every 1000 steps runs reads alongside the
// writes.
TEST(MetricsRegistry, CountsFromManyThreadsAreAllKept)
{
    MetricsRegistry registry;
    constexpr int kThreads = 4;
    constexpr int kEach = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&registry, t] {
            // Each thread asks for its series itself, as parts on the
            // search threads do.
            MetricCounter &counter =
                registry.counter(QStringLiteral("kestrel_c_total"), QStringLiteral("C."));
            MetricHistogram &histogram = registry.histogram(
                QStringLiteral("kestrel_h_seconds"), QStringLiteral("H."), MetricsRegistry::latencyBounds());
            MetricGauge &gauge = registry.gauge(QStringLiteral("kestrel_g"), QStringLiteral("G."));
            for (int i = 0; i < kEach; ++i) {
                counter.add();
                histogram.observe(t % 2 ? 0.002 : 20.0);
                gauge.add(1);
                if (i % 1000 == 0)
                    (void)registry.render();
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    const ParsedMetrics parsed = parsePrometheusText(registry.render());
    ASSERT_TRUE(parsed.ok()) << parsed.error.toStdString();
    EXPECT_EQ(parsed.value(QStringLiteral("kestrel_c_total")), kThreads * kEach);
    EXPECT_EQ(parsed.value(QStringLiteral("kestrel_g")), kThreads * kEach);
    EXPECT_EQ(parsed.value(QStringLiteral("kestrel_h_seconds_count")), kThreads * kEach);
    EXPECT_EQ(parsed.value(QStringLiteral("kestrel_h_seconds_bucket"),
                           {{QStringLiteral("le"), QStringLiteral("0.0025")}}),
              kThreads / 2 * kEach);
    EXPECT_EQ(parsed.value(QStringLiteral("kestrel_h_seconds_bucket"),
                           {{QStringLiteral("le"), QStringLiteral("10")}}),
              kThreads / 2 * kEach);
    EXPECT_EQ(parsed.value(QStringLiteral("kestrel_h_seconds_bucket"),
                           {{QStringLiteral("le"), QStringLiteral("+Inf")}}),
              kThreads * kEach);
}

// One wrong call on a fresh registry and the message expected on stderr as it ends.
struct MisuseCase {
    const char *name;
    std::function<void(MetricsRegistry &)> misuse;
    const char *message;
};

class MetricsMisuse : public ::testing::TestWithParam<MisuseCase> {};

// Names are the program's own: a wrong one ends it at once, saying why,
// rather than rendering text no scraper reads.
TEST_P(MetricsMisuse, EndsTheProgramSayingWhy)
{
    // The threadsafe style re-runs the test binary for the death test rather than forking a
    // process that may hold other threads, as earlier tests here start them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MetricsRegistry registry;
    EXPECT_DEATH(GetParam().misuse(registry), GetParam().message);
}

// TwoKinds asks for one name as a counter then as a gauge. BoundsNotAscending shows equal bounds
// count as not ascending.
INSTANTIATE_TEST_SUITE_P(
    Cases, MetricsMisuse,
    ::testing::Values(
        MisuseCase{"BadName", [](MetricsRegistry &r) { r.counter(QStringLiteral("kestrel-x"), QString()); },
                   "kestrel-x is not a metric name"},
        MisuseCase{
            "BadLabelName",
            [](MetricsRegistry &r) {
                r.counter(QStringLiteral("kestrel_x"), QString(), {{QStringLiteral("a b"), QString()}});
            },
            "a b of kestrel_x is not a label name"},
        MisuseCase{
            "ReservedLabelName",
            [](MetricsRegistry &r) {
                // le is refused as a histogram label because rendering adds le to every bucket
                // line.
                r.histogram(QStringLiteral("kestrel_x"), QString(), {1}, {{QStringLiteral("le"), QString()}});
            },
            "le of kestrel_x is not a label name"},
        MisuseCase{"LabelTwice",
                   [](MetricsRegistry &r) {
                       r.gauge(QStringLiteral("kestrel_x"), QString(),
                               {{QStringLiteral("a"), QStringLiteral("1")},
                                {QStringLiteral("a"), QStringLiteral("2")}});
                   },
                   "label a of kestrel_x given twice"},
        MisuseCase{"TwoKinds",
                   [](MetricsRegistry &r) {
                       r.counter(QStringLiteral("kestrel_x"), QString());
                       r.gauge(QStringLiteral("kestrel_x"), QString());
                   },
                   "kestrel_x asked for as two kinds"},
        MisuseCase{"BoundsNotAscending",
                   [](MetricsRegistry &r) {
                       r.histogram(QStringLiteral("kestrel_x"), QString(), {1, 1});
                   },
                   "bucket bounds of kestrel_x are not finite and ascending"}),
    CaseName());

} // namespace
