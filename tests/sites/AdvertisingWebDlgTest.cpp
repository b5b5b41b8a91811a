/*
 * Tests the site-information window, each over a fixture account of three sites, a message
 * dispatcher and a send callback that records message types. Opening the window sends one request
 * and registers a handler for the acknowledgement. Delivering an empty acknowledgement makes the
 * window rebuild its rows from account.sites, so tests edit that list first and then deliver. The
 * tests cover the column layout, header sorting, opening a row's address on double-click, and
 * which window holds the subscription as windows close or are destroyed.
 */
#include "sites/AdvertisingWebDlg.h"

#include "account/AccountState.h"
#include "net/MsgDispatcher.h"
#include "platform/DialogUnits.h"
#include "tests/support/ListOpenChecks.h"
#include "tests/support/RecordingServices.h"

#include <QHeaderView>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Fills the four shown members and derives the domain by appending ".com" to the name, so "无址站"
// gets "无址站.com".
AdvertisingWebData site(const QString &name, const QString &urls, const QString &updated,
                        const QString &count)
{
    AdvertisingWebData data;
    data.strWebMain = name;
    data.strWebUrls = urls;
    data.strUpdateTime = updated;
    data.strAdCount = count;
    data.strDomain = name + QStringLiteral(".com");
    return data;
}

class AdvertisingWebDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The three sites cover one address, two addresses joined by ';' and an empty address.
        // Their times and counts make each sorted order differ from this input order.
        account.sites = {
            site(QStringLiteral("找服网"), QStringLiteral("http://www.zhaofu.com"),
                 QStringLiteral("2018-03-26 09:05:00"), QStringLiteral("9")),
            site(QStringLiteral("新开发布站"), QStringLiteral("http://a.example;http://b.example"),
                 QStringLiteral("2018-03-26 10:30:05"), QStringLiteral("120")),
            site(QStringLiteral("无址站"), QString(), QStringLiteral("2018-03-25 23:59:59"),
                 QStringLiteral("35")),
        };
    }

    std::unique_ptr<AdvertisingWebDlg> open()
    {
        // The callback keeps only the message type, so `sent` lists every request the window
        // sends, in order.
        auto window = std::make_unique<AdvertisingWebDlg>(
            account, dispatcher, [this](MsgHeader &msg) { sent.push_back(msg.type); });
        // The recording fakes are installed before Create and show, so shell opens made through
        // the services from then on land in fakes.shell.
        window->setServices(fakes.services());
        EXPECT_TRUE(window->Create());
        window->show();
        return window;
    }

    // Reads through the adapter row by row, so the result follows the displayed order after any
    // sort, not account order.
    static QStringList column(const AdvertisingWebDlg &window, int column)
    {
        QStringList out;
        for (int row = 0; row < window.adapter.GetCount(); ++row)
            out.append(window.adapter.GetText(row, column));
        return out;
    }

    // The acknowledgement carries no data and the first argument is null. The tests rely on the
    // handler rereading account.sites, not the message.
    void deliverAck()
    {
        MsgGetAdvertisingWebInfoAck ack;
        dispatcher.dispatch(nullptr, &ack);
    }

    MsgDispatcher dispatcher;
    AccountData account;
    platform::RecordingServices fakes;
    std::vector<int> sent;
};

