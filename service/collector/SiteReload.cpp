/*
 * Reloads the site list at run time. A file that fails to load changes nothing and logs the
 * refusal with the count of sites kept. A file that loads replaces the collector's sites and logs
 * how many there are.
 */
#include "service/collector/SiteReload.h"

#include "service/ServiceLog.h"
#include "service/collector/Collector.h"
#include "service/collector/SiteDefinition.h"

bool reloadSites(Collector &collector, const QString &sitesFile)
{
    const SiteDefinitions definitions = SiteDefinitions::load(sitesFile);
    if (!definitions.loaded()) {
        // The reason names the file already.
        const QString filePrefix = sitesFile + QStringLiteral(": ");
        // With sitesFile "sites.json" and the error "sites.json: no name", the logged reason is
        // "no name".
        const QString reason = definitions.error.startsWith(filePrefix)
                                   ? definitions.error.mid(filePrefix.size())
                                   : definitions.error;
        ServiceLog::line(QStringLiteral("collector: reload of %1 refused: %2; keeping %3 sites")
                             .arg(sitesFile, reason, QString::number(collector.siteNames().size())));
        return false;
    }
    collector.setSites(definitions.sites);
    ServiceLog::line(
        QStringLiteral("collector: reloaded %1 sites from %2").arg(definitions.sites.size()).arg(sitesFile));
    return true;
}
