/*
 * Drives the main window against a reference service on loopback in one process, and checks both
 * what the user sees and what reaches the service. The MainWindow fixture starts the service and
 * seeds an account with two watched addresses, four ads and one catalogue site. open() then builds
 * the window with a login callback, recording platform fakes and a clock the test sets. Tests act
 * through commands, timer ticks and injected editor or runner callbacks, and use WaitUntil for
 * answers that arrive from the connection worker thread. whenModal acts inside modal dialogs that
 * block the call that opened them, and MainWindowWithReminders adds reminder settings and a record
 * kept in a temporary folder.
 */
#include "app/KestrelDlg.h"

#include "account/AccountState.h"
#include "account/DomainService.h"
#include "account/FileStream.h"
#include "account/ServiceBase.h"
#include "app/AboutDlg.h"
#include "app/MsgWindow.h"
#include "app/ReminderRecordDlg.h"
#include "app/ShowAdsDlg.h"
#include "net/MsgDispatcher.h"
#include "platform/ChangeNotifier.h"
#include "res/Resources.h"
#include "search/windows/QueryAdsDlg.h"
#include "service/search/AdReader.h"
#include "service/store/AccountStore.h"
#include "service/store/AdWriter.h"
#include "service/web/WebService.h"
#include "sites/AdvertisingWebDlg.h"
#include "sites/SiteListDialogs.h"
#include "tests/support/AccountFiles.h"
#include "tests/support/CannedHttpServer.h"
#include "tests/support/RecordingServices.h"
#include "tests/support/ServiceTestSupport.h"
#include "tests/support/StoreResults.h"
#include "tests/support/TcpRelay.h"
#include "tests/support/TextFit.h"
#include "tests/support/WaitUntil.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

using namespace ServiceTest;

namespace {

// A loopback port nothing listens on: connections to it are refused.
quint16 closedPort()
{
    // The server binds to a port the system picks and is destroyed on return, so its listener is
    // closed by the time a caller connects to that port.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// These credentials are seeded into the service account and repeated by the login callback in
// open(); RefusedAddKeepsTheOldAddress changes the stored password so that later requests no
// longer match these.
const QString kUser = QStringLiteral("alice");
const QString kPassword = QStringLiteral("secret1");

// The main window against a reference service on loopback, both on this
// thread; the connection worker runs on its own thread as in the program.
class MainWindow : public ::testing::Test {
protected:
    // Each step depends on the one before: the service must run before the account is seeded, and
    // a nonzero accountId must exist before watch() stores addresses under it. An ASSERT failure
    // here ends SetUp, and gtest then skips the test body.
    void SetUp() override
    {
        ASSERT_TRUE(service.start()) << service->errorString().toStdString();
        // seedAccount yields the new account's id; 0 is treated as failure by the next check.
        accountId = seedAccount(service, sampleAccount(kUser, kPassword));
        ASSERT_NE(accountId, 0);
        // Remind types "1" and "2" come back as texts in the window: row 0 shows the text for "1"
        // in column 2, and the modify test reads the text for "2" from the editor presets.
        watch("http://www.a-game.com", "1");
        watch("http://www.b-game.com", "2");
        // Three ads for a-game (two on one site, one on another) and one for b-game. These are the
        // counts 3 and 1 that the tests wait for once the login brings the complete ad set.
        ASSERT_TRUE(service->adWriter().addAds({
            makeAd("http://www.a-game.com", QStringLiteral("新开发布站"), QStringLiteral("热血一区"), 0,
                   "19:30"),
            makeAd("http://www.a-game.com", QStringLiteral("新开发布站"), QStringLiteral("热血二区"), 0,
                   "19:30"),
            makeAd("http://www.a-game.com", QStringLiteral("找服网"), QStringLiteral("热血三区"), 1, "20:00"),
            makeAd("http://www.b-game.com", QStringLiteral("找服网"), QStringLiteral("王者归来"), 0, "21:00"),
        }));

        // The only catalogue site, with two URLs. OpenSite opens the first one, and the site
        // status dialog shows both joined by a semicolon.
        SiteRecord site;
        site.name = QStringLiteral("找服网");
        site.domain = QStringLiteral("zhaofu.com");
        site.urls = QStringList{QStringLiteral("http://www.zhaofu.com"), QStringLiteral("http://zf.net")};
        // replaceSites puts this one record in place of whatever catalogue the service held
        // before.
        ASSERT_TRUE(service->adWriter().replaceSites({site}));

        // The web client starts on the service's own HTTP port. Tests that need particular replies
        // point it at a CannedHttpServer or a closed port instead.
        web.setEndpoint(QStringLiteral("127.0.0.1"), service->webPort());
    }

    // Pop-ups are found among the top-level widgets and deleted before the window. A leftover
    // would otherwise be counted by popups() in the next test.
    void TearDown() override
    {
        for (CMsgWindow *popup : popups())
            delete popup;
        window.reset();
    }

    // ASSERT_TRUE inside this void helper returns only from the helper, so a failed store does not
    // stop the calling test by itself.
    void watch(const char *url, const char *remind)
    {
        MonitoredAddress address;
        address.url = QString::fromUtf8(url);
        address.remindType = QString::fromUtf8(remind);
        address.remark = QStringLiteral("备注");
        address.publishing = QStringLiteral("1");
        ASSERT_TRUE(service->accounts().putAddress(accountId, address));
    }

    // Builds StartOptions from the fixture fields, which tests set before calling. Services and
    // the clock are installed before Create(), because Create() runs the login and starts the
    // window's work. Create() is checked with EXPECT rather than ASSERT because the function must
    // still return the window.
    CKestrelDlg &open(std::chrono::milliseconds refreshPeriod = std::chrono::minutes(1))
    {
        CKestrelDlg::StartOptions options;
        options.accountRefreshPeriod = refreshPeriod;
        // Stands in for the login dialog. It counts its runs and records whether the window is
        // topmost while it runs. It then fills the account and the web client's credentials before
        // logging in through the web client, and the boolean it returns decides whether Create()
        // goes on.
        options.login = [this](CKestrelDlg &dlg) {
            ++loginRuns;
            topmostDuringLogin = dlg.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            // As the login dialog does.
            account.userName = kUser;
            account.password = kPassword;
            web.setCredentials({kUser, kPassword});
            return Login(account, web, {kUser, kPassword}, QStringLiteral("1")).loggedIn();
        };
        options.dataHost = QStringLiteral("127.0.0.1");
        // A nonzero dataPort is set by tests that route the data connection through a TcpRelay; 0
        // means the service's own port.
        options.dataPort = dataPort ? dataPort : service->dataPort();
        options.writeShortcut = false;
        options.loadFiles = loadFiles;
        // Without a factory the window keeps the banner it makes by default, which
        // BannerShowsTheServicePageOnlyOnceTheWindowIsShown expects to be a TextBanner.
        if (bannerFactory)
            options.makeBanner = bannerFactory;
        options.reminders = reminders;
        // The window gets references to the fixture's session, account and web client. Tests
        // therefore inspect and change the same objects the window uses.
        window = std::make_unique<CKestrelDlg>(session, account, web, options);
        window->setServices(fakes.services());
        // The lambda reads the fixture's clock on every call, so assigning or incrementing clock
        // in a test changes the time the window sees from then on.
        window->setClock([this] { return clock; });
        EXPECT_TRUE(window->Create());
        return *window;
    }

    // Runs act on the modal dialog of type Dialog once one is shown.
    template <class Dialog> void whenModal(std::function<void(Dialog &)> act)
    {
        // A modal dialog runs its own event loop inside the call that opened it, so the test
        // cannot act after that call returns. A 10 ms timer fires inside that nested loop instead.
        modalWatch.setInterval(10);
        // Any earlier connection is dropped so that only the newest act can run. This matters
        // because the timer is shared by every whenModal call in a test.
        QObject::disconnect(&modalWatch, nullptr, nullptr, nullptr);
        QObject::connect(&modalWatch, &QTimer::timeout, [this, act] {
            if (auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget())) {
                // The timer stops before act runs, so act runs once even if it spins the event
                // loop or opens another dialog.
                modalWatch.stop();
                act(*dialog);
            }
        });
        modalWatch.start();
    }

    // The addresses the web service reports changed, in the order it changed them.
    void recordChanges()
    {
        // Each report's URL list is appended in arrival order. This is how
        // ModifiedAddressIsAddedBeforeTheOldOneIsDeleted checks that the add comes before the
        // delete.
        QObject::connect(&service->web(), &WebService::addressesChanged,
                         [this](const QString &, const QStringList &urls) { changes += urls; });
    }

    // Keyed by URL. emplace keeps the first entry if the service lists a URL twice.
    std::map<QString, MonitoredAddress> storedAddresses()
    {
        std::map<QString, MonitoredAddress> out;
        for (const MonitoredAddress &address : found(service->accounts().addresses(accountId)))
            out.emplace(address.url, address);
        return out;
    }

    // QApplication::topLevelWidgets includes hidden widgets, so every pop-up counts here until it
    // is deleted, whether shown or not.
    static std::vector<CMsgWindow *> popups()
    {
        std::vector<CMsgWindow *> out;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *popup = qobject_cast<CMsgWindow *>(widget))
                out.push_back(popup);
        return out;
    }

