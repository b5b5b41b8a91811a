/*
 * Runs the real search windows against a LocalService filled with demo data for today. The fixture
 * starts the service, logs a DataClient in, and has each window's requests both recorded and sent
 * over that client. Answers are taken back by type and handed to the same dispatcher the offline
 * tests use, so replies reach the windows by the usual path. Expected totals come from asking the
 * service's adReader the same question directly, so the checks hold for whatever the demo data
 * contains.
 */
#include "search/SearchKeys.h"
#include "search/windows/QueryAdsDlg.h"
#include "search/windows/QueryHisDlg.h"
#include "search/windows/QueryJumpDlg.h"
#include "service/demo/DemoData.h"
#include "service/search/AdKey.h"
#include "service/search/AdReader.h"
#include "service/store/AdWriter.h"
#include "tests/search/windows/SearchWindowFixture.h"
#include "tests/support/ServiceTestSupport.h"
#include "tests/support/StoreResults.h"

namespace {

using namespace std::chrono_literals;

using namespace ServiceTest;

// The windows against the reference service with its demo data, through the
// client's own connection worker on loopback.
class SearchServiceTest : public SearchWindowFixture {
protected:
    void SetUp() override
    {
        SearchWindowFixture::SetUp();
        ASSERT_TRUE(service.start());
        // The data must be written before the client connects, so the first search already sees
        // it.
        ASSERT_TRUE(DemoData(7, QDate::currentDate()).fill(service->accounts(), service->adWriter()));
        client = std::make_unique<DataClient>(service->dataPort());
        ASSERT_TRUE(client->logIn(DemoData::kUser, DemoData::kPassword));
    }

    void TearDown() override
    {
        // The client is released before the base teardown runs.
        client.reset();
        SearchWindowFixture::TearDown();
    }

    // Requests go to the service instead of the record.
    SearchContext liveContext()
    {
        SearchContext c = context();
        // Each request is still recorded, so sent works as in the offline tests, and then goes out
        // over the live connection.
        c.send = [this](MsgHeader &msg) {
            record(msg);
            client->send(msg);
        };
        return c;
    }

    template <class Window> std::unique_ptr<Window> openLive(const QString &preset = QString())
    {
        auto window = std::make_unique<Window>(liveContext());
        window->setServices(fakes.services());
        window->presetKey = preset;
        EXPECT_TRUE(window->Create());
        // Only the ad window is activated after Create; the other two are used as Create leaves
        // them.
        if constexpr (std::is_same_v<Window, QueryAdsDlg>)
            window->Activate(nullptr, true);
        return window;
    }

    // Waits for the next answer of the type and hands it to its subscriber.
    bool answer(int type)
    {
        // Waits up to ten seconds for an answer of that type. A timeout returns false, and callers
        // turn that into an ASSERT failure.
        std::unique_ptr<MsgHeader> msg = client->take(type, 10000ms);
        if (!msg)
            return false;
        // Dispatches with the client's session so the subscribed window handles it like a network
        // answer.
        dispatcher.dispatch(&client->session(), msg.get());
        return true;
    }

    // Presses "更多数据" until nothing more goes out; the rows loaded.
    template <class Window> void pageToTheEnd(Window &window, int answerType)
    {
        // Each round presses More and, if a request went out, waits for its answer before pressing
        // again, which keeps the loaded row count current. The 500-round guard turns a pager that
        // never stops into a failure instead of a hang.
        for (int guard = 0; guard < 500; ++guard) {
            const size_t before = sent.size();
            window.sendCommand(SearchWindow::MoreButton);
            if (sent.size() == before)
                return;
            ASSERT_TRUE(answer(answerType));
        }
        FAIL() << "paging never ended";
    }

