/*
 * Parses Prometheus exposition text by piping it into a python3 child that runs the
 * prometheus_client parser and prints each sample as JSON, then reads that JSON into
 * ParsedMetrics. Interpreters are tried in turn. Only exit code 3, the script's sign that the
 * package is missing, moves on to the next one; any other failure ends the search with the
 * parser's complaint. find() and value() then look samples up by name and an exact label set.
 */
#include "tests/support/PrometheusText.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <cmath>
#include <limits>

namespace {

// Exits 3 when the package is missing, so that another python3 is tried.
const char kScript[] = R"(
import json, math, sys
try:
    from prometheus_client.parser import text_string_to_metric_families
except ImportError as missing:
    sys.stderr.write("%s: %s\n" % (sys.executable, missing))
    sys.exit(3)
samples = []
for family in text_string_to_metric_families(sys.stdin.buffer.read().decode("utf-8")):
    for sample in family.samples:
        value = sample.value
        samples.append({"family": family.name, "type": family.type, "help": family.documentation,
                        "name": sample.name, "labels": sample.labels,
                        "value": value if math.isfinite(value) else repr(value)})
json.dump(samples, sys.stdout)
)";

// Must match the exit code the script uses on ImportError.
constexpr int kMissingPackage = 3;

// Debian's own interpreter first: the package lives in its dist-packages,
// which another python3 on the PATH may not see.
QStringList interpreters()
{
    QStringList found;
    if (QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable())
        found << QStringLiteral("/usr/bin/python3");
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (!onPath.isEmpty() && !found.contains(onPath))
        found << onPath;
    return found;
}

double valueOf(const QJsonValue &value)
{
    if (value.isDouble())
        return value.toDouble();
    // The script sends non-finite values as Python's repr, which is "inf", "-inf" or "nan";
    // anything other than the two infinities becomes NaN.
    const QString text = value.toString();
    if (text == QLatin1String("inf"))
        return std::numeric_limits<double>::infinity();
    if (text == QLatin1String("-inf"))
        return -std::numeric_limits<double>::infinity();
    return std::numeric_limits<double>::quiet_NaN();
}

ParsedMetrics samplesOf(const QByteArray &json)
{
    ParsedMetrics parsed;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Output that is not a JSON array leaves no samples and sets error.
    if (!document.isArray()) {
        parsed.error = QStringLiteral("the parser's output is no JSON list: %1").arg(error.errorString());
        return parsed;
    }
    for (const QJsonValue &entry : document.array()) {
        const QJsonObject object = entry.toObject();
        ParsedSample sample;
        sample.family = object.value(QLatin1String("family")).toString();
        sample.type = object.value(QLatin1String("type")).toString();
        sample.help = object.value(QLatin1String("help")).toString();
        sample.name = object.value(QLatin1String("name")).toString();
        const QJsonObject labels = object.value(QLatin1String("labels")).toObject();
        for (auto it = labels.begin(); it != labels.end(); ++it)
            sample.labels.insert(it.key(), it.value().toString());
        sample.value = valueOf(object.value(QLatin1String("value")));
        parsed.samples.append(sample);
    }
    return parsed;
}

} // namespace

const ParsedSample *ParsedMetrics::find(const QString &name, const QMap<QString, QString> &labels) const
{
    for (const ParsedSample &sample : samples) {
        // Labels must be equal as whole maps: asking with {a:1} does not match a sample labelled
        // {a:1, b:2}.
        if (sample.name == name && sample.labels == labels)
            return &sample;
    }
    return nullptr;
}

std::optional<double> ParsedMetrics::value(const QString &name, const QMap<QString, QString> &labels) const
{
    const ParsedSample *sample = find(name, labels);
    return sample ? std::optional<double>(sample->value) : std::nullopt;
}

ParsedMetrics parsePrometheusText(const QByteArray &text)
{
    QStringList tried;
    for (const QString &python : interpreters()) {
        QProcess process;
        process.start(python, {QStringLiteral("-c"), QString::fromUtf8(kScript)});
        process.write(text);
        process.closeWriteChannel();
        // A child that fails to start also lands here, so the failure is recorded and the next
        // interpreter is tried.
        if (!process.waitForFinished(60000)) {
            tried << QStringLiteral("%1 did not finish: %2").arg(python, process.errorString());
            continue;
        }
        const QString errors = QString::fromUtf8(process.readAllStandardError()).trimmed();
        // Exit 0 returns at once, even when later interpreters exist.
        if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
            return samplesOf(process.readAllStandardOutput());
        if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == kMissingPackage) {
            tried << errors;
            continue;
        }
        // Any other outcome, a crash or an exit code other than 0 and 3, ends the search with the
        // stderr text as the error.
        ParsedMetrics refused;
        refused.error = QStringLiteral("the Prometheus parser refused the text: %1").arg(errors);
        return refused;
    }
    ParsedMetrics missing;
    missing.error =
        QStringLiteral("no python3 with the prometheus_client package, which the metrics tests "
                       "need (scripts/setup installs python3-prometheus-client); tried: %1")
            .arg(tried.isEmpty() ? QStringLiteral("no python3 found") : tried.join(QStringLiteral("; ")));
    return missing;
}