    // The colour the list paints beside the text of a row's ad count, away from the
    // current cell's focus frame.
    static QColor paintedRowColour(CLineColorListCtrl &list, int row)
    {
        // The viewport is rendered to an image, and the ad-count cell (column 4) is sampled 3
        // pixels in from its right edge at mid-height.
        const QImage image = list.viewport()->grab().toImage();
        const QRect cell = list.visualRect(list.model()->index(row, 4));
        return QColor(image.pixel(cell.right() - 3, cell.center().y()));
    }

    // Scans column 0 for an exact match and returns -1 when no row holds the URL. Callers assert a
    // non-negative result before they use it.
    int rowOf(const QString &url)
    {
        for (int row = 0; row < window->domainList().GetItemCount(); ++row)
            if (window->domainList().GetItemText(row, 0) == url)
                return row;
        return -1;
    }

    LocalService service;
    qint64 accountId = 0;
    // The account lives in the service's folder.
    AccountState account{service.dir.path() + QLatin1Char('/')};
    ServiceBase web;
    ConnectSession session;
    platform::RecordingServices fakes;
    std::unique_ptr<CKestrelDlg> window;
    // Seconds handed to the window as "now". Tests compare update times and the highlight deadline
    // against it, for example a deadline of clock + 60 after OnShowChanged.
    qint32 clock = 1'800'000'000;
    int loginRuns = 0;
    bool topmostDuringLogin = false;
    bool loadFiles = false;
    BannerFactory bannerFactory;
    // Shared by every whenModal call; whenModal reconnects it each time.
    QTimer modalWatch;
    QStringList changes;
    // Read by open(): a nonzero value replaces the service's data port, typically with a relay's
    // port.
    quint16 dataPort = 0;                 // 0: the service's own
    ClientReminders *reminders = nullptr; // none, as the window always was
};

// Follows start-up from the first fill of the list to the counts that arrive later, then through
// selecting an address and opening one of its sites.
TEST_F(MainWindow, StartsWithTheMonitoredAddressesThenFillsCountsFromTheServer)
{
    CKestrelDlg &dlg = open();
    EXPECT_EQ(loginRuns, 1);
    ASSERT_EQ(dlg.domainList().GetItemCount(), 2);
    EXPECT_EQ(dlg.domainList().columnCount(), 6);
    EXPECT_EQ(dlg.domainList().GetItemText(0, 0), QStringLiteral("http://www.a-game.com"));
    EXPECT_EQ(dlg.domainList().GetItemText(0, 2), QStringLiteral("本地提醒"));
    EXPECT_EQ(dlg.itemText(CKestrelDlg::NoticeText), QStringLiteral("公告：今晚维护"));

    // Connected -> login request -> ack 0 -> catalogue request; the login also
    // brings the complete set of ads.
    const AccountState &state = account;
    // The counts arrive on the connection worker thread after connect, login and the catalogue
    // request, so the test polls instead of reading them at once.
    ASSERT_TRUE(WaitUntil([&] { return state.domains.at("http://www.a-game.com").adCount == 3; }));
    EXPECT_EQ(state.domains.at("http://www.b-game.com").adCount, 1);
    // The update time equals the fixture clock, which shows that the window stamps changes with
    // its injected clock and not the wall clock.
    EXPECT_EQ(state.domains.at("http://www.a-game.com").updateTime, clock);
    EXPECT_EQ(dlg.domainList().GetItemText(0, 4), QStringLiteral("3"));
    EXPECT_EQ(dlg.domainList().GetItemText(1, 5), formatLocalTime(clock));
    ASSERT_TRUE(WaitUntil([&] { return !state.sites.empty(); }));
    // The complete list that comes with the login counts as no change, so no popup text is set.
    EXPECT_TRUE(dlg.lastPopupText().isEmpty()) << "the notification after login names no address";

    // Selecting an address lists its sites and opening times.
    dlg.domainList().setCurrentCell(0, 0);
    // Clicking fills the site rows for the current cell's address. Row 0 is a-game, whose three
    // ads are spread over two sites.
    dlg.OnDomainClicked(0);
    ASSERT_EQ(dlg.siteRows().size(), 2u);
    EXPECT_EQ(dlg.siteList().state().rowCount, 2);
    EXPECT_EQ(dlg.siteRows()[0].strAdvertisingWeb, QStringLiteral("找服网"));
    EXPECT_EQ(dlg.siteRows()[1].strCount, QStringLiteral("2"));
    EXPECT_EQ(dlg.control<QGroupBox>(CKestrelDlg::SelectionGroup)->title(),
              QStringLiteral("当前选择网址 http://www.a-game.com"));

    // Opening a site row opens the catalogue's first address for it.
    dlg.OpenSite({0, 2});
    ASSERT_EQ(fakes.shell.opened.size(), 1u);
    EXPECT_EQ(fakes.shell.opened[0], QUrl(QStringLiteral("http://www.zhaofu.com")));
}

TEST_F(MainWindow, UpdateTimesAndShortRemarksFitTheirColumns)
{
    CKestrelDlg &dlg = open();
    const CLineColorListCtrl &list = dlg.domainList();
    // A non-negative room is taken to mean that the text fits the column width. The sample is a
    // full date and time for the update column (5) and a short remark for column 1.
    EXPECT_GE(TextFit::cellRoom(list, list.columnWidth(5), QStringLiteral("2026-12-11 08:30:00")), 0);
    EXPECT_GE(TextFit::cellRoom(list, list.columnWidth(1), QStringLiteral("传奇新服")), 0);
}

TEST_F(MainWindow, AddingAnAddressNotifiesAndShowChangedHighlightsIt)
{
    CKestrelDlg &dlg = open();
    const AccountState &state = account;
    ASSERT_TRUE(WaitUntil([&] { return state.domains.at("http://www.a-game.com").adCount == 3; }));
    // The ad for c-game exists before the address is added, so the add should produce a count of 1
    // for it.
    ASSERT_TRUE(service->adWriter().addAds(
        {makeAd("http://www.c-game.com", QStringLiteral("新开发布站"), QStringLiteral("神途"), 0, "18:00")}));

    // The editor seam replaces the address dialog: it fills in the values and returns true as an
    // OK would.
    dlg.setDomainEditor([](CKestrelDlg &, DomainEditValues &values) {
        values.url = QStringLiteral("http://www.c-game.com");
        values.remark = QStringLiteral("新服 & 测试");
        values.remindText = QStringLiteral("都提醒");
        return true;
    });
    // The clock moves by one second so that the new address's update time can be told apart from
    // the stamp of the first fill.
    ++clock;
    dlg.sendCommand(CKestrelDlg::AddButton);
    EXPECT_EQ(dlg.domainList().GetItemCount(), 3);
    ASSERT_TRUE(WaitUntil([&] {
        const auto found = state.domains.find("http://www.c-game.com");
        return found != state.domains.end() && found->second.adCount == 1;
    }));
    EXPECT_EQ(state.domains.at("http://www.c-game.com").remark, QStringLiteral("新服 & 测试"));
    EXPECT_EQ(state.domains.at("http://www.c-game.com").updateTime, clock);
    // Popup text joins a fixed heading and the changed URLs with CRLF.
    EXPECT_EQ(dlg.lastPopupText(), QStringLiteral("更新的网址:\r\nhttp://www.c-game.com"));

    // The change raised one pop-up in the corner of the work area, showing the text.
    const std::vector<CMsgWindow *> shown = popups();
    ASSERT_EQ(shown.size(), 1u);
    CMsgWindow &popup = *shown[0];
    EXPECT_TRUE(popup.isVisible());
    const QRect area = fakes.desktop.area;
    // The fake desktop supplies the work area, and the pop-up's bottom-right corner must meet the
    // area's bottom-right corner.
    EXPECT_EQ(popup.geometry().bottomRight(), area.bottomRight());
    EXPECT_EQ(popup.itemText(CMsgWindow::BodyItem), dlg.lastPopupText());
    EXPECT_EQ(popup.urlList(), QStringList{QStringLiteral("http://www.c-game.com")});

    // The user has the changed row selected; the view button points it out all the same.
    const int row = rowOf(QStringLiteral("http://www.c-game.com"));
    ASSERT_GE(row, 0);
    // The changed row is also the current row, which the view click must not cancel; the selection
    // mark has to stay for later commands.
    dlg.domainList().setCurrentCell(row, 0);
    ASSERT_EQ(dlg.domainList().GetFirstSelected(), row);
    QPointer<CMsgWindow> alive(&popup);
    const QPoint view = popup.itemRect(CMsgWindow::ViewItem).center();
    QTest::mouseClick(&popup, Qt::LeftButton, Qt::NoModifier, view);
    // The click is handled through event delivery, so the test waits for the row colour to appear.
    ASSERT_TRUE(WaitUntil([&] { return dlg.domainList().rowColor(row).has_value(); }));
    EXPECT_FALSE(alive.isNull()) << "the pop-up stays open after the click";
    EXPECT_EQ(paintedRowColour(dlg.domainList(), row).rgb(), CKestrelDlg::HighlightBack.rgb());
    EXPECT_EQ(dlg.domainList().GetSelectionMark(), row) << "the mark stays for the commands";
    // ...also after the next refill.
    dlg.FillDomainList();
    EXPECT_EQ(paintedRowColour(dlg.domainList(), row).rgb(), CKestrelDlg::HighlightBack.rgb());
    EXPECT_EQ(dlg.domainList().GetSelectionMark(), row);

    // Only URLs that have a row get a colour. The unknown one is skipped, so exactly one row is
    // coloured and the deadline becomes clock + 60.
    dlg.OnShowChanged({QStringLiteral("http://www.c-game.com"), QStringLiteral("http://gone.com")});
    ASSERT_TRUE(dlg.domainList().rowColor(row).has_value());
    EXPECT_EQ(dlg.domainList().rowColor(row)->backColor, CKestrelDlg::HighlightBack);
    EXPECT_EQ(dlg.domainList().rowColors().size(), 1u);
    EXPECT_EQ(dlg.highlightDeadline(), clock + 60);

    // The highlight ends with the first tick past the deadline.
    clock += 60;
    dlg.OnTimer();
    EXPECT_EQ(dlg.domainList().rowColors().size(), 1u);
    ++clock;
    dlg.OnTimer();
    EXPECT_TRUE(dlg.domainList().rowColors().empty());
    EXPECT_EQ(dlg.highlightDeadline(), 0);
}

