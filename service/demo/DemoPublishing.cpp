/*
 * Builds the pages of the demo's publishing sites in memory from DemoData and a set of ads. The
 * constructor gives each site one of four layouts in turn and files the ads under their site
 * names. page() finds the site by host, sorts its ads by opening day and slot, and renders them in
 * that site's layout. Hosts of no site fall through to gamePage(). tick() pulls the ads of one or
 * two watched game addresses out of every site and files DemoData's changed set in their place, so
 * later page() calls list the new ads.
 */
#include "service/demo/DemoPublishing.h"

#include "service/demo/DemoData.h"
#include "webproto/WebText.h"

#include <algorithm>
#include <tuple>

namespace {

QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

QString twoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

bool isClockSlot(const QString &slot)
{
    // A slot of five characters with a colon in the middle counts as a clock time; anything else
    // is kept as written.
    return slot.size() == 5 && slot[2] == QLatin1Char(':');
}

// The opening time as a site of this layout writes it. Words (全天固顶, 通宵…)
// keep the form the ads show everywhere.
QString writtenOpenTime(DemoPublishing::Layout layout, const AdRecord &ad, const QDate &today)
{
    if (!isClockSlot(ad.openSlot))
        return ad.openTime();
    const QDate day = ad.openDay;
    switch (layout) {
    case DemoPublishing::Layout::GbkTable:
        return ad.openTime();
    case DemoPublishing::Layout::Utf8Divs:
        // Month and day are zero-padded, so the page shows "MM-DD" followed by the slot unchanged.
        return QStringLiteral("%1-%2 %3").arg(twoDigits(day.month()), twoDigits(day.day()), ad.openSlot);
    case DemoPublishing::Layout::SplitTable:
        // Only today and the next day get words; any other day, past or later, is written in full
        // as yyyy-MM-dd before the slot.
        if (day == today)
            return QStringLiteral("今日") + ad.openSlot;
        if (day == today.addDays(1))
            return QStringLiteral("明天 ") + ad.openSlot;
        return QStringLiteral("%1 %2").arg(day.toString(QStringLiteral("yyyy-MM-dd")), ad.openSlot);
    case DemoPublishing::Layout::TrackingLinks:
        // The slot "20:30" splits into "20" from left(2) and "30" from mid(3), giving
        // MM月DD日20点30分.
        return QStringLiteral("%1月%2日%3点%4分")
            .arg(twoDigits(day.month()), twoDigits(day.day()), ad.openSlot.left(2), ad.openSlot.mid(3));
    }
    // Reached only for a layout value outside the four enumerators.
    return ad.openTime();
}

QString head(const QString &title, const QString &meta)
{
    // The escaped title fills both <title> and <h1> through the repeated %2, while meta is
    // inserted as given.
    return QStringLiteral("<html><head>%1<title>%2</title></head><body>\n<h1>%2</h1>\n")
        .arg(meta, escaped(title));
}

} // namespace

DemoPublishing::DemoPublishing(DemoData &data, const QList<AdRecord> &ads, QStringList watched)
    : data(data), watchedList(std::move(watched))
{
    int n = 0;
    for (const SiteRecord &record : data.sites()) {
        Site site;
        site.record = record;
        // The sites that watched addresses are limited to (the first two) keep
        // the game addresses themselves on their pages.
        site.layout = Layout(n % 4);
        const QString home = QStringLiteral("http://%1/").arg(record.domain);
        site.pages = {home};
        // Only SplitTable has a second list page, where page() puts the later half of its ads.
        if (site.layout == Layout::SplitTable)
            site.pages.append(home + QStringLiteral("list_2.html"));
        siteList.append(site);
        ++n;
    }
    for (const AdRecord &ad : ads)
        adsBySite[ad.site].append(ad);
}

QList<AdRecord> DemoPublishing::adsOf(const QString &siteName) const
{
    return sortedAdsOf(siteName);
}

QList<AdRecord> DemoPublishing::sortedAdsOf(const QString &siteName) const
{
    QList<AdRecord> ads = adsBySite.value(siteName);
    // Slots compare as text, so "09:00" sorts before "20:00". stable_sort keeps the filing order
    // of ads with the same day and slot.
    std::stable_sort(ads.begin(), ads.end(), [](const AdRecord &a, const AdRecord &b) {
        return std::tie(a.openDay, a.openSlot) < std::tie(b.openDay, b.openSlot);
    });
    return ads;
}

