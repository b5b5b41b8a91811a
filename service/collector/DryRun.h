#pragma once

#include "service/collector/SiteCollection.h"
#include "service/collector/SiteCollector.h"
#include "service/collector/SiteDefinition.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QObject>

#include <functional>

// Collects the chosen sites one after the other and keeps what each gave,
// for an operator checking a definition; writes nothing anywhere.
class DryRun : public QObject {
    Q_OBJECT
public:
    DryRun(PageFetcher &fetcher, QList<SiteDefinition> sites, const QDate &day, QObject *parent = nullptr);

    // `done` runs once the last site was collected.
    void start(std::function<void()> done);
    const QList<SiteCollection> &results() const { return collections; }
    // 0 when every site was read, 1 when one failed.
    int exitCode() const;

    // Per site its ads with their six fields and the rows it skipped with why.
    static QByteArray json(const QList<SiteCollection> &collections);
    // The same as text: a heading per site, then tab-separated rows.
    static QByteArray table(const QList<SiteCollection> &collections);

signals:
    // A site was collected (before the next one starts).
    void siteCollected(const SiteCollection &collection);

private:
    void next();

    SiteCollector collector;
    const QList<SiteDefinition> sites;
    const QDate day;
    QList<SiteCollection> collections;
    std::function<void()> done;
};