TEST_F(MainWindow, DeleteAsksFirstAndModifySendsOnlyChanges)
{
    CKestrelDlg &dlg = open();
    dlg.domainList().selectRow(1);
    // The message box fake answers from a queue. Cancel leaves both rows.
    fakes.messageBox.answers = {platform::IDCANCEL};
    dlg.sendCommand(CKestrelDlg::DeleteButton);
    ASSERT_EQ(fakes.messageBox.shown.size(), 1u);
    EXPECT_EQ(fakes.messageBox.shown[0].text, QStringLiteral("确认要删除此域名么？"));
    EXPECT_EQ(dlg.domainList().GetItemCount(), 2);

    fakes.messageBox.answers = {platform::IDOK};
    // The menu command id goes down the same path as the Delete button.
    dlg.sendCommand(res::CmdDelete);
    EXPECT_EQ(dlg.domainList().GetItemCount(), 1);
    EXPECT_EQ(account.domains.count("http://www.b-game.com"), 0u);

    // Renaming the address deletes the old one and adds the new one.
    dlg.domainList().selectRow(0);
    dlg.setDomainEditor([](CKestrelDlg &, DomainEditValues &values) {
        EXPECT_EQ(values.remindText, QStringLiteral("本地提醒"));
        values.url = QStringLiteral("http://www.a2-game.com");
        return true;
    });
    dlg.sendCommand(CKestrelDlg::ModifyButton);
    ASSERT_EQ(dlg.domainList().GetItemCount(), 1);
    EXPECT_EQ(dlg.domainList().GetItemText(0, 0), QStringLiteral("http://www.a2-game.com"));

    // An edit that leaves no "http" in the address loses nothing.
    dlg.domainList().selectRow(0);
    dlg.setDomainEditor([](CKestrelDlg &, DomainEditValues &values) {
        values.url = QStringLiteral("www.x.com");
        return true;
    });
    dlg.sendCommand(CKestrelDlg::ModifyButton);
    EXPECT_EQ(dlg.domainList().GetItemText(0, 0), QStringLiteral("http://www.a2-game.com"));
}

TEST_F(MainWindow, AddOpensTheAddressDialogWithPresetsAndSendsItsValues)
{
    CKestrelDlg &dlg = open();
    recordChanges();
    DomainEditValues shown;
    // The real dialog runs here. The act records the presets, types an address with a trailing
    // slash and presses OK.
    whenModal<CDomainEdit>([&](CDomainEdit &edit) {
        shown = edit.values;
        edit.control<QLineEdit>(CDomainEdit::AddressEdit)->setText(QStringLiteral("http://www.c-game.com/"));
        edit.sendCommand(platform::IDOK);
    });
    dlg.sendCommand(CKestrelDlg::AddButton);

    // A new address starts from the hint text and default values, not from any existing row.
    EXPECT_EQ(shown.url, kDomainAddressHint);
    EXPECT_EQ(shown.remark, QStringLiteral("描述"));
    EXPECT_EQ(shown.remindText, QStringLiteral("都提醒"));
    EXPECT_EQ(shown.mailbox, QStringLiteral("7654321@qq.com"));
    EXPECT_EQ(shown.publishing, QStringLiteral("1"));
    EXPECT_EQ(shown.jinminhou, 1);

    // The trailing slash is gone from the URL the service records.
    EXPECT_EQ(changes, QStringList{QStringLiteral("http://www.c-game.com")});
    const auto stored = storedAddresses();
    ASSERT_EQ(stored.count(QStringLiteral("http://www.c-game.com")), 1u);
    const MonitoredAddress &added = stored.at(QStringLiteral("http://www.c-game.com"));
    EXPECT_EQ(added.remindType, QStringLiteral("3"));
    EXPECT_EQ(added.remark, QStringLiteral("描述"));
    EXPECT_EQ(added.publishing, QStringLiteral("1"));
    EXPECT_EQ(added.jinminhou, 1);
    EXPECT_GE(rowOf(QStringLiteral("http://www.c-game.com")), 0);
}

TEST_F(MainWindow, CancellingTheAddressDialogSendsNothing)
{
    CKestrelDlg &dlg = open();
    recordChanges();
    const auto before = storedAddresses();

    // A valid address already taken from the box by a focus change, then Escape.
    bool taken = false;
    whenModal<CDomainEdit>([&](CDomainEdit &edit) {
        QLineEdit *address = edit.control<QLineEdit>(CDomainEdit::AddressEdit);
        address->setText(QStringLiteral("http://www.cancel.com"));
        // Sent directly: whether the window holds the focus varies between platforms.
        QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(address, &focusOut);
        // Shows that the focus-out copied the box's text into edit.values before Escape.
        taken = edit.values.url == QStringLiteral("http://www.cancel.com");
        QTest::keyClick(&edit, Qt::Key_Escape);
    });
    dlg.sendCommand(CKestrelDlg::AddButton);
    EXPECT_TRUE(taken) << "the box did not lose the focus before Escape";

    // Modify through the seam: a cancel with a changed address.
    dlg.domainList().selectRow(0);
    // The seam returning false stands for a cancel, even though the URL was changed.
    dlg.setDomainEditor([](CKestrelDlg &, DomainEditValues &values) {
        values.url = QStringLiteral("http://www.changed.com");
        return false;
    });
    dlg.sendCommand(CKestrelDlg::ModifyButton);

    // No add or delete reached the service, the stored set keeps its size, and the list still has
    // its two rows.
    EXPECT_TRUE(changes.isEmpty()) << changes.join(u' ').toStdString();
    EXPECT_EQ(storedAddresses().size(), before.size());
    EXPECT_EQ(dlg.domainList().GetItemCount(), 2);
}

TEST_F(MainWindow, ModifiedAddressIsAddedBeforeTheOldOneIsDeleted)
{
    CKestrelDlg &dlg = open();
    recordChanges();
    dlg.domainList().selectRow(rowOf(QStringLiteral("http://www.b-game.com")));
    DomainEditValues shown;
    // The editor records the presets it was given for b-game, then changes the URL and jinminhou.
    dlg.setDomainEditor([&](CKestrelDlg &, DomainEditValues &values) {
        shown = values;
        values.url = QStringLiteral("http://www.b2-game.com");
        values.jinminhou = 1;
        return true;
    });
    dlg.sendCommand(CKestrelDlg::ModifyButton);

    EXPECT_EQ(shown.url, QStringLiteral("http://www.b-game.com"));
    EXPECT_EQ(shown.remark, QStringLiteral("备注"));
    EXPECT_EQ(shown.remindText, QStringLiteral("QQ提醒"));
    EXPECT_EQ(shown.mailbox, QStringLiteral("7654321@qq.com"));
    EXPECT_EQ(shown.jinminhou, 0);
    // The new address is reported before the old one. A failure between the two steps would then
    // leave the old address in place, not neither.
    EXPECT_EQ(changes, (QStringList{QStringLiteral("http://www.b2-game.com"),
                                    QStringLiteral("http://www.b-game.com")}));
    const auto stored = storedAddresses();
    EXPECT_EQ(stored.count(QStringLiteral("http://www.b-game.com")), 0u);
    ASSERT_EQ(stored.count(QStringLiteral("http://www.b2-game.com")), 1u);
    EXPECT_EQ(stored.at(QStringLiteral("http://www.b2-game.com")).remindType, QStringLiteral("2"));
    EXPECT_EQ(stored.at(QStringLiteral("http://www.b2-game.com")).jinminhou, 1);

    // Unchanged values send nothing.
    changes.clear();
    dlg.domainList().selectRow(rowOf(QStringLiteral("http://www.b2-game.com")));
    dlg.setDomainEditor([](CKestrelDlg &, DomainEditValues &) { return true; });
    dlg.sendCommand(CKestrelDlg::ModifyButton);
    EXPECT_TRUE(changes.isEmpty());
}