const DemoPublishing::Site *DemoPublishing::siteOfHost(const QString &host) const
{
    for (const Site &site : siteList) {
        // Case is ignored, so a host in any letter case finds its site.
        if (site.record.domain.compare(host, Qt::CaseInsensitive) == 0)
            return &site;
    }
    return nullptr;
}

QString DemoPublishing::trackingLink(const Site &site, int gameNumber)
{
    return QStringLiteral("http://%1/go/%2.html").arg(site.record.domain).arg(gameNumber);
}

QString DemoPublishing::renderRows(const Site &site, const QList<AdRecord> &ads, const QDate &today) const
{
    QString out;
    for (const AdRecord &ad : ads) {
        const QString name = escaped(ad.adName);
        const QString ip = escaped(ad.ip);
        const QString time = escaped(writtenOpenTime(site.layout, ad, today));
        const QString info = escaped(ad.otherInfo);
        switch (site.layout) {
        case Layout::GbkTable:
            // Cells and rows left open, as such pages have them.
            out += QStringLiteral("<tr><td><a href=\"%1/\" target=\"_blank\">%2</a><td>%3<td>%4<td>%5\n")
                       .arg(escaped(ad.gameWeb), name, ip, time, info);
            break;
        case Layout::Utf8Divs:
            out += QStringLiteral("<div class=\"item\"><span class=\"name\"><a href=\"%1\">%2</a></span>"
                                  "<span class=\"ip\">%3</span><span class=\"time\">%4</span>"
                                  "<span class=\"info\">%5</span></div>\n")
                       .arg(escaped(ad.gameWeb), name, ip, time, info);
            break;
        case Layout::SplitTable:
            out +=
                QStringLiteral("<tr><td><a href=\"%1\">%2</a></td><td>%3</td><td>%4</td><td>%5</td></tr>\n")
                    .arg(escaped(ad.gameWeb), name, ip, time, info);
            break;
        case Layout::TrackingLinks: {
            // The number is the game's index in DemoData's gameWebs; an address not in that list
            // (-1) is linked directly instead.
            const int number = int(data.gameWebs().indexOf(ad.gameWeb));
            const QString link =
                number >= 0 ? QStringLiteral("/go/%1.html").arg(number) : escaped(ad.gameWeb);
            out += QStringLiteral(
                       "<li><a href=\"%1\">%2</a> <span>%3</span> <span>%4</span> <span>%5</span></li>\n")
                       .arg(link, name, ip, time, info);
            break;
        }
        }
    }
    return out;
}

std::optional<DemoPublishing::Page> DemoPublishing::gamePage(const QUrl &address) const
{
    // Where a tracking link leads must answer, or following it ends in a
    // failure rather than at the game.
    const QString home = QStringLiteral("http://%1").arg(address.host());
    if (!data.gameWebs().contains(home) ||
        (address.path() != QLatin1String("/") && !address.path().isEmpty()))
        return std::nullopt;
    Page page;
    page.contentType = "text/html; charset=utf-8";
    page.body = QStringLiteral("<html><head><title>%1</title></head><body><h1>%1</h1></body></html>\n")
                    .arg(home.toHtmlEscaped())
                    .toUtf8();
    return page;
}

