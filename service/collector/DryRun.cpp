/*
 * Runs a SiteCollector over each site in turn, keeping every SiteCollection without writing
 * anything, and renders the results either as indented JSON or as tab-separated text. start()
 * stores the completion callback and calls next(). next() collects the site at index
 * collections.size(), and its callback appends the result, emits siteCollected and calls next()
 * again, so only one site is collected at a time. exitCode() and the two static renderers read the
 * kept list afterwards.
 */
#include "service/collector/DryRun.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <numeric>

DryRun::DryRun(PageFetcher &fetcher, QList<SiteDefinition> sites, const QDate &day, QObject *parent)
    : QObject(parent), collector(fetcher), sites(std::move(sites)), day(day)
{
}

void DryRun::start(std::function<void()> whenDone)
{
    // done has to be stored before next(), because with an empty site list next() calls it at
    // once, inside start().
    done = std::move(whenDone);
    next();
}

void DryRun::next()
{
    // The count of kept collections is the index of the next site: with three sites the callbacks
    // fill 0, 1 and 2, and the fourth call runs done.
    if (collections.size() == sites.size()) {
        done();
        return;
    }
    // The callback captures this, so the DryRun has to outlive the collection that is under way.
    collector.collect(sites[collections.size()], day, [this](SiteCollection collection) {
        collections.append(std::move(collection));
        // Emitted before next() starts the following site.
        emit siteCollected(collections.last());
        next();
    });
}

int DryRun::exitCode() const
{
    // Any single failed site gives 1; an empty list gives 0.
    for (const SiteCollection &collection : collections)
        if (!collection.ok())
            return 1;
    return 0;
}

namespace {

// Skipped rows carry only these five fields; advertisingWeb and adCount belong to collected ads
// alone.
QJsonObject fieldsObject(const RowFields &fields)
{
    return QJsonObject{{QStringLiteral("adName"), fields.adName},
                       {QStringLiteral("gameWeb"), fields.gameWeb},
                       {QStringLiteral("ip"), fields.ip},
                       {QStringLiteral("openTime"), fields.openTime},
                       {QStringLiteral("otherInfo"), fields.otherInfo}};
}

// Same column order as the heading that table() writes.
QStringList adCells(const CollectedAd &ad)
{
    return {ad.adName,
            ad.gameWeb,
            ad.ip,
            ad.open.text(),
            ad.otherInfo,
            ad.advertisingWeb,
            QString::number(ad.adCount)};
}

} // namespace

// Gives {"sites": [...]}, where each site has name, domain, ok, pages, rows, skipped and, only if
// it failed, failure.
QByteArray DryRun::json(const QList<SiteCollection> &collections)
{
    QJsonArray sites;
    for (const SiteCollection &collection : collections) {
        QJsonArray pages;
        // A page's "rows" is a count, while a site's "rows" is the array of its ads.
        for (const SiteCollection::Page &page : collection.pages)
            pages.append(QJsonObject{{QStringLiteral("url"), page.url.toString()},
                                     {QStringLiteral("rows"), page.rows}});
        QJsonArray rows;
        for (const CollectedAd &ad : collection.ads)
            rows.append(QJsonObject{{QStringLiteral("adName"), ad.adName},
                                    {QStringLiteral("gameWeb"), ad.gameWeb},
                                    {QStringLiteral("ip"), ad.ip},
                                    {QStringLiteral("openTime"), ad.open.text()},
                                    {QStringLiteral("otherInfo"), ad.otherInfo},
                                    {QStringLiteral("advertisingWeb"), ad.advertisingWeb},
                                    {QStringLiteral("adCount"), ad.adCount}});
        QJsonArray skipped;
        for (const SkippedRow &row : collection.skipped)
            skipped.append(QJsonObject{{QStringLiteral("page"), row.page.toString()},
                                       {QStringLiteral("row"), row.row},
                                       {QStringLiteral("reason"), row.reason},
                                       {QStringLiteral("fields"), fieldsObject(row.fields)}});
        QJsonObject site{{QStringLiteral("name"), collection.site},
                         {QStringLiteral("domain"), collection.domain},
                         {QStringLiteral("ok"), collection.ok()},
                         {QStringLiteral("pages"), pages},
                         {QStringLiteral("rows"), rows},
                         {QStringLiteral("skipped"), skipped}};
        if (!collection.ok())
            site.insert(QStringLiteral("failure"), collection.failure);
        sites.append(site);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("sites"), sites}}).toJson(QJsonDocument::Indented);
}

QByteArray DryRun::table(const QList<SiteCollection> &collections)
{
    QString out;
    const QString tab = QStringLiteral("\t");
    for (const SiteCollection &collection : collections) {
        // Sums the row counts over the pages; for example, pages of 20 and 15 rows give 35.
        const int rows = std::accumulate(collection.pages.begin(), collection.pages.end(), 0,
                                         [](int sum, const SiteCollection::Page &p) { return sum + p.rows; });
        out += QStringLiteral("== %1 (%2): %3 rows from %4 pages, %5 ads, %6 skipped\n")
                   .arg(collection.site, collection.domain, QString::number(rows),
                        QString::number(collection.pages.size()), QString::number(collection.ads.size()),
                        QString::number(collection.skipped.size()));
        if (!collection.ok())
            out += QStringLiteral("FAILED %1\n").arg(collection.failure);
        // The column heading is written once per site, and only when the site has ads.
        if (!collection.ads.isEmpty()) {
            out += QStringList{QStringLiteral("adName"),    QStringLiteral("gameWeb"),
                               QStringLiteral("ip"),        QStringLiteral("openTime"),
                               QStringLiteral("otherInfo"), QStringLiteral("advertisingWeb"),
                               QStringLiteral("adCount")}
                       .join(tab) +
                   QLatin1Char('\n');
            for (const CollectedAd &ad : collection.ads)
                out += adCells(ad).join(tab) + QLatin1Char('\n');
        }
        // Skipped rows come after the ads table, one line each, naming the page, the row and the
        // reason.
        for (const SkippedRow &row : collection.skipped)
            out += QStringLiteral("skipped %1 row %2: %3\n")
                       .arg(row.page.toString(), QString::number(row.row), row.reason);
        // A blank line ends each site's block.
        out += QLatin1Char('\n');
    }
    return out.toUtf8();
}