TEST_F(AdvertisingWebDlgTest, ShowsTheCatalogueUnderFourColumnsAndAsksForAFreshOne)
{
    auto window = open();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("发布站信息"));
    EXPECT_EQ(window->item(AdvertisingWebDlg::SiteList), &window->list);
    EXPECT_EQ(sent, std::vector<int>{kMsgGetAdvertisingWebInfoReq});
    EXPECT_TRUE(dispatcher.hasHandler(kMsgGetAdvertisingWebInfoAck));

    const QStringList titles = {"站点名称", "发布站地址", "数据采集完成时间", "广告条数"};
    const int widths[] = {200, 300, 130, 60};
    ASSERT_EQ(window->list.state().columnCount, 4);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(window->list.itemModel()->headerData(c, Qt::Horizontal).toString(), titles[c]);
        // Widths are given in dialog units and scaled to the list font, so the check holds
        // whatever font the machine uses.
        EXPECT_EQ(window->list.header()->sectionSize(c),
                  platform::scaledToFont(widths[c], window->list.font()))
            << c;
    }
    // Catalogue order, each column its own member.
    EXPECT_EQ(window->list.state().rowCount, 3);
    EXPECT_EQ(column(*window, AdvertisingWebDlg::NameColumn),
              (QStringList{"找服网", "新开发布站", "无址站"}));
    // Row 1 is read cell by cell to show each column takes its own member, with the two addresses
    // kept as one unsplit text.
    const QStringList second = {"新开发布站", "http://a.example;http://b.example", "2018-03-26 10:30:05",
                                "120"};
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(window->list.itemModel()->data(window->list.itemModel()->index(1, c)).toString(), second[c])
            << c;
}

TEST_F(AdvertisingWebDlgTest, HeaderClicksSortTheCopyNotTheAccountCatalogue)
{
    auto window = open();
    struct SortCase {
        const char *name;
        int column;
        QStringList names;
    };
    // Both cases expect descending text order from the first click on a column that has not been
    // sorted before.
    const SortCase cases[] = {
        // Zero-padded times: text order is time order, newest first.
        {"NewestCollectionFirst", AdvertisingWebDlg::UpdateTimeColumn, {"新开发布站", "找服网", "无址站"}},
        // Counts are compared as texts: "9" > "35" > "120".
        {"CountsAsTexts", AdvertisingWebDlg::AdCountColumn, {"找服网", "无址站", "新开发布站"}},
    };
    for (const SortCase &c : cases) {
        SCOPED_TRACE(c.name);
        window->list.OnColumnClick(c.column);
        EXPECT_EQ(column(*window, AdvertisingWebDlg::NameColumn), c.names);
    }
    // The account's catalogue keeps its order, so sorting works on the adapter's copy only.
    EXPECT_EQ(account.sites[0].strWebMain, QStringLiteral("找服网"));
    EXPECT_EQ(account.sites[1].strWebMain, QStringLiteral("新开发布站"));
}

TEST_F(AdvertisingWebDlgTest, DoubleClickOnAnyCellOpensTheRowAddresses)
{
    auto window = open();
    ListOpenChecks::expectOpens(window->list, fakes.shell,
                                {
                                    {"NameColumn", {0, 0}, "http://www.zhaofu.com"},
                                    {"CountColumn", {0, 3}, "http://www.zhaofu.com"},
                                    // "a;b" goes out as one text; the safe open takes its first address.
                                    {"SeveralAddresses", {1, 2}, "http://a.example"},
                                    {"NoAddress", {2, 1}, nullptr},
                                });
    // A row past the end opens nothing.
    fakes.shell.opened.clear();
    // Row 3 is one past the last of the three rows.
    window->OpenSiteRow(window->list, Cell{3, 0});
    EXPECT_TRUE(fakes.shell.opened.empty());
}

TEST_F(AdvertisingWebDlgTest, AnEmptyCatalogueShowsNoRowsUntilTheAnswerArrives)
{
    const std::vector<AdvertisingWebData> fresh = account.sites;
    account.sites.clear();
    auto window = open();
    // With an empty catalogue the list still opens, with zero rows.
    EXPECT_EQ(window->list.state().rowCount, 0);

    account.sites = fresh;
    // Restoring account.sites alone does not refresh the list; the window copies the catalogue
    // only when it builds or rebuilds.
    EXPECT_EQ(window->list.state().rowCount, 0) << "the catalogue is shown again only on the answer";
    deliverAck();
    EXPECT_EQ(window->list.state().rowCount, 3);
    EXPECT_EQ(column(*window, AdvertisingWebDlg::NameColumn),
              (QStringList{"找服网", "新开发布站", "无址站"}));
}