TEST_F(MainWindow, RefusedAddKeepsTheOldAddress)
{
    CKestrelDlg &dlg = open();
    recordChanges();
    dlg.domainList().selectRow(rowOf(QStringLiteral("http://www.b-game.com")));
    // The password changed on the service: the window's requests are refused.
    StoreResult<AccountRecord> record = service->accounts().account(kUser);
    ASSERT_TRUE(record);
    record->password = QStringLiteral("changed9");
    ASSERT_TRUE(service->accounts().save(*record));

    int asked = 0;
    dlg.setDomainEditor([&asked](CKestrelDlg &, DomainEditValues &values) {
        values.url = QStringLiteral("http://www.b2-game.com");
        // The first showing accepts and is refused; the dialog comes back, and the second showing
        // cancels, which stops the loop.
        return ++asked == 1; // the refusal brings the dialog back: cancelled then
    });
    dlg.sendCommand(CKestrelDlg::ModifyButton);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(changes.isEmpty());
    const auto stored = storedAddresses();
    EXPECT_EQ(stored.count(QStringLiteral("http://www.b-game.com")), 1u);
    EXPECT_EQ(stored.count(QStringLiteral("http://www.b2-game.com")), 0u);
}

// The requests of a changed address as they leave the window, against a
// server that refuses or accepts the add.
TEST_F(MainWindow, DeleteOfTheOldAddressFollowsOnlyASuccessfulAdd)
{
    CKestrelDlg &dlg = open();
    int asked = 0;
    dlg.setDomainEditor([&asked](CKestrelDlg &, DomainEditValues &values) {
        values.url = QStringLiteral("http://www.b2-game.com");
        return ++asked == 1; // a refusal brings the dialog back: cancelled then
    });
    struct Case {
        const char *name;
        QByteArray addReply;
        QList<QByteArray> paths;
    };
    // Paths are compared without query strings, using the protocol's own constants.
    const QByteArray add = WebProtocol::Path::AddDomain;
    const QByteArray del = WebProtocol::Path::DelDomain;
    const QByteArray list = WebProtocol::Path::GetUserDomainInfo;
    const Case cases[] = {
        // A refusal changes nothing on the service: told, and nothing more is asked.
        {"Refused", "9|\xB1\xA3\xB4\xE6\xCA\xA7\xB0\xDC", {add}},
        {"Saved", "0|\xB1\xA3\xB4\xE6\xB3\xC9\xB9\xA6", {add, del, list}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        asked = 0;
        DomainRecord old;
        old.url = QStringLiteral("http://www.b-game.com");
        old.remindType = QStringLiteral("2");
        // Each case starts from the same single address and a list refilled from it, so what the
        // first case did does not carry over.
        account.domains = {{old.url, old}};
        dlg.FillDomainList();
        dlg.domainList().selectRow(0);
        const QByteArray addReply = c.addReply;
        // Only add requests get the case's reply; every other path gets "0".
        CannedHttpServer server([add, addReply](const QByteArray &target) {
            return CannedHttpServer::ok(target.startsWith(add) ? addReply : QByteArray("0"));
        });
        web.setEndpoint(QStringLiteral("127.0.0.1"), server.port());
        dlg.sendCommand(CKestrelDlg::ModifyButton);
        QList<QByteArray> paths;
        for (const QByteArray &target : server.targets())
            paths.append(target.left(target.indexOf('?')));
        EXPECT_EQ(paths, c.paths);
    }
}

// What the user typed survives a refusal and an outage: the dialog comes back
// with it after the reason was shown.
TEST_F(MainWindow, AnAddThatDoesNotGoThroughIsToldAndTheDialogComesBackWithWhatWasTyped)
{
    CKestrelDlg &dlg = open();
    struct Case {
        const char *name;
        std::function<void()> breakService;
        QString told;
    };
    // Declared outside the table so the refusing server outlives the lambda that creates it and
    // still answers during sendCommand.
    std::unique_ptr<CannedHttpServer> refusing;
    const Case cases[] = {
        {"Refused",
         [&] {
             refusing = std::make_unique<CannedHttpServer>([](const QByteArray &target) {
                 const bool add = target.startsWith(WebProtocol::Path::AddDomain);
                 // "3|备注太长" in GBK; the list is the one the window holds.
                 return CannedHttpServer::ok(add ? QByteArray("3|\xB1\xB8\xD7\xA2\xCC\xAB\xB3\xA4")
                                                 : QByteArray("1;http://www.a-game.com;1"));
             });
             web.setEndpoint(QStringLiteral("127.0.0.1"), refusing->port());
         },
         QStringLiteral("备注太长")},
        {"Unreachable",
         [&] {
             // The canned server is destroyed before the endpoint moves to a closed port, so the
             // second case has nothing listening at all.
             refusing.reset();
             web.setEndpoint(QStringLiteral("127.0.0.1"), closedPort());
         },
         QStringLiteral("无法连接服务器，请检查网络后重试。")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.breakService();
        // Only this case's messages are counted.
        fakes.messageBox.shown.clear();
        std::vector<DomainEditValues> seen;
        dlg.setDomainEditor([&seen](CKestrelDlg &, DomainEditValues &values) {
            seen.push_back(values);
            // Returning false on the second showing ends the retry loop; only the values passed in
            // on that showing matter.
            if (seen.size() > 1)
                return false; // the user gives up on the second showing
            values.url = QStringLiteral("http://www.typed.com");
            values.remark = QStringLiteral("打了很久的备注");
            return true;
        });
        dlg.sendCommand(CKestrelDlg::AddButton);
        ASSERT_EQ(fakes.messageBox.shown.size(), 1u);
        EXPECT_EQ(fakes.messageBox.shown[0].text, c.told);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].url, QStringLiteral("http://www.typed.com"));
        EXPECT_EQ(seen[1].remark, QStringLiteral("打了很久的备注"));
        // The list shown before the attempt stays: a failed add inserts no row.
        EXPECT_EQ(dlg.domainList().GetItemCount(), 2) << "the list shown stays";
    }
}

// The data connection goes down; meanwhile an address's ads change and an
// address is added on the service. Back online, the window shows the new list
// and tells the changed address, and only that one.
TEST_F(MainWindow, WhatChangedDuringAnOutageIsToldAfterTheReconnect)
{
    // The relay sits between the window and the data port, so the test can cut and restore the
    // connection without stopping the service.
    TcpRelay relay(service->dataPort());
    ASSERT_NE(relay.port(), 0);
    dataPort = relay.port();
    CKestrelDlg &dlg = open();
    const AccountState &state = account;
    // completeListsTaken counts the complete lists taken after each connect; each successful
    // reconnect should raise it by one.
    ASSERT_TRUE(WaitUntil([&] { return dlg.completeListsTaken() == 1; }));
    EXPECT_TRUE(dlg.lastPopupText().isEmpty());
    const qint32 firstStamp = state.domains.at("http://www.b-game.com").updateTime;

    // An outage in which nothing changes tells nothing.
    relay.cut();
    ASSERT_TRUE(relay.restore());
    ASSERT_TRUE(WaitUntil([&] { return dlg.completeListsTaken() == 2; }));
    EXPECT_TRUE(dlg.lastPopupText().isEmpty());
    EXPECT_TRUE(popups().empty());

    relay.cut();
    // During the second outage one address gains an ad and a new address is watched; only the
    // first counts as a change to tell.
    ASSERT_TRUE(service->adWriter().addAds({makeAd("http://www.a-game.com", QStringLiteral("新开发布站"),
                                                   QStringLiteral("热血四区"), 0, "22:00")}));
    watch("http://www.c-game.com", "4");
    // The clock moves 100 seconds during the outage, so the changed address's stamp can be told
    // from the first one.
    clock += 100;
    ASSERT_TRUE(relay.restore());
    ASSERT_TRUE(WaitUntil([&] { return dlg.completeListsTaken() == 3; }));

    EXPECT_EQ(dlg.lastPopupText(), QStringLiteral("更新的网址:\r\nhttp://www.a-game.com"));
    EXPECT_EQ(popups().size(), 1u);
    EXPECT_EQ(state.domains.at("http://www.a-game.com").adCount, 4);
    EXPECT_EQ(state.domains.at("http://www.a-game.com").updateTime, clock);
    EXPECT_EQ(state.domains.at("http://www.b-game.com").updateTime, firstStamp) << "unchanged";
    // A row for c-game shows that the address list itself was requested again after the reconnect.
    EXPECT_GE(rowOf(QStringLiteral("http://www.c-game.com")), 0) << "the list was asked for again";
}

TEST_F(MainWindow, DoubleClickShowsTheAdsOfTheMarkedAddress)
{
    CKestrelDlg &dlg = open();
    const AccountState &state = account;
    ASSERT_TRUE(WaitUntil([&] { return state.domains.at("http://www.a-game.com").adCount == 3; }));

    std::vector<QString> asked;
    // Through the runner seam the double-click only reports the URL of the current row, here row
    // 1.
    dlg.setAdDetailRunner([&](CKestrelDlg &, const QString &url) { asked.push_back(url); });
    dlg.domainList().setCurrentCell(1, 0);
    dlg.OnDomainDoubleClicked(1);
    EXPECT_EQ(asked, std::vector<QString>{QStringLiteral("http://www.b-game.com")});

    // Unset, the ad window itself runs.
    dlg.setAdDetailRunner(nullptr);
    dlg.domainList().setCurrentCell(0, 0);
    QString keyUrl;
    int rows = -1;
    whenModal<ShowAdsDlg>([&](ShowAdsDlg &ads) {
        keyUrl = ads.keyUrl;
        rows = ads.list.state().rowCount;
        ads.close();
    });
    dlg.OnDomainDoubleClicked(0);
    EXPECT_EQ(keyUrl, QStringLiteral("http://www.a-game.com"));
    // a-game's three seeded ads fill three rows.
    EXPECT_EQ(rows, 3);
}

