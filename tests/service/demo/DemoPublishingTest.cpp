/*
 * Checks that DemoPublishing, built from a DemoData set, serves pages for each site layout that
 * list that site's ads. It also checks that a split table divides its ads over two pages, that
 * tracking links answer with redirects, and that a tick changes only the ads of a watched game
 * address. Each test builds its own Published fixture, so no state passes from one test to the
 * next. The fixture's text helper turns a page's bytes into text.
 */
#include "service/demo/DemoPublishing.h"

#include "service/demo/DemoData.h"
#include "webproto/WebText.h"

#include <QSet>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// One fixed date goes to every page and tick call, so the results never depend on the real clock.
const QDate kToday(2026, 12, 11);

struct Published {
    // Members initialise in declaration order, and sites reads both data and watched, so these
    // three lines must stay in this order.
    DemoData data{5, kToday, 40};
    // Game addresses 0 and 7 are watched; the tick test expects only the first of them to change.
    QStringList watched = {data.gameWebs().at(0), data.gameWebs().at(7)};
    DemoPublishing sites{data, data.ads(6), watched};

    // Returns the first site with the given layout; the throw makes the test fail when no site has
    // that layout.
    const DemoPublishing::Site &siteOf(DemoPublishing::Layout layout) const
    {
        for (const DemoPublishing::Site &site : sites.sites())
            if (site.layout == layout)
                return site;
        throw std::logic_error("no site of that layout");
    }
    QString text(const QString &address) const
    {
        const auto page = sites.page(QUrl(address), kToday);
        // An address the publisher does not serve gives an empty string, so contains() checks on
        // it simply fail.
        if (!page)
            return {};
        // Decodes as UTF-8 when the header or a quoted meta charset says utf-8; any other page,
        // such as the GBK table with an unquoted charset, goes through WebText::fromAnsi.
        return page->contentType.contains("utf-8") || page->body.contains("charset=\"utf-8\"")
                   ? QString::fromUtf8(page->body)
                   : WebText::fromAnsi(page->body);
    }
};

TEST(DemoPublishingTest, EveryLayoutListsEachOfItsAdsOnceOverItsPages)
{
    Published p;
    for (const DemoPublishing::Site &site : p.sites.sites()) {
        // Text from all of a site's pages is joined, so an ad counts as listed whichever page
        // carries it.
        QString all;
        for (const QString &address : site.pages)
            all += p.text(address);
        const QList<AdRecord> ads = p.sites.adsOf(site.record.name);
        // Guards against a site with no ads, where the loop below would pass without checking
        // anything.
        ASSERT_FALSE(ads.isEmpty()) << site.record.name.toStdString();
        for (const AdRecord &ad : ads)
            EXPECT_TRUE(all.contains(ad.adName.toHtmlEscaped()))
                << site.record.name.toStdString() << " lacks " << ad.adName.toStdString();
    }
    // The GBK table names its code page in <meta> alone.
    const auto gbk = p.sites.page(QUrl(p.siteOf(DemoPublishing::Layout::GbkTable).pages.first()), kToday);
    ASSERT_TRUE(gbk);
    // The header carries no charset, so the code page is named only in the body.
    EXPECT_EQ(gbk->contentType, QByteArray("text/html"));
    EXPECT_TRUE(gbk->body.contains("charset=gb2312"));
}

TEST(DemoPublishingTest, SplitTableHalvesItsAdsOverTwoPages)
{
    Published p;
    const DemoPublishing::Site &site = p.siteOf(DemoPublishing::Layout::SplitTable);
    ASSERT_EQ(site.pages.size(), 2);
    const QString first = p.text(site.pages[0]);
    const QString second = p.text(site.pages[1]);
    const QList<AdRecord> ads = p.sites.adsOf(site.record.name);
    // Each ad row starts with this markup, so counting it counts the ads on a page.
    const auto rows = [](const QString &page) { return page.count(QStringLiteral("<tr><td><a ")); };
    // With 5 ads the first page holds (5 + 1) / 2 = 3 and the second 2; an odd ad goes to the
    // first page.
    EXPECT_EQ(rows(first), (ads.size() + 1) / 2);
    EXPECT_EQ(rows(first) + rows(second), ads.size());
    // In opening order: the last ad on the first page, the first on the second.
    const auto cell = [](const AdRecord &ad) {
        // The surrounding > and < make the match a whole cell, not part of a longer ad name.
        return QStringLiteral(">%1<").arg(ad.adName.toHtmlEscaped());
    };
    // With 5 ads, index 2 must be on the first page and index 3 on the second.
    EXPECT_TRUE(first.contains(cell(ads[(ads.size() + 1) / 2 - 1])));
    EXPECT_TRUE(second.contains(cell(ads[(ads.size() + 1) / 2])));
}

TEST(DemoPublishingTest, TrackingLinksRedirectToTheGamesPageAndUnknownAddressesAreNoPage)
{
    Published p;
    const DemoPublishing::Site &site = p.siteOf(DemoPublishing::Layout::TrackingLinks);
    const auto redirect = p.sites.page(QUrl(DemoPublishing::trackingLink(site, 3)), kToday);
    ASSERT_TRUE(redirect);
    EXPECT_EQ(redirect->status, 302);
    // The redirect leads to game address 3 with a trailing slash added.
    EXPECT_EQ(redirect->location, p.data.gameWebs().at(3).toUtf8() + '/');
    // Where it leads answers: the game's own page.
    const auto game = p.sites.page(QUrl(QString::fromUtf8(redirect->location)), kToday);
    ASSERT_TRUE(game);
    EXPECT_EQ(game->status, 200);

    // Three addresses that give no page: an index far past the games, a page the site lacks, and a
    // host the publisher does not hold.
    for (const QString &address :
         {DemoPublishing::trackingLink(site, 100000), site.pages.first() + QStringLiteral("nothing.html"),
          QStringLiteral("http://www.elsewhere.example/")})
        EXPECT_FALSE(p.sites.page(QUrl(address), kToday)) << address.toStdString();
}

TEST(DemoPublishingTest, ATickChangesTheAdsOfAWatchedAddressAlone)
{
    Published p;
    // Every published ad as one line, site by site.
    const auto snapshot = [&] {
        QList<QStringList> lines;
        for (const DemoPublishing::Site &site : p.sites.sites())
            for (const AdRecord &ad : p.sites.adsOf(site.record.name))
                lines.append({ad.gameWeb, ad.site, ad.adName, ad.openTime(), ad.otherInfo});
        return lines;
    };
    const auto othersOf = [](const QList<QStringList> &lines, const QString &gameWeb) {
        QList<QStringList> out;
        for (const QStringList &line : lines)
            if (line.first() != gameWeb)
                out.append(line);
        return out;
    };
    const auto before = snapshot();
    // tick reports the game addresses whose ads changed, and exactly the first watched one is
    // expected.
    const QStringList changed = p.sites.tick(kToday);
    ASSERT_EQ(changed, QStringList{p.watched[0]});
    const auto after = snapshot();
    // Removing that address's lines must leave everything else equal; the next check makes sure
    // something did change.
    EXPECT_EQ(othersOf(before, changed[0]), othersOf(after, changed[0]));
    EXPECT_NE(before, after);
}

} // namespace