TEST_F(AdvertisingWebDlgTest, TheAnswerShowsTheNewCatalogueUnsortedAndWithoutSelection)
{
    auto window = open();
    window->list.OnColumnClick(AdvertisingWebDlg::AdCountColumn);
    // A press followed by a release selects the cell as a mouse would.
    window->list.pressCell(Cell{0, 0}, false);
    window->list.release(Cell{0, 0});
    ASSERT_TRUE(window->list.isCellSelected(Cell{0, 0}));

    account.sites.erase(account.sites.begin()); // the catalogue shrank
    // The acknowledgement resets the view: the sort column goes back to -1, the selection is
    // cleared, and rows follow account order.
    deliverAck();
    EXPECT_EQ(window->list.state().rowCount, 2);
    EXPECT_EQ(window->list.state().sortColumn, -1);
    EXPECT_FALSE(window->list.isCellSelected(Cell{0, 0}));
    EXPECT_EQ(column(*window, AdvertisingWebDlg::NameColumn), (QStringList{"新开发布站", "无址站"}));
}

TEST_F(AdvertisingWebDlgTest, ClosingUnsubscribesSoALateAnswerChangesNothing)
{
    // Each ending hides the window in its own way: Return sent to the window, Escape sent to the
    // list, or close().
    const std::pair<const char *, std::function<void(AdvertisingWebDlg &)>> endings[] = {
        {"Enter", [](AdvertisingWebDlg &w) { QTest::keyClick(&w, Qt::Key_Return); }},
        {"Escape", [](AdvertisingWebDlg &w) { QTest::keyClick(&w.list, Qt::Key_Escape); }},
        {"CloseBox", [](AdvertisingWebDlg &w) { w.close(); }},
    };
    for (const auto &[name, end] : endings) {
        SCOPED_TRACE(name);
        auto window = open();
        ASSERT_TRUE(dispatcher.hasHandler(kMsgGetAdvertisingWebInfoAck));
        end(*window);
        EXPECT_FALSE(window->isVisible());
        EXPECT_FALSE(dispatcher.hasHandler(kMsgGetAdvertisingWebInfoAck));

        account.sites.pop_back();
        deliverAck();
        // One site was removed but the closed window keeps its old count, size() + 1, because the
        // acknowledgement no longer reaches it.
        EXPECT_EQ(window->list.state().rowCount, int(account.sites.size()) + 1);
        // SetUp restores the three sites for the next ending. The window is destroyed when the
        // loop iteration ends.
        SetUp();
    }
}

TEST_F(AdvertisingWebDlgTest, TheNewestWindowTakesTheAnswersAndGivesThemBackWhenItCloses)
{
    auto first = open();
    auto second = open();
    account.sites.pop_back();
    deliverAck();
    EXPECT_EQ(second->list.state().rowCount, 2);
    // Only the newest window is subscribed. The first still shows three rows while the second
    // drops to two.
    EXPECT_EQ(first->list.state().rowCount, 3) << "covered by the newer window";

    second->close();
    account.sites.pop_back();
    deliverAck();
    // The catalogue went from 2 to 1 site. The first window shows 1 once the second has closed.
    EXPECT_EQ(first->list.state().rowCount, 1) << "the answers came back to it";
    EXPECT_EQ(second->list.state().rowCount, 2);

    // Closed out of order: the newer one stays the subscriber.
    auto third = open();
    first->close();
    EXPECT_TRUE(dispatcher.hasHandler(kMsgGetAdvertisingWebInfoAck));
    account.sites.pop_back();
    deliverAck();
    // The third window opened over 1 site and now shows 0. The closed first window keeps its 1.
    EXPECT_EQ(third->list.state().rowCount, 0);
    EXPECT_EQ(first->list.state().rowCount, 1);
}

TEST_F(AdvertisingWebDlgTest, ADestroyedWindowIsNoLongerTheSubscriber)
{
    // The window is destroyed without close(), so unsubscribing has to happen on destruction.
    open().reset();
    EXPECT_FALSE(dispatcher.hasHandler(kMsgGetAdvertisingWebInfoAck));
    // The acknowledgement is still delivered, to check that nothing is left holding the freed
    // window.
    deliverAck(); // must not reach the destroyed window
}

} // namespace