TEST_F(MainWindow, SiteStatusButtonShowsTheCatalogueAndTheServersFreshOne)
{
    CKestrelDlg &dlg = open();
    AccountState &state = account;
    ASSERT_TRUE(WaitUntil([&] { return !state.sites.empty(); }));
    auto *button = dlg.control<QPushButton>(CKestrelDlg::SiteStatusButton);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("点 击 查 看"));

    int runs = 0;
    // The runner seam replaces the site status dialog, and the button runs it once.
    dlg.setSiteStatusRunner([&](CKestrelDlg &) { ++runs; });
    button->click();
    EXPECT_EQ(runs, 1);

    // Unset, the window itself runs. The account's catalogue is emptied first,
    // so a row can only come from the server answering the window's request.
    dlg.setSiteStatusRunner(nullptr);
    // With the account's catalogue emptied, a row can only come from the server's answer to the
    // dialog's request.
    state.sites.clear();
    bool answered = false;
    QStringList cells;
    whenModal<AdvertisingWebDlg>([&](AdvertisingWebDlg &status) {
        // WaitUntil spins events inside the modal dialog, which lets the answer arrive and fill
        // the row before the cells are read.
        answered = WaitUntil([&] { return status.list.state().rowCount == 1; });
        for (int column = 0; column < 4; ++column)
            cells.append(status.adapter.GetText(0, column));
        status.close();
    });
    button->click();
    EXPECT_TRUE(answered);
    ASSERT_EQ(cells.size(), 4);
    EXPECT_EQ(cells[0], QStringLiteral("找服网"));
    EXPECT_EQ(cells[1], QStringLiteral("http://www.zhaofu.com;http://zf.net"));
    // Closing the status dialog must remove its handler for the acknowledgement message from the
    // window's dispatcher.
    EXPECT_FALSE(dlg.dispatcher().hasHandler(kMsgGetAdvertisingWebInfoAck)) << "closed, no longer subscribed";
}

