#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// Metrics text as Prometheus reads it: parsed by the parser of the
// prometheus_client Python package (Debian's python3-prometheus-client,
// which scripts/setup installs), run as a child process, not by anything of
// ours.
struct ParsedSample {
    QString family; // a counter's family is named without "_total"
    QString type;
    QString help;
    QString name;
    QMap<QString, QString> labels;
    double value = 0;
};

struct ParsedMetrics {
    QList<ParsedSample> samples;
    // Why there are no samples: no python3 with the package, or the parser's
    // complaint about the text. Empty when parsed.
    QString error;

    bool ok() const { return error.isEmpty(); }
    // The sample of this name with exactly these labels.
    const ParsedSample *find(const QString &name, const QMap<QString, QString> &labels = {}) const;
    std::optional<double> value(const QString &name, const QMap<QString, QString> &labels = {}) const;
};

ParsedMetrics parsePrometheusText(const QByteArray &text);