std::optional<DemoPublishing::Page> DemoPublishing::page(const QUrl &address, const QDate &today) const
{
    const Site *site = siteOfHost(address.host());
    if (!site)
        return gamePage(address);
    const QString path = address.path().isEmpty() ? QStringLiteral("/") : address.path();
    const QString name = site->record.name;
    Page page;
    switch (site->layout) {
    case Layout::GbkTable: {
        if (path != QLatin1String("/"))
            return std::nullopt;
        const QString html =
            head(name,
                 QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">")) +
            QStringLiteral("<table id=\"kf\" border=\"1\">\n<tr><th>服务器名</th><th>IP</th><th>开区时间</th>"
                           "<th>特色</th></tr>\n") +
            renderRows(*site, sortedAdsOf(name), today) + QStringLiteral("</table>\n</body></html>\n");
        page.contentType = "text/html";
        // The body is encoded by WebText::toAnsi while the charset is named only in the meta tag;
        // Content-Type carries none.
        page.body = WebText::toAnsi(html);
        return page;
    }
    case Layout::Utf8Divs: {
        if (path != QLatin1String("/"))
            return std::nullopt;
        const QString html = head(name, QString()) + QStringLiteral("<div class=\"list\">\n") +
                             renderRows(*site, sortedAdsOf(name), today) +
                             QStringLiteral("</div>\n</body></html>\n");
        page.contentType = "text/html; charset=utf-8";
        page.body = html.toUtf8();
        return page;
    }
    case Layout::SplitTable: {
        const QList<AdRecord> ads = sortedAdsOf(name);
        // Half rounds up: 7 ads put 4 on the home page and 3 on list_2.html, and 0 ads give two
        // empty lists.
        const qsizetype half = (ads.size() + 1) / 2;
        QList<AdRecord> shown;
        if (path == QLatin1String("/"))
            shown = ads.first(half);
        else if (path == QLatin1String("/list_2.html"))
            shown = ads.sliced(half);
        else
            return std::nullopt;
        // A layout table around the list, and a stray </html> before the end.
        const QString html =
            head(name, QStringLiteral("<meta charset=\"utf-8\">")) +
            QStringLiteral("<table class=\"frame\"><tr><td>\n<table class=\"kaifu\">\n<tbody>\n"
                           "<tr><th>名称</th><th>IP</th><th>时间</th><th>介绍</th></tr>\n") +
            renderRows(*site, shown, today) +
            QStringLiteral(
                "</tbody></table>\n</td></tr></table>\n</html>\n<p><a href=\"/list_2.html\">下一页</a></p>"
                "</body></html>\n");
        page.contentType = "text/html";
        page.body = html.toUtf8();
        return page;
    }
    case Layout::TrackingLinks: {
        if (path.startsWith(QLatin1String("/go/")) && path.endsWith(QLatin1String(".html"))) {
            bool ok = false;
            // In "/go/12.html" four characters precede the number and five follow it, so mid(4,
            // size - 9) yields "12". Text that is no number, or an index outside gameWebs, answers
            // none.
            const int number = path.mid(4, path.size() - 9).toInt(&ok);
            if (!ok || number < 0 || number >= data.gameWebs().size())
                return std::nullopt;
            page.status = 302;
            page.contentType = "text/html";
            // The target is the game address plus '/', which gamePage() answers, so following the
            // link ends at a page.
            page.location = data.gameWebs().at(number).toUtf8() + '/';
            return page;
        }
        if (path != QLatin1String("/"))
            return std::nullopt;
        const QString html = head(name, QString()) + QStringLiteral("<ul id=\"list\">\n") +
                             renderRows(*site, sortedAdsOf(name), today) +
                             QStringLiteral("</ul>\n</body></html>\n");
        page.contentType = "text/html; charset=GBK";
        page.body = WebText::toAnsi(html);
        return page;
    }
    }
    return std::nullopt;
}

QStringList DemoPublishing::tick(const QDate &today)
{
    // With nothing watched, nothing changes and turn does not advance.
    if (watchedList.isEmpty())
        return {};
    data.setToday(today);
    QStringList changed;
    // Turns 2, 5, 8 and so on change two addresses when more than one is watched. With three
    // watched, turn 2 changes watchedList[2] and then watchedList[0].
    const int count = (turn % 3 == 2 && watchedList.size() > 1) ? 2 : 1;
    for (int i = 0; i < count; ++i) {
        const QString gameWeb = watchedList[(turn + i) % watchedList.size()];
        QList<AdRecord> current;
        // The address's ads are collected from every site and removed there, so changed() sees its
        // whole current set across all sites.
        for (auto it = adsBySite.begin(); it != adsBySite.end(); ++it) {
            for (const AdRecord &ad : std::as_const(it.value()))
                if (ad.gameWeb == gameWeb)
                    current.append(ad);
            it.value().removeIf([&](const AdRecord &ad) { return ad.gameWeb == gameWeb; });
        }
        for (const AdRecord &ad : data.changed(gameWeb, current))
            adsBySite[ad.site].append(ad);
        changed.append(gameWeb);
    }
    // turn advances by one per call, whether one or two addresses changed.
    ++turn;
    return changed;
}
