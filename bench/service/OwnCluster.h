#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>

// A PostgreSQL cluster of the run's own, started by scripts/pgcluster and
// stopped and removed at the end. address is empty when it did not start.
class OwnCluster {
public:
    explicit OwnCluster(const QString &script) : script(script)
    {
        // The server may run as another user (when this runs as root), who
        // must reach the cluster's folder inside this one.
        QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ExeOther | QFile::ExeGroup);
        if (!dir.isValid() || !run(QStringLiteral("start"), &address))
            address.clear();
    }
    ~OwnCluster()
    {
        if (!address.isEmpty())
            run(QStringLiteral("stop"), nullptr);
    }
    OwnCluster(const OwnCluster &) = delete;
    OwnCluster &operator=(const OwnCluster &) = delete;

    QString address;

    // The cluster the run uses: KESTREL_TEST_POSTGRES when it names one,
    // else one started into `own` (and named there). False, with a line on
    // standard error, when none could be started.
    static bool useOrStart(std::optional<OwnCluster> &own, const QString &script)
    {
        if (!qEnvironmentVariableIsEmpty("KESTREL_TEST_POSTGRES"))
            return true;
        own.emplace(script);
        if (own->address.isEmpty()) {
            std::fprintf(stderr, "could not start a PostgreSQL cluster (scripts/pgcluster)\n");
            return false;
        }
        qputenv("KESTREL_TEST_POSTGRES", own->address.toUtf8());
        return true;
    }

private:
    bool run(const QString &command, QString *printed)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(script, {command, where()});
        if (!process.waitForFinished(120000) || process.exitCode() != 0)
            return false;
        if (printed)
            *printed =
                QString::fromUtf8(process.readAllStandardOutput()).trimmed().split(QLatin1Char('\n')).last();
        return true;
    }
    QString where() const { return dir.filePath(QStringLiteral("cluster")); }

    const QString script;
    QTemporaryDir dir;
};
