/*
 * Tests `ShowAdsDlg` against an `AccountData` whose `adStore` is keyed by game address, then site,
 * then open time, and holds lists of ads. The fixture fills this store and a site catalogue.
 * `open` creates and shows a window for one address. The window copies the matching ads into
 * `rows` when it opens. The tests check the row order, the six headers and their font-scaled
 * widths, and what a double-click opens through the fake shell. They also check that an unknown
 * address adds nothing to the store, that later store changes stay hidden until the next open, and
 * the three ways to close the window.
 */
#include "app/ShowAdsDlg.h"

#include "account/AccountState.h"
#include "platform/DialogUnits.h"
#include "tests/support/ListOpenChecks.h"
#include "tests/support/RecordingServices.h"

#include <QHeaderView>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The game address that most of the store is filed under, and that most tests open.
const QString kWatched = QStringLiteral("http://www.a-game.com");

// Builds one ad with a fixed IP and extra info. The game address defaults to a page under
// `kWatched` unless a test passes another.
OneAdData ad(const QString &site, const QString &name, const QString &openTime,
             const QString &game = QStringLiteral("http://www.a-game.com/x"))
{
    OneAdData data;
    data.strGameWeb = game;
    data.strAdvertisingWeb = site;
    data.strAdName = name;
    data.strIp = QStringLiteral("10.0.0.1");
    data.strOpenTime = openTime;
    data.strOtherInfo = QStringLiteral("首区");
    return data;
}

class ShowAdsDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Inserted 站B first: the window still follows the store's order.
        account.adStore[kWatched][QStringLiteral("站B")][QStringLiteral("10:00")] = {
            ad(QStringLiteral("站B"), QStringLiteral("b1"), QStringLiteral("10:00"))};
        // The empty game address on a3 makes the double-click on its game column open nothing.
        account.adStore[kWatched][QStringLiteral("站A")][QStringLiteral("19:00")] = {
            ad(QStringLiteral("站A"), QStringLiteral("a3"), QStringLiteral("19:00"), QString())};
        // Two ads under one time must keep their list order, a1 before a2.
        account.adStore[kWatched][QStringLiteral("站A")][QStringLiteral("09:00")] = {
            ad(QStringLiteral("站A"), QStringLiteral("a1"), QStringLiteral("09:00")),
            ad(QStringLiteral("站A"), QStringLiteral("a2"), QStringLiteral("09:00"))};
        // Filed under another game address, so it must never appear in the `kWatched` window.
        account.adStore[QStringLiteral("http://other.com")][QStringLiteral("站A")][QStringLiteral("09:00")] =
            {ad(QStringLiteral("站A"), QStringLiteral("other"), QStringLiteral("09:00"))};

        // Only 站A is in the catalogue, and its two addresses are joined by ';'. A double-click on
        // a 站B row therefore finds no site to open.
        AdvertisingWebData site;
        site.strWebMain = QStringLiteral("站A");
        site.strWebUrls = QStringLiteral("http://u1.example;http://u2.example");
        account.sites.push_back(site);
    }

    // Services are set before `Create`, so shell opens go to `fakes.shell`. The caller owns the
    // shown window.
    std::unique_ptr<ShowAdsDlg> open(const QString &url)
    {
        auto window = std::make_unique<ShowAdsDlg>(account, url);
        window->setServices(fakes.services());
        EXPECT_TRUE(window->Create());
        window->show();
        return window;
    }

    // Reads the ad names from the window's copied `rows`, in display order.
    static QStringList names(const ShowAdsDlg &window)
    {
        QStringList out;
        for (const OneAdData &row : window.rows)
            out.append(row.strAdName);
        return out;
    }

    AccountData account;
    platform::RecordingServices fakes;
};