    LocalService service;
    std::unique_ptr<DataClient> client;
};

TEST_F(SearchServiceTest, AdSearchPagesThroughEveryMatchOfAKeyWithADay)
{
    auto window = openLive<QueryAdsDlg>();
    type(*window, QStringLiteral("1.76"));
    // MM/dd matches the format of the date choices, so the key gets today's date appended.
    const QString day = QDate::currentDate().toString(QStringLiteral("MM/dd"));
    window->control<QComboBox>(QueryAdsDlg::DateBox)->setEditText(day);
    window->sendCommand(SearchWindow::SearchButton);
    ASSERT_TRUE(answer(kMsgUserSearchAdsAck));

    // Asks the reader for page 1 of the same joined key, with the same arguments the window uses,
    // to get the expected total and count rows.
    const AdPage first = found(service->adReader().searchAds(
        AdQuery::parse(QStringLiteral("1.76\\") + day, QStringLiteral("1"), QDate::currentDate()), 1));
    // Fails unless the first page is short of the total, so paging is really exercised.
    ASSERT_GT(first.total, int(first.ads.size())) << "the demo data gives several pages";
    EXPECT_EQ(window->paging().totalCount(), first.total);
    EXPECT_EQ(window->adCounts.size(), size_t(first.counts.size()));

    pageToTheEnd(*window, kMsgUserSearchAdsAck);
    EXPECT_EQ(window->ads.size(), size_t(first.total));
    // The final status shows the loaded count equal to the total.
    EXPECT_EQ(window->statusText(), QStringLiteral("已请求：%1条/共：%1条").arg(first.total));
    // The first request carries the terms and the day joined by a backslash.
    EXPECT_EQ(sent.front().key, ("1.76\\" + day).toStdString());
}

TEST_F(SearchServiceTest, HostileKeysGiveResultsOrNoneNeverAnError)
{
    auto window = openLive<QueryAdsDlg>();
    // Keys with quotes, a wildcard, a NEAR word, a leading minus, a colon, escaped backslashes and
    // 10000 characters. Each must get an answer, and its total must equal the reader's count for
    // the trimmed key.
    const QStringList keys = {
        QStringLiteral("\"1.76"),     QStringLiteral("合击*"), QStringLiteral("1.76 NEAR 合击"),
        QStringLiteral("-复古"),      QStringLiteral("a:b"),   QStringLiteral("冰雪\\\"\\*"),
        QString(10000, QChar(0x51B0))};
    for (const QString &key : keys) {
        // Only the first 20 characters go into the trace so the long key doesn't flood the output.
        SCOPED_TRACE(key.left(20).toStdString());
        type(*window, key);
        window->sendCommand(SearchWindow::SearchButton);
        ASSERT_TRUE(answer(kMsgUserSearchAdsAck));
        EXPECT_TRUE(window->paging().searchReady());
        EXPECT_GE(window->paging().totalCount(), 0);
        EXPECT_EQ(
            window->paging().totalCount(),
            found(service->adReader().searchAds(
                      AdQuery::parse(SearchKeys::trimSlashes(key), QStringLiteral("1"), QDate::currentDate()),
                      1))
                .total);
    }
}

TEST_F(SearchServiceTest, RedirectAndHistorySearchesForADemoGame)
{
    // Takes any forward row the reader returns for "." to get a domain that really has rows.
    const QList<ForwardRecord> anyForward =
        found(service->adReader().searchForwards(QStringLiteral("."), 0)).rows;
    ASSERT_FALSE(anyForward.isEmpty());
    const QString domain = anyForward.first().mainDomain;

    auto jumps = openLive<QueryJumpDlg>(domain);
    ASSERT_TRUE(answer(kMsgUserSearchForwardAck));
    const int forwardTotal = found(service->adReader().searchForwards(domain, 0)).total;
    EXPECT_EQ(jumps->paging().totalCount(), forwardTotal);
    pageToTheEnd(*jumps, kMsgUserSearchForwardAck);
    EXPECT_EQ(jumps->forwards.size(), size_t(forwardTotal));
    // Every loaded row must contain the domain in one of its four address fields, ignoring case.
    for (const ForwardData &row : jumps->forwards)
        EXPECT_TRUE((row.MainUrl + row.MainDomain + row.ForwardUrl + row.ForwardDomain)
                        .contains(domain, Qt::CaseInsensitive));
    // The redirect window is closed before the history window opens.
    jumps->sendCommand(platform::IDCANCEL);

    const QList<HistoryRecord> anyHistory =
        found(service->adReader().searchHistory(QStringLiteral("."), 0)).rows;
    ASSERT_FALSE(anyHistory.isEmpty());
    const QString game = anyHistory.first().gameWeb;
    auto history = openLive<QueryHisDlg>(game);
    ASSERT_TRUE(answer(kMsgUserSearchHisAck));
    const int historyTotal = found(service->adReader().searchHistory(SearchKeys::trimSlashes(game), 0)).total;
    ASSERT_GT(historyTotal, 0);
    pageToTheEnd(*history, kMsgUserSearchHisAck);
    EXPECT_EQ(history->hisAds.size(), size_t(historyTotal));
    // History pages start at index 0.
    EXPECT_EQ(sent.front().index, 0);
}

} // namespace
