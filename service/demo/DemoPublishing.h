#pragma once

#include "service/store/ServiceRecords.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class DemoData;

// The demo's publishing sites as a collector sees them: each site lists the
// ads it publishes on its pages, in one of several layouts that sites use,
// and tick() changes what one or two watched game addresses publish. The
// pages are answered by address (host and path), as a proxy in front of the
// sites would; the definitions that read them ship in demo-sites.json.
class DemoPublishing {
public:
    enum class Layout {
        GbkTable,      // one GBK table page whose code page is named only in <meta>
        Utf8Divs,      // one UTF-8 page of <div> rows, the code page in the HTTP header
        SplitTable,    // a table over two pages, days written as 今日/明天 where they are
        TrackingLinks, // GBK, every game address behind a link of the site that redirects to it
    };

    struct Page {
        int status = 200;
        QByteArray contentType;
        QByteArray body;
        QByteArray location; // a redirect's target
    };

    struct Site {
        SiteRecord record;
        Layout layout = Layout::GbkTable;
        QStringList pages; // addresses of its list pages, in order
    };

    // Publishes `ads` (each on the site it names) on the demo's sites.
    // `watched` are the game addresses that tick() changes, in turn.
    DemoPublishing(DemoData &data, const QList<AdRecord> &ads, QStringList watched);

    const QList<Site> &sites() const { return siteList; }
    // The ads a site publishes now, in the order its pages list them.
    QList<AdRecord> adsOf(const QString &siteName) const;

    // The answer to a request for this address; none for an address that is
    // no page of the demo's sites nor a game's home page. `today` is the day the pages are written
    // on (今日 and 明天 are relative to it).
    std::optional<Page> page(const QUrl &address, const QDate &today) const;

    // One change: the ads of one watched game address (two every third turn)
    // are replaced by a fresh set, on the same sites. Returns the changed
    // addresses.
    QStringList tick(const QDate &today);

    // The address of the tracking link that stands for a game address on a site.
    static QString trackingLink(const Site &site, int gameNumber);

private:
    const Site *siteOfHost(const QString &host) const;
    // The home page of one of the demo's game addresses; none for any other.
    std::optional<Page> gamePage(const QUrl &address) const;
    QList<AdRecord> sortedAdsOf(const QString &siteName) const;
    QString renderRows(const Site &site, const QList<AdRecord> &ads, const QDate &today) const;

    DemoData &data;
    QList<Site> siteList;
    QMap<QString, QList<AdRecord>> adsBySite;
    QStringList watchedList;
    int turn = 0;
};