TEST_F(ShowAdsDlgTest, ListsTheAddressAdsInStoreOrderUnderSixColumns)
{
    auto window = open(kWatched);
    EXPECT_EQ(window->item(ShowAdsDlg::AdList), &window->list);
    // Rows follow the store's key order: 09:00 before 19:00, and 站A ahead of 站B although 站B was
    // inserted first.
    EXPECT_EQ(names(*window), (QStringList{"a1", "a2", "a3", "b1"}));
    EXPECT_EQ(window->list.state().rowCount, 4);

    const QStringList titles = {"发布站网址", "游戏网址", "服务器名", "服务器IP", "开机时间", "其它信息"};
    // Base widths, compared after `scaledToFont` has scaled them to the list's font.
    const int widths[] = {150, 220, 120, 120, 95, 450};
    ASSERT_EQ(window->list.state().columnCount, 6);
    for (int column = 0; column < 6; ++column) {
        EXPECT_EQ(window->list.itemModel()->headerData(column, Qt::Horizontal).toString(), titles[column]);
        EXPECT_EQ(window->list.header()->sectionSize(column),
                  platform::scaledToFont(widths[column], window->list.font()))
            << column;
    }
    // Row 0 is a1, read column by column from the adapter that feeds the list.
    const QStringList expectedCells = {"站A", "http://www.a-game.com/x", "a1", "10.0.0.1", "09:00", "首区"};
    for (int column = 0; column < 6; ++column)
        EXPECT_EQ(window->adapter.GetText(0, column), expectedCells[column]);
}

TEST_F(ShowAdsDlgTest, AnUnknownAddressListsNothingAndAddsNothingToTheStore)
{
    auto window = open(QStringLiteral("http://nothing.com"));
    EXPECT_TRUE(window->rows.empty());
    EXPECT_EQ(window->list.state().rowCount, 0);
    // A count of 0 shows that opening an unknown address did not create an entry for it.
    EXPECT_EQ(account.adStore.count(QStringLiteral("http://nothing.com")), 0u);
}

TEST_F(ShowAdsDlgTest, DoubleClickOpensTheGameAddressOrThePublishingSite)
{
    auto window = open(kWatched);
    // Each case names a `{row, column}` double-click and the URL expected to open, or `nullptr`
    // when nothing should open. Row 3 is b1, whose site is not in the catalogue.
    ListOpenChecks::expectOpens(
        window->list, fakes.shell,
        {
            {"GameColumn", {0, 1}, "http://www.a-game.com/x"},
            // The site's addresses go out as one text "u1;u2": the safe open takes the first.
            {"IpColumnOpensTheSite", {0, 3}, "http://u1.example"},
            {"SiteColumn", {1, 0}, "http://u1.example"},
            {"EmptyGameAddress", {2, 1}, nullptr},
            {"SiteNotInTheCatalogue", {3, 4}, nullptr},
        });
}

TEST_F(ShowAdsDlgTest, ShowsASnapshotUntilOpenedAgain)
{
    auto first = open(kWatched);
    // Added after the first window opened; that window's rows do not change.
    account.adStore[kWatched][QStringLiteral("站C")][QStringLiteral("20:00")] = {
        ad(QStringLiteral("站C"), QStringLiteral("c1"), QStringLiteral("20:00"))};
    EXPECT_EQ(names(*first), (QStringList{"a1", "a2", "a3", "b1"}));
    EXPECT_EQ(first->list.state().rowCount, 4);
    // A new window opened on the same address copies the store again and includes c1.
    EXPECT_EQ(names(*open(kWatched)), (QStringList{"a1", "a2", "a3", "b1", "c1"}));
}

TEST_F(ShowAdsDlgTest, EnterEscapeAndTheCloseBoxEndIt)
{
    // Escape is sent to the list rather than the window, to check that it still reaches the
    // dialog.
    const std::pair<const char *, std::function<void(ShowAdsDlg &)>> endings[] = {
        {"Enter", [](ShowAdsDlg &w) { QTest::keyClick(&w, Qt::Key_Return); }},
        {"Escape", [](ShowAdsDlg &w) { QTest::keyClick(&w.list, Qt::Key_Escape); }},
        {"CloseBox", [](ShowAdsDlg &w) { w.close(); }},
    };
    for (const auto &[name, end] : endings) {
        SCOPED_TRACE(name);
        auto window = open(kWatched);
        end(*window);
        EXPECT_FALSE(window->isVisible());
        // Each way of closing ends the dialog with a nonzero result.
        EXPECT_NE(window->result(), 0);
    }
}

} // namespace
