#pragma once

#include "service/store/AdChange.h"
#include "service/store/ServiceRecords.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// The values the ad searches pass between the reader, its cache and its group
// index: below all three, so that none of them includes another for these.

// Ads of one publishing site opening at one day and mark.
struct SiteTimeCount {
    QString site;
    QString openTime;
    int count = 0;
    // With the site, what counts are grouped and ordered by (as stored).
    QString openDay;
    QString openSlot;
};

// Counts are ordered by site, day and mark as SQLite orders them, by their
// UTF-8 bytes; this key compares so.
QByteArray countOrder(const QString &site, const QString &day, const QString &mark);

// Everything a key matches: the ids of its ads in ascending order, from which
// any page is read directly, and the counts its first page shows.
struct AdMatches {
    std::vector<qint64> ids;
    QList<SiteTimeCount> counts;
};

// What a page is answered as, made once: the first page of a broad key
// carries the counts of thousands of sites, days and marks, and a crowd asks
// for the same page. Every copy of a page shares its answer.
class PageAnswer {
public:
    template <class Make> const QByteArray &get(Make &&make)
    {
        std::call_once(made, [&] { bytes = make(); });
        return bytes;
    }

private:
    std::once_flag made;
    QByteArray bytes;
};

struct AdPage {
    QList<AdRecord> ads;
    int total = 0;
    bool last = true;            // no page follows this one
    QList<SiteTimeCount> counts; // filled on the first page only
    // Made from the fields above, which a page keeps once made.
    std::shared_ptr<PageAnswer> answer = std::make_shared<PageAnswer>();
};

struct ForwardPage {
    QList<ForwardRecord> rows;
    int total = 0;
};

struct HistoryPage {
    QList<HistoryRecord> rows;
    int total = 0;
};