TEST_F(MainWindow, AddressDialogChoosesItsSitesThroughTheSiteDialog)
{
    CKestrelDlg &dlg = open();
    AccountState &state = account;
    ASSERT_TRUE(WaitUntil([&] { return !state.sites.empty(); }));
    AdvertisingWebData other;
    other.strWebMain = QStringLiteral("新开发布站");
    // A second catalogue site is added locally so the site dialog offers two choices.
    state.sites.push_back(other);

    QTimer siteWatch;
    siteWatch.setInterval(10);
    QStringList offered;
    // The site dialog opens modally inside the address dialog. This second timer is started from
    // within the address dialog's act, just before the command that opens the site dialog.
    QObject::connect(&siteWatch, &QTimer::timeout, [&] {
        auto *sites = qobject_cast<SelectAdvertisingWebDlg *>(QApplication::activeModalWidget());
        if (!sites)
            return;
        siteWatch.stop();
        offered = sites->leftItems();
        // Clears the chosen side, then adds back only the site that matches exactly, so the stored
        // publishing value names that one site.
        sites->OnRemoveAll();
        const QList<QListWidgetItem *> found =
            sites->leftList()->findItems(QStringLiteral("找服网"), Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        found[0]->setSelected(true);
        sites->OnAdd();
        sites->sendCommand(platform::IDOK);
    });
    whenModal<CDomainEdit>([&](CDomainEdit &edit) {
        edit.control<QLineEdit>(CDomainEdit::AddressEdit)->setText(QStringLiteral("http://www.c-game.com"));
        siteWatch.start();
        edit.sendCommand(CDomainEdit::SitesButton);
        edit.sendCommand(platform::IDOK);
    });
    dlg.sendCommand(CKestrelDlg::AddButton);

    // Both catalogue entries were offered, the seeded one and the one added above.
    EXPECT_EQ(offered.size(), 2);
    const auto stored = storedAddresses();
    ASSERT_EQ(stored.count(QStringLiteral("http://www.c-game.com")), 1u);
    EXPECT_EQ(stored.at(QStringLiteral("http://www.c-game.com")).publishing, QStringLiteral("找服网"));
}

TEST_F(MainWindow, StartLoadsTheSiteListConfigurations)
{
    {
        // The file is closed by the end of the block, before open() reads it. Its first line "1"
        // and two named lists lead to index 1 and the value of the second list.
        FileStream file(account.baseDir + QStringLiteral("weblist.txt"),
                        FileStream::modeCreate | FileStream::modeWrite);
        ASSERT_TRUE(file.isOpen());
        file.WriteLine(QStringLiteral("1"));
        file.WriteLine(QStringLiteral("全部=1"));
        file.WriteLine(QStringLiteral("常用=找服网"));
    }
    loadFiles = true;
    open();
    const AccountState &state = account;
    ASSERT_EQ(state.siteLists.size(), 2u);
    EXPECT_EQ(state.siteListIndex, 1);
    EXPECT_EQ(state.siteListValue, QStringLiteral("找服网"));
}

TEST_F(MainWindow, StartLoadsTheSearchHistories)
{
    const QString baseDir = account.baseDir;
    {
        QFile file(baseDir + QStringLiteral("search_jump_his.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // UTF-16LE with a byte-order mark and CRLF line ends. The duplicate "b" collapses, because
        // histories are sets.
        file.write(TestSupport::kUtf16Mark + TestSupport::utf16le(QStringLiteral("b\r\na\r\nb\r\n")));
    }
    loadFiles = true;
    open();
    const AccountState &state = account;
    EXPECT_EQ(state.searchJumpHis, (std::set<QString>{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_TRUE(state.searchHis.empty());
    EXPECT_TRUE(state.searchHisHis.empty());
    // History files that do not exist are created empty at start-up.
    for (const char *missing : {"search_his.txt", "search_his_his.txt"}) {
        const QFileInfo created(baseDir + QLatin1String(missing));
        EXPECT_TRUE(created.exists()) << missing;
        EXPECT_EQ(created.size(), 0) << missing;
    }
}

TEST_F(MainWindow, AdSearchButtonSwapsToTheSearchWindowWhichSearchesThroughTheConnection)
{
    {
        QFile file(account.baseDir + QStringLiteral("search_his.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One history entry, which should appear as the first item of the search window's key box.
        file.write(TestSupport::kUtf16Mark + TestSupport::utf16le(QStringLiteral("热血\r\n")));
    }
    loadFiles = true;
    CKestrelDlg &dlg = open();
    dlg.show();
    // The search window exists and is loaded with history before its button is pressed, but stays
    // hidden.
    QueryAdsDlg *search = dlg.adSearch();
    ASSERT_NE(search, nullptr);
    EXPECT_TRUE(search->isCreated());
    EXPECT_FALSE(search->isVisible());
    EXPECT_EQ(search->keyBox()->itemText(0), QStringLiteral("热血"));
    EXPECT_EQ(search->keyBox()->currentText(), QString());

    auto *button = dlg.control<QPushButton>(CKestrelDlg::AdSearchButton);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("点 击 进 入"));
    // The button swaps windows: the search window is shown and the main one hidden.
    button->click();
    EXPECT_TRUE(search->isVisible());
    EXPECT_FALSE(dlg.isVisible());

    // The request goes out through the main window's connection and the
    // answer comes back through its queue.
    ASSERT_TRUE(WaitUntil([&] { return account.connectionsMade > 0; }));
    search->keyBox()->setEditText(QStringLiteral("热血"));
    search->StartSearch();
    ASSERT_TRUE(WaitUntil([&] { return search->ads.size() == 3; }));
    // Three ads match, all of them requested. countList gets two rows, as the matching ads are
    // spread over two sites.
    EXPECT_EQ(search->statusText(), QStringLiteral("已请求：3条/共：3条"));
    EXPECT_EQ(search->countList.state().rowCount, 2);

    search->close();
    // Closing the search window brings the main window back.
    EXPECT_FALSE(search->isVisible());
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(MainWindow, ContextMenuCopyAndLinks)
{
    CKestrelDlg &dlg = open();
    dlg.domainList().selectRow(1);
    // The menu fake returns Copy as if the user had chosen it, and the clipboard fake receives the
    // row's URL.
    fakes.menus.choice = res::CmdCopy;
    dlg.OnDomainRightClicked(1, QPoint(10, 10));
    ASSERT_EQ(fakes.menus.shown.size(), 1u);
    EXPECT_EQ(fakes.menus.shown[0].commands,
              (std::vector<int>{res::CmdCopy, res::CmdDelete, res::CmdModify}));
    EXPECT_EQ(fakes.clipboard.content, QStringLiteral("http://www.b-game.com"));
    // Row -1 means a click below the last row, which opens no menu.
    dlg.OnDomainRightClicked(-1, QPoint(10, 10));
    EXPECT_EQ(fakes.menus.shown.size(), 1u) << "no menu below the rows";

    dlg.sendCommand(CKestrelDlg::LinkButton);
    ASSERT_EQ(fakes.shell.opened.size(), 1u);
    // The link button opens a page on the web endpoint's host.
    EXPECT_EQ(fakes.shell.opened[0].host(), QStringLiteral("127.0.0.1"));
}

// The counter resets on the 31st tick. The send buffer's write position has then grown by 12, or
// stands at 12 if the buffer was emptied since the first read.
TEST_F(MainWindow, HeartbeatGoesOutOnTheThirtyFirstTick)
{
    CKestrelDlg &dlg = open();
    const AccountState &state = account;
    ASSERT_TRUE(WaitUntil([&] { return state.domains.at("http://www.a-game.com").adCount == 3; }));
    // The wait above lets the login's traffic finish first, so the position read next reflects
    // only the heartbeat.
    for (int tick = 0; tick < 30; ++tick)
        dlg.OnTimer();
    const int before = session.sendWritePosition();
    dlg.OnTimer();
    EXPECT_EQ(dlg.heartbeatCounter(), 0);
    EXPECT_TRUE(session.sendWritePosition() == 12 || session.sendWritePosition() == before + 12);
}

TEST_F(MainWindow, AccountRefreshBringsANewNoticeToTheWindow)
{
    // A 100 ms refresh period makes the account refresh come around within the wait.
    CKestrelDlg &dlg = open(std::chrono::milliseconds(100));
    EXPECT_EQ(dlg.itemText(CKestrelDlg::NoticeText), QStringLiteral("公告：今晚维护"));
    StoreResult<AccountRecord> account = service->accounts().account(kUser);
    ASSERT_TRUE(account);
    account->notice = QStringLiteral("新公告：明日开新区");
    ASSERT_TRUE(service->accounts().save(*account));
    // The refresh logs in again and stores the answer; the next tick shows it.
    ASSERT_TRUE(WaitUntil([&] {
        dlg.OnTimer();
        return dlg.itemText(CKestrelDlg::NoticeText) == QStringLiteral("新公告：明日开新区");
    }));
    // The title names the account and the reminder mailbox as loaded from the service.
    EXPECT_TRUE(dlg.windowTitle().contains(QStringLiteral("账号:alice 接受提醒QQ邮箱:7654321@qq.com")));
}

// Counts what the window asks of its banner.
class RecordingBanner final : public IBanner {
public:
    explicit RecordingBanner(QStringList &log) : log(log) {}
    QWidget &widget() override { return area; }
    bool navigate(const QString &address) override
    {
        log.append(address);
        return true;
    }

private:
    QWidget area;
    QStringList &log;
};

TEST_F(MainWindow, BannerNavigatesOnlyWhenThePageAddressChanges)
{
    QStringList navigations;
    // The factory ignores its parent and services arguments.
    bannerFactory = [&navigations](QWidget *, std::function<platform::Services()>) {
        return std::make_unique<RecordingBanner>(navigations);
    };
    CKestrelDlg &dlg = open();
    const QString page = service.webUrl(QStringLiteral("/banner.html")).toString();
    // Opening navigates once to the service's banner page.
    ASSERT_EQ(navigations, QStringList{page});
    // Neither a refresh with the same page address nor a tick navigates again.
    dlg.RefreshNotice();
    dlg.OnTimer();
    EXPECT_EQ(navigations, QStringList{page});

    const QString other = service.webUrl(QStringLiteral("/index.html")).toString();
    account.pageUrl = other;
    // A changed page address navigates once, even when refreshed twice.
    dlg.RefreshNotice();
    dlg.RefreshNotice();
    EXPECT_EQ(navigations, (QStringList{page, other}));
}

TEST_F(MainWindow, BannerShowsTheServicePageOnlyOnceTheWindowIsShown)
{
    CKestrelDlg &dlg = open();
    auto *banner = dynamic_cast<TextBanner *>(&dlg.banner());
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(dlg.item(CKestrelDlg::Banner), &banner->widget());
    EXPECT_EQ(banner->address(), service.webUrl(QStringLiteral("/banner.html")));
    // Nothing is fetched while the window is hidden.
    EXPECT_EQ(banner->fetchCount(), 0);

    const QUrl image = service.webUrl(QStringLiteral("/banner.png"));
    dlg.show();
    ASSERT_TRUE(WaitUntil([&] { return banner->hasImage(image); }));
    EXPECT_TRUE(banner->toPlainText().contains(QStringLiteral("发布站广告监控")))
        << banner->toPlainText().toStdString();
    // After the window is shown the banner fetches twice: the page, and the image the page refers
    // to.
    EXPECT_EQ(banner->fetchCount(), 2);

    // Its link goes to the user's browser through the window's services.
    QTextCursor found = banner->document()->find(QStringLiteral("了解详情"));
    ASSERT_FALSE(found.isNull());
    QTextCursor middle(banner->document());
    // The click lands one character into the link text, not on its edge, so it hits the link.
    middle.setPosition(found.selectionStart() + 1);
    QTest::mouseClick(banner->viewport(), Qt::LeftButton, {}, banner->cursorRect(middle).center());
    ASSERT_EQ(fakes.shell.opened.size(), 1u);
    // The link goes through the shell fake and not a real browser.
    EXPECT_EQ(fakes.shell.opened.front(), service.webUrl(QStringLiteral("/")));
}

TEST_F(MainWindow, TopmostWhileTheLoginRunsAndNotOnceStarted)
{
    CKestrelDlg &dlg = open();
    // The window is topmost while the login runs and drops that flag once Create() returns.
    EXPECT_TRUE(topmostDuringLogin);
    EXPECT_FALSE(dlg.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(MainWindow, ClosingHidesAndALeftClickOnTheTrayIconBringsTheWindowBack)
{
    CKestrelDlg &dlg = open();
    ASSERT_TRUE(fakes.tray.added);
    EXPECT_EQ(fakes.tray.tip, QStringLiteral("Vorlant 高阶版v12.4"));
    EXPECT_FALSE(fakes.tray.icon.isNull());

    QSignalSpy finished(&dlg, &QDialog::finished);
    dlg.show();
    // While a tray icon exists, close is refused and only hides the window. The timer keeps
    // running and the dialog does not finish.
    EXPECT_FALSE(dlg.close()) << "the close is refused";
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(finished.count(), 0) << "the program goes on";
    EXPECT_TRUE(dlg.timer().isActive());

    // Clicks other than the left one neither show the window nor a menu.
    for (const auto reason :
         {QSystemTrayIcon::DoubleClick, QSystemTrayIcon::MiddleClick, QSystemTrayIcon::Unknown}) {
        ASSERT_TRUE(fakes.tray.activate(reason));
        EXPECT_FALSE(dlg.isVisible()) << reason;
    }
    EXPECT_TRUE(fakes.menus.shown.empty());

    // The window is minimized and then hidden, so the Trigger must restore it to normal and not
    // just show it minimized.
    dlg.showMinimized();
    dlg.hide();
    ASSERT_TRUE(fakes.tray.activate(QSystemTrayIcon::Trigger));
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(dlg.isMinimized()) << "shown normally";
    EXPECT_FALSE(dlg.windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << "in front, but not topmost";
    EXPECT_TRUE(fakes.menus.shown.empty());
    EXPECT_EQ(finished.count(), 0);
}

TEST_F(MainWindow, TrayMenuOffersOnlyExitWhichRemovesTheIconAndEndsWithMinusOne)
{
    open();
    // Choice 0 stands for a dismissed menu.
    fakes.menus.choice = 0;
    ASSERT_TRUE(fakes.tray.activate(QSystemTrayIcon::Context, QPoint(1200, 970)));
    ASSERT_EQ(fakes.menus.shown.size(), 1u);
    EXPECT_EQ(fakes.menus.shown[0].commands, (std::vector<int>{res::CmdExit}));
    EXPECT_EQ(fakes.menus.shown[0].texts, QStringList{QStringLiteral("退出Vorlant-高阶版")});
    EXPECT_EQ(fakes.menus.shown[0].pos, QPoint(1200, 970));
    // The menu opens at the click position, aligned to its top-right corner.
    EXPECT_EQ(fakes.menus.shown[0].align, platform::MenuAlign::TopRight);
    EXPECT_TRUE(fakes.processExit.codes.empty()) << "a dismissed menu ends nothing";
    EXPECT_TRUE(fakes.tray.added);

    fakes.menus.choice = res::CmdExit;
    ASSERT_TRUE(fakes.tray.activate(QSystemTrayIcon::Context));
    EXPECT_FALSE(fakes.tray.added);
    // Exit removes the icon and hands -1 to the process exit fake, which records the code instead
    // of ending the test process.
    EXPECT_EQ(fakes.processExit.codes, std::vector<int>{-1});
}

TEST_F(MainWindow, WithoutANotificationAreaClosingEndsTheProgram)
{
    // With no notification area, the tray cannot hold the window, so close must end it.
    fakes.tray.available = false;
    CKestrelDlg &dlg = open();
    QSignalSpy finished(&dlg, &QDialog::finished);
    dlg.show();
    dlg.close();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0][0].toInt(), int(platform::IDCANCEL));
    // The dialog finishes with IDCANCEL, and the process exit fake records nothing.
    EXPECT_TRUE(fakes.processExit.codes.empty()) << "an ordinary end, not the tray's";
}

TEST_F(MainWindow, F1ShowsTheAboutBox)
{
    CKestrelDlg &dlg = open();
    int abouts = 0;
    dlg.setAboutRunner([&](CKestrelDlg &) { ++abouts; });
    dlg.show();
    dlg.activateWindow();
    // Keys reach the domain list only once the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    QTest::keyClick(&dlg.domainList(), Qt::Key_F1);
    EXPECT_EQ(abouts, 1);
}

TEST(AboutBox, ShowsTheIconNameAndVersionAndClosesWithOk)
{
    // The about box takes its icon from the application window icon, which is set first.
    QApplication::setWindowIcon(res::appIcon());
    CAboutDlg about;
    ASSERT_TRUE(about.Create());
    EXPECT_EQ(about.windowTitle(), QStringLiteral("关于 Kestrel"));
    bool version = false;
    bool icon = false;
    for (const QLabel *label : about.findChildren<QLabel *>()) {
        version = version || label->text() == QStringLiteral("Kestrel 1.0 版");
        icon = icon || !label->pixmap().isNull();
    }
    EXPECT_TRUE(version);
    EXPECT_TRUE(icon);
    auto *ok = about.control<QPushButton>(platform::IDOK);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), QStringLiteral("确定"));
    QSignalSpy finished(&about, &QDialog::finished);
    about.show();
    ok->click();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0][0].toInt(), int(platform::IDOK));
}

// Without a fixture: a login that returns false makes Create() fail before the timer starts or
// anything is written to the session.
TEST(MainWindowStart, CancelledLoginEndsBeforeAnyThreadOrTimer)
{
    ConnectSession session;
    QTemporaryDir dir;
    AccountState account(dir.path() + QLatin1Char('/'));
    ServiceBase web;
    CKestrelDlg::StartOptions options;
    options.login = [](CKestrelDlg &) { return false; };
    options.dataHost = QStringLiteral("127.0.0.1");
    options.writeShortcut = false;
    options.loadFiles = false;
    CKestrelDlg dlg(session, account, web, options);
    EXPECT_FALSE(dlg.Create());
    EXPECT_FALSE(dlg.timer().isActive());
    EXPECT_EQ(session.sendWritePosition(), 0);
}

// A desktop notification service that either takes every notice or none.
class RecordingNotifier final : public platform::IChangeNotifier {
public:
    void notify(const platform::ChangeNotice &notice, std::function<void()> onView,
                std::function<void()> onUnanswered) override
    {
        notices.push_back(notice);
        view = std::move(onView);
        if (!answers)
            onUnanswered();
    }

    bool answers = true;
    std::vector<platform::ChangeNotice> notices;
    std::function<void()> view;
};

// The main window with the program's reminders: settings, record, quiet hours,
// the connection's state, all in files of the test's own.
class MainWindowWithReminders : public MainWindow {
protected:
    // The base SetUp runs first. The reminders live in a temporary folder and are loaded before
    // open(), which passes the reminders pointer to the window.
    void SetUp() override
    {
        MainWindow::SetUp();
        ASSERT_TRUE(files.isValid());
        own = std::make_unique<ClientReminders>(ClientReminders::Files{
            files.filePath(QStringLiteral("settings.ini")), files.filePath(QStringLiteral("reminders.txt")),
            files.filePath(QStringLiteral("config/autostart/vorlant.desktop")),
            QStringLiteral("/usr/bin/kestrel")});
        own->load();
        reminders = own.get();
    }

    // Opens the window and waits for the first complete list.
    CKestrelDlg &openReady()
    {
        // Waits for the first complete list, so later changes are told as changes and not taken as
        // part of the login's list.
        CKestrelDlg &dlg = open();
        EXPECT_TRUE(WaitUntil([&] { return dlg.completeListsTaken() == 1; }));
        return dlg;
    }

    // One more ad for a-game, told by the service as a change of that address.
    void changeAGame(const QString &name = QStringLiteral("热血九区"))
    {
        // Counts the record's entries first, then adds an ad and has the service announce a change
        // of a-game. Waiting for the record to grow ensures the window has handled that change.
        const qsizetype before = reminders->record().entries().size();
        ASSERT_TRUE(service->adWriter().addAds(
            {makeAd("http://www.a-game.com", QStringLiteral("新开发布站"), name, 0, "23:00")}));
        service->adsChanged({QStringLiteral("http://www.a-game.com")});
        ASSERT_TRUE(WaitUntil([&] { return qsizetype(reminders->record().entries().size()) > before; }));
    }

    // An empty result from apply is taken as every setting being stored.
    void choose(const ClientSettings &settings) { ASSERT_TRUE(reminders->apply(settings).isEmpty()); }

    // Builds local times on one fixed day, so only the hour and minute matter for quiet hours.
    static qint32 localTime(int hour, int minute)
    {
        return qint32(QDateTime(QDate(2027, 1, 15), QTime(hour, minute)).toSecsSinceEpoch());
    }

    // Icons are compared as 16x16 images.
    static QImage iconImage(const QIcon &icon) { return icon.pixmap(16, 16).toImage(); }

    QTemporaryDir files;
    std::unique_ptr<ClientReminders> own;
};

TEST_F(MainWindowWithReminders, EveryChangeGoesToTheRecordAndThePopupShowsCountsWhenChosen)
{
    CKestrelDlg &dlg = openReady();
    // The list that comes with the login is not recorded as a change.
    EXPECT_TRUE(reminders->record().entries().empty()) << "the list after the login is no change";
    EXPECT_EQ(fakes.tray.tip, CKestrelDlg::TrayTip);

    // Option off: the pop-up as it always was; the record has the change all the same.
    clock = localTime(12, 0);
    changeAGame();
    EXPECT_EQ(dlg.lastPopupText(), QStringLiteral("更新的网址:\r\nhttp://www.a-game.com"));
    ASSERT_EQ(reminders->record().entries().size(), 1u);
    const ReminderEntry &first = reminders->record().entries()[0];
    EXPECT_EQ(first.url, QStringLiteral("http://www.a-game.com"));
    EXPECT_EQ(first.remark, QStringLiteral("备注"));
    EXPECT_EQ(first.time, clock);
    EXPECT_EQ(first.added, 1);
    EXPECT_EQ(first.removed, 0);
    EXPECT_FALSE(first.heldBack);
    // The tray tip adds a line with the number of entries not yet seen.
    EXPECT_EQ(fakes.tray.tip, CKestrelDlg::TrayTip + QStringLiteral("\n1条提醒未查看"));

    ClientSettings settings;
    settings.showCounts = true;
    choose(settings);
    changeAGame(QStringLiteral("热血十区"));
    // With counts chosen, the URL is followed by the ads added and removed, +1 and −0, joined by a
    // no-break space.
    EXPECT_EQ(dlg.lastPopupText(), QStringLiteral("更新的网址:\r\nhttp://www.a-game.com  +1\u00a0−0"));
    const std::vector<CMsgWindow *> shown = popups();
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](CMsgWindow *popup) {
        return popup->itemText(CMsgWindow::BodyItem) == dlg.lastPopupText();
    }));
    EXPECT_EQ(fakes.tray.tip, CKestrelDlg::TrayTip + QStringLiteral("\n2条提醒未查看"));

    // The file has both, for the next start.
    ReminderRecord again(reminders->files().record);
    again.load();
    EXPECT_EQ(again.entries(), reminders->record().entries());
}

TEST_F(MainWindowWithReminders, QuietHoursHoldThePopupBackAndTheTrayShowsItUntilTheRecordIsOpened)
{
    ClientSettings settings;
    // Quiet hours from 22:00 to 7:00 span midnight, so 23:30 falls inside.
    settings.quiet = {true, QTime(22, 0), QTime(7, 0)};
    choose(settings);
    CKestrelDlg &dlg = openReady();
    const QImage plain = iconImage(fakes.tray.icon);

    clock = localTime(23, 30);
    changeAGame();
    EXPECT_TRUE(dlg.lastPopupText().isEmpty());
    EXPECT_TRUE(popups().empty()) << "no pop-up in quiet hours";
    ASSERT_EQ(reminders->record().entries().size(), 1u);
    // A change held back is still recorded, marked heldBack, and changes the tray icon.
    EXPECT_TRUE(reminders->record().entries()[0].heldBack);
    EXPECT_NE(iconImage(fakes.tray.icon), plain) << "the icon shows that something waits";
    EXPECT_EQ(fakes.tray.tip, CKestrelDlg::TrayTip + QStringLiteral("\n1条提醒未查看"));

    // Past the quiet hours the pop-up comes again; the icon still waits.
    clock = localTime(7, 0);
    changeAGame(QStringLiteral("热血十区"));
    EXPECT_EQ(dlg.lastPopupText(), QStringLiteral("更新的网址:\r\nhttp://www.a-game.com"));
    EXPECT_NE(iconImage(fakes.tray.icon), plain);

    // The tray menu offers the record; opening it marks everything seen.
    fakes.menus.choice = res::CmdReminderRecord;
    ASSERT_TRUE(fakes.tray.activate(QSystemTrayIcon::Context));
    ReminderRecordDlg *record = dlg.reminderRecordWindow();
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->isVisible());
    // Both entries show bold as unseen when the record opens. The held-back one carries the
    // quiet-hours note in its counts column.
    ASSERT_EQ(record->model().rowCount(), 2);
    EXPECT_TRUE(record->model().isBold(0));
    EXPECT_TRUE(record->model().isBold(1));
    EXPECT_EQ(record->model().index(1, ReminderListModel::CountsColumn).data().toString(),
              QStringLiteral("+1 −0（免打扰）"));
    // Opening the record marks every entry seen, which restores the plain icon and tip.
    EXPECT_EQ(reminders->record().unseenCount(), 0);
    EXPECT_EQ(iconImage(fakes.tray.icon), plain);
    EXPECT_EQ(fakes.tray.tip, CKestrelDlg::TrayTip);

    // A change while it is open shows at the top, bold, and counts as seen.
    changeAGame(QStringLiteral("热血十一区"));
    // A change that arrives while the record is open is inserted at the top, bold, and already
    // counted as seen.
    ASSERT_TRUE(WaitUntil([&] { return record->model().rowCount() == 3; }));
    EXPECT_TRUE(record->model().isBold(0));
    EXPECT_EQ(reminders->record().unseenCount(), 0);
    EXPECT_EQ(fakes.tray.tip, CKestrelDlg::TrayTip);

    // Opened again, nothing is new.
    record->hide();
    // Opened again from the tray, the top entry is no longer bold.
    ASSERT_TRUE(fakes.tray.activate(QSystemTrayIcon::Context));
    EXPECT_FALSE(record->model().isBold(0));

    // A double-click opens the address's ads.
    std::vector<QString> asked;
    dlg.setAdDetailRunner([&](CKestrelDlg &, const QString &url) { asked.push_back(url); });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(record));
    const QModelIndex cell = record->model().index(2, ReminderListModel::RemarkColumn);
    record->view().scrollTo(cell);
    const QPoint at = record->view().visualRect(cell).center();
    // A click selects the cell before the double-click. Row 2 is the oldest entry, a-game's first
    // change.
    QTest::mouseClick(record->view().viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(record->view().viewport(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(asked, std::vector<QString>{QStringLiteral("http://www.a-game.com")});
}

TEST_F(MainWindowWithReminders, TrayMenuAndCtrlCommaOpenTheSettingsWhichAreStored)
{
    CKestrelDlg &dlg = open();
    fakes.menus.choice = 0;
    ASSERT_TRUE(fakes.tray.activate(QSystemTrayIcon::Context));
    ASSERT_EQ(fakes.menus.shown.size(), 1u);
    // With reminders, the tray menu adds the record and settings commands before Exit.
    EXPECT_EQ(fakes.menus.shown[0].commands,
              (std::vector<int>{res::CmdReminderRecord, res::CmdSettings, res::CmdExit}));
    EXPECT_EQ(fakes.menus.shown[0].texts, (QStringList{QStringLiteral("提醒记录"), QStringLiteral("设置…"),
                                                       QStringLiteral("退出Vorlant-高阶版")}));

    std::vector<ClientSettings> shown;
    dlg.setSettingsRunner([&](CKestrelDlg &, ClientSettings &values) {
        shown.push_back(values);
        values.showCounts = true;
        values.autostart = true;
        return true;
    });
    fakes.menus.choice = res::CmdSettings;
    ASSERT_TRUE(fakes.tray.activate(QSystemTrayIcon::Context));
    ASSERT_EQ(shown.size(), 1u);
    // The settings dialog starts from the defaults, as nothing was chosen before.
    EXPECT_EQ(shown[0], ClientSettings{});
    EXPECT_TRUE(reminders->settings().showCounts);
    EXPECT_TRUE(loadClientSettings(reminders->files().settings).showCounts);
    // Accepting writes the settings file and the autostart entry, with no message.
    EXPECT_TRUE(QFile::exists(reminders->files().autostartEntry));
    EXPECT_TRUE(fakes.messageBox.shown.empty());

    // Ctrl+, in the main window; a cancelled dialog changes nothing.
    dlg.setSettingsRunner([&](CKestrelDlg &, ClientSettings &values) {
        shown.push_back(values);
        values.autostart = false;
        return false;
    });
    dlg.show();
    dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    // Ctrl+comma opens the settings from the domain list. A cancel keeps the stored settings and
    // leaves the autostart entry in place.
    QTest::keyClick(&dlg.domainList(), Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(shown[1].showCounts && shown[1].autostart);
    EXPECT_TRUE(QFile::exists(reminders->files().autostartEntry));
}

TEST_F(MainWindowWithReminders, SettingsThatCannotBeStoredAreTold)
{
    // The settings and autostart paths lie beneath reminders.txt, which add() below writes as a
    // file, so neither can be created there.
    own = std::make_unique<ClientReminders>(
        ClientReminders::Files{files.filePath(QStringLiteral("reminders.txt/settings.ini")),
                               files.filePath(QStringLiteral("reminders.txt")),
                               files.filePath(QStringLiteral("reminders.txt/autostart/vorlant.desktop")),
                               QStringLiteral("/usr/bin/kestrel")});
    reminders = own.get();
    ReminderEntry earlier;
    earlier.url = QStringLiteral("http://x.com");
    ASSERT_TRUE(reminders->record().add({earlier}));
    CKestrelDlg &dlg = open();
    dlg.setSettingsRunner([](CKestrelDlg &, ClientSettings &values) {
        values.autostart = true;
        return true;
    });
    // OnSettings must report both failures in one message.
    dlg.OnSettings();
    ASSERT_EQ(fakes.messageBox.shown.size(), 1u);
    EXPECT_TRUE(fakes.messageBox.shown[0].text.contains(QStringLiteral("设置未能保存")));
    EXPECT_TRUE(fakes.messageBox.shown[0].text.contains(QStringLiteral("开机启动项未能写入")));
}

TEST_F(MainWindowWithReminders, TitleAndTipSayTheDataIsNotCurrentAfterTenSecondsWithoutConnection)
{
    TcpRelay relay(service->dataPort());
    ASSERT_NE(relay.port(), 0);
    dataPort = relay.port();
    CKestrelDlg &dlg = openReady();
    const QString suffix = QStringLiteral("（连接中断）");
    // While connected, a tick leaves the title without the suffix.
    dlg.OnTimer();
    EXPECT_FALSE(dlg.windowTitle().endsWith(suffix));

    relay.cut();
    ASSERT_TRUE(WaitUntil([&] { return session.state() != ConnectSession::Connected; }));
    // The first tick after the cut starts the count. Ten seconds later the title is unchanged, and
    // at eleven both the title and the tip carry the suffix.
    dlg.OnTimer();
    clock += 10;
    dlg.OnTimer();
    EXPECT_FALSE(dlg.windowTitle().endsWith(suffix)) << "ten seconds are not more than ten";
    EXPECT_EQ(fakes.tray.tip, CKestrelDlg::TrayTip);
    ++clock;
    dlg.OnTimer();
    EXPECT_TRUE(dlg.windowTitle().endsWith(suffix)) << dlg.windowTitle().toStdString();
    EXPECT_EQ(fakes.tray.tip, CKestrelDlg::TrayTip + suffix);

    ASSERT_TRUE(relay.restore());
    ASSERT_TRUE(WaitUntil([&] { return session.state() == ConnectSession::Connected; }));
    // After reconnecting, the next tick removes the suffix from both.
    dlg.OnTimer();
    EXPECT_FALSE(dlg.windowTitle().endsWith(suffix));
    EXPECT_EQ(fakes.tray.tip, CKestrelDlg::TrayTip);
}

TEST_F(MainWindowWithReminders, SystemNotificationsReplaceThePopupWhenChosenAndAnswered)
{
    RecordingNotifier notifier;
    CKestrelDlg &dlg = openReady();
    // The notifier is set after the window is ready, so the login's list never reaches it.
    dlg.setChangeNotifier(&notifier);
    clock = localTime(12, 0);

    changeAGame();
    EXPECT_TRUE(notifier.notices.empty()) << "not chosen: the pop-up";
    EXPECT_EQ(popups().size(), 1u);

    ClientSettings settings;
    settings.systemNotifications = true;
    choose(settings);
    changeAGame(QStringLiteral("热血十区"));
    ASSERT_EQ(notifier.notices.size(), 1u);
    EXPECT_EQ(notifier.notices[0].title, QStringLiteral("你监控的网址广告有更新"));
    // The system notice joins the lines with LF, where the pop-up uses CRLF.
    EXPECT_EQ(notifier.notices[0].text, QStringLiteral("更新的网址:\nhttp://www.a-game.com"));
    EXPECT_EQ(notifier.notices[0].urls, QStringList{QStringLiteral("http://www.a-game.com")});
    EXPECT_EQ(popups().size(), 1u) << "no second pop-up";
    // The view callback points the address out the way the pop-up's view button does.
    notifier.view();
    const int row = rowOf(QStringLiteral("http://www.a-game.com"));
    ASSERT_TRUE(dlg.domainList().rowColor(row).has_value()) << "查看 points the address out";

    notifier.answers = false;
    changeAGame(QStringLiteral("热血十一区"));
    EXPECT_EQ(notifier.notices.size(), 2u);
    // When no service answers, onUnanswered brings up a pop-up instead, so there are two pop-ups.
    EXPECT_EQ(popups().size(), 2u) << "no service answered: the pop-up instead";
}

} // namespace
