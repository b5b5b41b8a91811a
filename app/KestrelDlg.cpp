/*
 * Main window of the client. The constructor wires the data session, list controls, banner, timer
 * and shortcuts; OnInitDialog runs the login, subscribes the message handlers, starts the session
 * and refresher threads, and fills the lists and tray. Session messages reach the GUI thread
 * through OnMessage and wait in pendingMessages while any WebCallGuard is alive. The outermost
 * guard delivers them once the synchronous web-service call ends. Ads change notifications update
 * the account, refill the domain list and tell the user by reminder, desktop notification or
 * pop-up. A one-second timer keeps the title, tray, heartbeat, banner and row highlight current.
 */
#include "app/KestrelDlg.h"

#include "account/ClientConnection.h"
#include "account/DomainEditing.h"
#include "account/DomainService.h"
#include "account/HostTools.h"
#include "account/MainWindowLogic.h"
#include "account/SearchHistory.h"
#include "account/ServiceBase.h"
#include "account/SiteLists.h"
#include "account/dialogs/DomainEdit.h"
#include "account/dialogs/LoginDlg.h"
#include "app/AboutDlg.h"
#include "app/MsgWindow.h"
#include "app/ReminderRecordDlg.h"
#include "app/SettingsDlg.h"
#include "app/ShowAdsDlg.h"
#include "net/tls/TlsStreamSecurity.h"
#include "platform/ChangeNotifier.h"
#include "platform/ControlHelpers.h"
#include "platform/MenuBuilder.h"
#include "platform/Tray.h"
#include "res/Resources.h"
#include "sites/AdvertisingWebDlg.h"
#include "sites/SiteListDialogs.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QGroupBox>
#include <QHeaderView>
#include <QMenu>
#include <QPointer>
#include <QShortcut>

using namespace MainWindowLogic;

namespace {
// How long rows pointed out by OnShowChanged keep their highlight before OnTimer clears it.
constexpr int kHighlightSeconds = 60;

// The default domain editor. Values are copied in and written back only on OK, so a cancel leaves
// the caller's values untouched. The site chooser opens a nested modal list and replaces the value
// only on OK.
bool runDomainEdit(CKestrelDlg &window, DomainEditValues &values)
{
    CDomainEdit dialog(&window);
    dialog.setServices(window.services());
    dialog.values = values;
    dialog.setSiteChooser([&window](QWidget *parent, QString &value) {
        SelectAdvertisingWebDlg sites(window.accountState(), parent);
        sites.setServices(window.services());
        sites.selectionValue = value;
        if (sites.DoModal() != platform::IDOK)
            return false;
        value = sites.selectionValue;
        return true;
    });
    if (dialog.DoModal() != platform::IDOK)
        return false;
    values = dialog.values;
    return true;
}

} // namespace

// Counts nested synchronous web calls in webCallDepth. While any guard lives, deliverPending
// leaves queued messages in place. When the outermost guard is destroyed, messages that arrived
// meanwhile are delivered, in order.
class CKestrelDlg::WebCallGuard {
public:
    explicit WebCallGuard(CKestrelDlg &window) : window(window) { ++window.webCallDepth; }
    ~WebCallGuard()
    {
        if (--window.webCallDepth == 0)
            window.deliverPending();
    }
    WebCallGuard(const WebCallGuard &) = delete;
    WebCallGuard &operator=(const WebCallGuard &) = delete;

private:
    CKestrelDlg &window;
};

const QColor CKestrelDlg::HighlightText = QColor(255, 255, 255);
const QColor CKestrelDlg::HighlightBack = QColor(218, 46, 22);
const QString CKestrelDlg::TrayTip = QStringLiteral("Vorlant 高阶版v12.4");

CKestrelDlg::CKestrelDlg(ConnectSession &session, AccountState &account, ServiceBase &webService,
                         StartOptions startOptions, QWidget *parent)
    : DialogWindow(res::dialog(res::MainDialog), parent), session(session), account(account),
      webService(webService), options(std::move(startOptions)),
      siteAdapter(&siteRowsData, OneAdDataCountColumns),
      now([] { return qint32(QDateTime::currentSecsSinceEpoch()); }),
      refresher(account, webService, options.accountRefreshPeriod)
{
    // The session connects to the resolved data host and reports its messages to this window
    // through OnMessage.
    session.configure(ResolveHost(options.dataHost).toStdString(), options.dataPort, this);
    // Null when the endpoint has no TLS, as useEndpoint leaves it.
    session.setSecurity(options.dataSecurity.get());
    bindControl(DomainList, domainListCtrl);
    bindControl(SiteList, siteListCtrl);
    // The lambda lets the banner read the window's current services on each use rather than a copy
    // taken now.
    bannerView = options.makeBanner(this, [this] { return services(); });
    bindControl(Banner, bannerView->widget());
    setWindowIcon(res::appIcon());
    tickTimer.setInterval(1000);
    connect(&tickTimer, &QTimer::timeout, this, &CKestrelDlg::OnTimer);
    connect(&domainListCtrl, &CLineColorListCtrl::rowClicked, this, &CKestrelDlg::OnDomainClicked);
    connect(&domainListCtrl, &CLineColorListCtrl::rowDoubleClicked, this,
            &CKestrelDlg::OnDomainDoubleClicked);
    connect(&domainListCtrl, &CLineColorListCtrl::rowRightClicked, this, &CKestrelDlg::OnDomainRightClicked);
    // The window manager's menu cannot take our About command; F1 stands in for it.
    auto *about = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(about, &QShortcut::activated, this, &CKestrelDlg::OnAbout);
    // The settings shortcut exists only with reminders; OnSettings also does nothing without them.
    if (options.reminders) {
        auto *settings = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
        connect(settings, &QShortcut::activated, this, &CKestrelDlg::OnSettings);
    }
}

CKestrelDlg::~CKestrelDlg()
{
    // The icon reports its clicks to this window.
    services().tray->remove();
    // Runs after the tray icon is removed, so no tray click reaches the window while it is being
    // torn down; stopThreads joins the session thread.
    stopThreads();
}

bool CKestrelDlg::OnInitDialog()
{
    domainListCtrl.setShowGrid(true);
    domainListCtrl.setSelectionBehavior(QAbstractItemView::SelectRows);
    domainMenu = platform::buildContextMenu(*res::findMenu(res::DomainListMenu));
    // Topmost while the login runs, so its dialog comes up in front of everything.
    setTopmost(true);

    // options.login, when set, replaces the login dialogs. A failed login ends the dialog with
    // Cancel and skips all further setup.
    const bool loggedIn = options.login ? options.login(*this) : runLoginDialogs();
    if (!loggedIn) {
        EndDialog(platform::IDCANCEL);
        return false;
    }

    // The handlers are in place before startThreads lets the session produce messages.
    subscriptions.push_back(messages.subscribe(this, &CKestrelDlg::OnConnected));
    subscriptions.push_back(messages.subscribe(this, &CKestrelDlg::OnLoginAck));
    subscriptions.push_back(messages.subscribe(this, &CKestrelDlg::OnAdsChange));
    subscriptions.push_back(messages.subscribe(this, &CKestrelDlg::OnSiteCatalogue));

    if (options.startThreads)
        startThreads();
    tickTimer.start();

    // Columns are rebuilt from none: six titled columns with their widths.
    domainListCtrl.DeleteAllItems();
    domainListCtrl.setColumnCount(0);
    const std::pair<const char *, int> columns[] = {
        {"监控的网址（完整网址）", 180},
        {"备注", 60},
        {"提醒方式", 67},
        {"只今明", 57},
        {"广告数", 48},
        {"更新时间", 126},
    };
    int column = 0;
    for (const auto &[title, width] : columns)
        domainListCtrl.InsertColumn(column++, QString::fromUtf8(title), width);

    siteListCtrl.SetColumns(
        {QStringLiteral("发布站地址"), QStringLiteral("开放时间"), QStringLiteral("广告条数")},
        {150, 120, 100});
    siteListCtrl.setCommandHandler(this);

    // Fetches the domains from the web service and fills both lists before the tray and banner are
    // set up.
    reloadDomainList();

    setTopmost(false);
    addTrayIcon();
    RefreshNotice();
    if (options.writeShortcut)
        CreateDesktopShortcut();
    if (options.loadFiles)
        loadStoredFiles();
    // Created at start and kept hidden; OnAdSearch only activates it.
    createAdSearchWindow();
    return true;
}

// Reopens the login dialog until it logs in (true) or is cancelled (false). A rejection with a
// message shows that message first; one without a message just reopens the dialog.
bool CKestrelDlg::runLoginDialogs()
{
    for (;;) {
        LoginDlg login(account, webService, this);
        login.setServices(services());
        if (login.DoModal() != platform::IDOK)
            return false;
        const LoginResult &result = login.loginResult;
        if (result.loggedIn())
            return true;
        if (!result.message.isEmpty())
            platform::showMessageBox(services(), this, result.message, QStringLiteral("提示"),
                                     platform::MessageIcon::Exclamation);
    }
}

void CKestrelDlg::startThreads()
{
    refresher.start();
    // The worker thread runs the session loop until stopThreads calls session.stop.
    worker = std::thread([this] { session.Run(); });
}

void CKestrelDlg::stopThreads()
{
    // Stopping the session first makes Run return, so the join does not block. The refresher stops
    // after the worker has been joined.
    session.stop();
    if (worker.joinable())
        worker.join();
    refresher.stop();
}

void CKestrelDlg::OnMessage(std::unique_ptr<MsgHeader> msg)
{
    // The message crosses to the GUI thread; it is freed there after dispatch,
    // or with the call itself if the window is gone first. The posted call must
    // be copyable, hence the shared pointer.
    std::shared_ptr<MsgHeader> owned = std::move(msg);
    platform::postToGui(this, [this, owned]() mutable {
        // Messages are always queued first, so they keep their order even when a web call holds
        // delivery back.
        pendingMessages.push_back(std::move(owned));
        deliverPending();
    });
}

void CKestrelDlg::deliverPending()
{
    // Rechecks the depth before each message, so a handler that starts a web call leaves the
    // remaining messages for its guard to deliver.
    while (webCallDepth == 0 && !pendingMessages.empty()) {
        std::shared_ptr<MsgHeader> msg = std::move(pendingMessages.front());
        pendingMessages.pop_front();
        messages.dispatch(&session, msg.get());
        // Ads change messages are handed to leftovers after dispatch rather than being freed here.
        if (msg && msg->type == kMsgUserAdsChangeNtf)
            leftovers.hand(std::move(msg));
    }
}

void CKestrelDlg::OnConnected(ConnectSession *target, MsgConnected &)
{
    // OnLoginAck reads this count: above 1 means a reconnection.
    ++account.connectionsMade;
    // Sends the credentials the login stored in the account, on every connection including
    // reconnections.
    MsgUserLoginReq login;
    login.body.set_username(account.userName.toStdString());
    login.body.set_password(account.password.toStdString());
    target->Send(login);
}

void CKestrelDlg::OnLoginAck(ConnectSession *target, MsgUserLoginAck &msg)
{
    // A nonzero code is ignored: no site request is sent and no login notice is emitted.
    if (msg.body.code() != 0)
        return;
    MsgGetAdvertisingWebInfoReq request;
    target->Send(request);
    emit loginNotices.loggedIn();
    // A service that came back may hold another list than the one shown.
    if (account.connectionsMade > 1)
        reloadDomainList();
}

void CKestrelDlg::OnSiteCatalogue(ConnectSession *, MsgGetAdvertisingWebInfoNtf &msg)
{
    applySiteCatalogue(account, msg.body);
}

void CKestrelDlg::OnAdsChange(ConnectSession *, MsgUserAdsChangeNtf &msg)
{
    // The first notification this window handles is taken as First, every later one as Compared.
    const CompleteList complete = heldCompleteList ? CompleteList::Compared : CompleteList::First;
    heldCompleteList = true;
    std::map<QString, AdsBySite> replaced;
    const AdsChange change = takeAdsChange(account, msg.body, now(), complete, &replaced);
    // Data that takeAdsChange replaced is passed to leftovers rather than being dropped here.
    leftovers.release(std::move(replaced));
    // completeLists counts only notifications whose ext is empty.
    if (msg.body.ext().empty())
        ++completeLists;
    // Refilled even when nothing changed, before the early return.
    FillDomainList();
    if (change.changed.isEmpty())
        return;
    // With reminders, the reminder record decides what to tell; without them, a pop-up is built
    // straight from the account.
    if (options.reminders)
        tellChange(change);
    else
        showChangePopup(change.changed, popupTextFor(account, change.changed));
}

void CKestrelDlg::tellChange(const AdsChange &change)
{
    const ClientReminders::Telling telling = options.reminders->take(account, change, now());
    reminderRecordChanged();
    // A quiet telling clears popupText and shows nothing, though the record and tray are already
    // updated.
    if (telling.quiet) {
        popupText.clear();
        return;
    }
    notifyChange(change.changed, telling.popupText);
}

void CKestrelDlg::notifyChange(const QStringList &changed, const QString &text)
{
    // Falls back to the pop-up when there is no notifier, desktop notifications are off in
    // settings, or there is no text.
    if (!notifier || !options.reminders->settings().systemNotifications || text.isEmpty()) {
        showChangePopup(changed, text);
        return;
    }
    popupText = text;
    // The QPointer makes both callbacks do nothing once the window is destroyed. The first shows
    // the changed rows; the second falls back to the pop-up.
    const QPointer<CKestrelDlg> self(this);
    platform::ChangeNotice notice{QStringLiteral("你监控的网址广告有更新"), text, changed};
    // The pop-up text uses CRLF line breaks; the desktop notice gets plain LF.
    notice.text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    notifier->notify(
        notice,
        [self, changed] {
            if (self)
                self->OnShowChanged(changed);
        },
        [self, changed, text] {
            if (self)
                self->showChangePopup(changed, text);
        });
}

void CKestrelDlg::showChangePopup(const QStringList &changed, const QString &text)
{
    popupText = text;
    // The pop-up frees itself; it only reaches back to this window while it lives.
    auto *popup = new CMsgWindow;
    const QImage skin = res::popupSkin();
    if (!skin.isNull())
        popup->SetSkin(skin);
    // A pop-up that fails to create is deleted here, since it will not free itself.
    if (!popup->CreatePopup(this)) {
        delete popup;
        return;
    }
    const QPointer<CKestrelDlg> self(this);
    // Both handlers check the QPointer, because the pop-up can outlive this window.
    popup->setShowChangedHandler([self](const QStringList &urls) {
        if (self)
            self->OnShowChanged(urls);
    });
    popup->setWorkAreaSource(
        [self] { return self ? self->services().desktop->workAreaOf(self) : platform::workArea(); });
    popup->SetMessage(popupText.isEmpty() ? QStringLiteral("更新的网址:") : popupText, changed);
    if (popupText.isEmpty())
        return; // not shown; it still counts down and goes away by itself
    popup->placeAtCorner(services().desktop->workAreaOf(this));
    popup->show();
    popup->raise();
    popup->update();
}

void CKestrelDlg::OnShowChanged(const QStringList &urls)
{
    showNormal();
    raise();
    activateWindow();
    // A selected row shows the selection colours only; the pointed-out rows must show theirs.
    domainListCtrl.clearSelection();
    domainListCtrl.ClearRowColors();
    for (const QString &url : urls) {
        const auto found = account.domains.find(url);
        // URLs no longer in the account, or without a row in the list, are skipped.
        if (found == account.domains.end() || found->second.row < 0)
            continue;
        domainListCtrl.SetRowColor(unsigned(found->second.row), HighlightText, HighlightBack);
    }
    domainListCtrl.setFocus();
    domainListCtrl.viewport()->update();
    // For example, now() at 1000 sets 1060; the first tick with now() at 1061 clears the colours.
    highlightUntil = now() + kHighlightSeconds;
}

void CKestrelDlg::FillDomainList()
{
    // Read before the rows are deleted, which loses the mark.
    const int mark = domainListCtrl.GetSelectionMark();
    domainListCtrl.DeleteAllItems();
    int row = 0;
    for (auto &[url, record] : account.domains) {
        const QStringList texts = domainRowTexts(record);
        domainListCtrl.InsertItem(row, texts[0]);
        for (int column = 1; column < texts.size(); ++column)
            domainListCtrl.SetItemText(row, column, texts[column]);
        // Each record stores its list row, which OnShowChanged uses to colour the right line.
        record.row = row++;
    }
    // Keep the marked row marked across a refill, as long as it still exists. While
    // changed rows are pointed out it stays unselected: a selected row would show the
    // selection colours instead of the highlight.
    if (mark >= 0 && mark < domainListCtrl.GetItemCount()) {
        // NoUpdate makes the row current without selecting it.
        if (highlightUntil != 0)
            domainListCtrl.selectionModel()->setCurrentIndex(domainListCtrl.model()->index(mark, 0),
                                                             QItemSelectionModel::NoUpdate);
        else
            domainListCtrl.setCurrentCell(mark, 0);
    }
    FillSiteList();
    domainListCtrl.viewport()->update();
}

void CKestrelDlg::FillSiteList()
{
    siteRowsData.clear();
    // The site list follows the current mark. With no mark, the list is emptied and the group
    // caption is left as it was.
    const int mark = domainListCtrl.GetSelectionMark();
    if (mark >= 0) {
        const QString url = domainListCtrl.GetItemText(mark, 0);
        setItemText(SelectionGroup, QStringLiteral("当前选择网址 ") + url);
        siteRowsData = siteRowsOf(account, url);
    }
    // The adapter reads siteRowsData, which was filled above.
    siteListCtrl.SetData(&siteAdapter);
}

void CKestrelDlg::OnDomainClicked(int row)
{
    if (row >= 0)
        FillSiteList();
}

void CKestrelDlg::OnDomainDoubleClicked(int)
{
    // Uses the selection mark, not the row argument.
    const int mark = domainListCtrl.GetSelectionMark();
    if (mark >= 0)
        runAdDetailWindow(domainListCtrl.GetItemText(mark, 0), this);
}

void CKestrelDlg::runAdDetailWindow(const QString &url, QWidget *parent)
{
    // adDetailRunner, when set, replaces the modal detail dialog.
    if (adDetailRunner) {
        adDetailRunner(*this, url);
        return;
    }
    ShowAdsDlg dialog(account, url, parent);
    dialog.setServices(services());
    dialog.DoModal();
}

void CKestrelDlg::OnDomainRightClicked(int row, const QPoint &globalPos)
{
    if (row < 0 || !domainMenu)
        return;
    // The menu returns 0 when it is dismissed without a choice.
    const int command = services().menus->track(*domainMenu, globalPos, platform::MenuAlign::TopLeft);
    if (command != 0)
        OnCommand(command);
}

void CKestrelDlg::OnCommand(int id)
{
    // Buttons and context-menu commands share handlers; every other id, including OK and Cancel,
    // goes to the base class.
    switch (id) {
    case AddButton:
        OnAdd();
        break;
    case ModifyButton:
    case res::CmdModify:
        OnModify();
        break;
    case DeleteButton:
    case res::CmdDelete:
        OnDelete();
        break;
    case AdSearchButton:
        OnAdSearch();
        break;
    case SiteStatusButton:
        OnSiteStatus();
        break;
    case LinkButton:
        OnOpenLink();
        break;
    case res::CmdCopy:
        OnCopyAddress();
        break;
    default:
        DialogWindow::OnCommand(id);
    }
}

void CKestrelDlg::OnCopyAddress()
{
    const int row = domainListCtrl.GetFirstSelected();
    if (row >= 0)
        platform::setClipboardText(services(), domainListCtrl.GetItemText(row, 0));
}

void CKestrelDlg::OnAdd()
{
    // A null before marks the edit as an addition. The fields start with placeholder text and the
    // account's mailbox.
    DomainEditValues values;
    values.url = kDomainAddressHint;
    values.remark = QStringLiteral("描述");
    values.remindText = QStringLiteral("都提醒");
    values.mailbox = account.mailbox;
    editAndSend(nullptr, values);
}

void CKestrelDlg::OnModify()
{
    const int row = domainListCtrl.GetFirstSelected();
    if (row < 0)
        return;
    const auto found = account.domains.find(domainListCtrl.GetItemText(row, 0));
    if (found == account.domains.end())
        return;
    // Copied, so a list reload during the edit cannot change what the edit is compared against.
    const DomainRecord before = found->second;
    DomainEditValues values;
    values.url = before.url;
    values.remark = before.remark;
    values.remindText = remindTypeText(before.remindType);
    values.mailbox = account.mailbox;
    values.publishing = before.publishing;
    values.jinminhou = before.jinminhou;
    editAndSend(&before, values);
}

bool CKestrelDlg::editDomain(DomainEditValues &values)
{
    return domainEditor ? domainEditor(*this, values) : runDomainEdit(*this, values);
}

void CKestrelDlg::editAndSend(const DomainRecord *before, DomainEditValues values)
{
    // After a refusal, the editor reopens with the user's values. It stops on cancel, or when
    // applyEditedDomain returns true.
    while (editDomain(values)) {
        if (applyEditedDomain(before, values))
            return;
    }
}

bool CKestrelDlg::applyEditedDomain(const DomainRecord *before, const DomainEditValues &values)
{
    // An address without "http" is not one the service can watch; the old one stays.
    if (!values.url.contains(QStringLiteral("http")))
        return true;
    DomainRecord after;
    after.url = values.url;
    after.remark = values.remark;
    after.publishing = values.publishing;
    after.jinminhou = values.jinminhou;
    after.remindType = remindTypeCode(values.remindText);
    // Holds session messages back until the web call and any reload finish; the nested guard in
    // reloadDomainList only adds depth.
    WebCallGuard guard(*this);
    const std::optional<DomainReply> reply = sendDomainEdit(webService, account.activityLog, before, after);
    if (!reply)
        return true; // nothing changed
    // A refusal returns false, so editAndSend reopens the editor with the same values.
    if (!reply->ok()) {
        showRefusal(*reply);
        return false;
    }
    reloadDomainList();
    return true;
}

void CKestrelDlg::showRefusal(const DomainReply &reply)
{
    QString text = reply.message.trimmed();
    // An unanswered request gets the connection text, even if a message is present; an answered
    // one with a blank message gets the generic save text.
    if (!reply.answered)
        text = QStringLiteral("无法连接服务器，请检查网络后重试。");
    else if (text.isEmpty())
        text = QStringLiteral("服务器未能保存，请稍后再试。");
    platform::showMessageBox(services(), this, text, QStringLiteral("提示"),
                             platform::MessageIcon::Exclamation);
}

void CKestrelDlg::reloadDomainList()
{
    WebCallGuard guard(*this);
    RefreshDomains(account, webService); // keeps the list on a failure
    FillDomainList();
}

void CKestrelDlg::OnDelete()
{
    const int row = domainListCtrl.GetFirstSelected();
    if (row < 0)
        return;
    // Nothing is deleted unless the user confirms with OK.
    const int answer = platform::showMessageBox(services(), this, QStringLiteral("确认要删除此域名么？"),
                                                QStringLiteral("提示"), platform::MessageIcon::Exclamation,
                                                platform::MessageButtons::OkCancel);
    if (answer != platform::IDOK)
        return;
    WebCallGuard guard(*this);
    // Deletes by the address in column 0. The list is reloaded even after a refusal.
    const DomainReply reply = DelDomain(webService, account.activityLog, domainListCtrl.GetItemText(row, 0));
    if (!reply.ok())
        showRefusal(reply);
    reloadDomainList();
}

void CKestrelDlg::OnAdSearch()
{
    showAdSearchWindow();
}

void CKestrelDlg::OnSiteStatus()
{
    runSiteStatusWindow();
}

void CKestrelDlg::OnOpenLink()
{
    platform::shellOpen(services(), account.linkUrl);
}

void CKestrelDlg::OpenSite(Cell cell)
{
    // Rejects cells outside the adapter's rows.
    if (cell.row < 0 || cell.row >= siteAdapter.GetCount())
        return;
    // Column 0 holds the site name, which is looked up in the account's sites; an empty address
    // opens nothing.
    const QString address = LookupSiteAddress(account.sites, siteAdapter.GetText(cell.row, 0));
    if (!address.isEmpty())
        platform::shellOpen(services(), address);
}

void CKestrelDlg::openHandler(CVirtualListCtrl &, Cell cell)
{
    OpenSite(cell);
}

void CKestrelDlg::OnTimer()
{
    // The title is rebuilt from scratch on every one-second tick before its suffixes are appended.
    QString title = mainWindowTitle(account.userName, account.mailbox);
    if (options.reminders) {
        ConnectionWatch &watch = options.reminders->connection();
        // observe reports when the connection state changes what the tray should show.
        if (watch.observe(session.state() == ConnectSession::Connected, now()))
            refreshTray();
        if (watch.dataStale())
            title += QString::fromUtf16(kConnectionDownSuffix);
    }
    watchDataCertificate(title);
    setWindowTitle(title);
    // heartbeatDue decides from the heartbeats counter whether this tick sends a heartbeat on the
    // data session.
    if (heartbeatDue(heartbeats)) {
        MsgAllHeartBeatNtf beat;
        session.Send(beat);
    }
    RefreshNotice();
    // Ends the highlight set by OnShowChanged once its time has passed.
    if (highlightUntil != 0 && now() > highlightUntil) {
        highlightUntil = 0;
        domainListCtrl.ClearRowColors();
        domainListCtrl.viewport()->update();
    }
}

void CKestrelDlg::watchDataCertificate(QString &title)
{
    const IStreamSecurity::Outcome refused = session.securityFailure();
    if (!refused.certificate) {
        // Secured since, or never refused: a later refusal is written again.
        certificateFailureLogged.clear();
        return;
    }
    title += QStringLiteral("（") + kCertificateInvalid + QStringLiteral("）");
    // Each reconnection is refused alike; the log takes the reason once.
    if (refused.failure == certificateFailureLogged)
        return;
    // Remembering the reason stops later ticks from logging it again. The memory is cleared once
    // no certificate failure is reported.
    certificateFailureLogged = refused.failure;
    account.activityLog.write(QStringLiteral("数据服务器 %1:%2 %3")
                                  .arg(options.dataHost)
                                  .arg(options.dataPort)
                                  .arg(QString::fromStdString(refused.failure)));
}

void CKestrelDlg::RefreshNotice()
{
    // The notice is set only when its text differs.
    if (itemText(NoticeText) != account.noticeText)
        setItemText(NoticeText, account.noticeText);
    if (account.pageUrl != account.shownPageUrl) {
        // shownPageUrl is updated even when the banner refuses the address, so a refused address
        // is not retried on every tick.
        navigateBanner(account.pageUrl);
        account.shownPageUrl = account.pageUrl;
    }
}

void CKestrelDlg::closeEvent(QCloseEvent *event)
{
    // The title bar's close and Alt+F4 only hide the window; the tray icon brings it
    // back. Without a notification area there would be no way back: then closing
    // ends the program as it does for any other window.
    event->ignore();
    const platform::Services s = services();
    // Hiding is allowed only when the icon is both added and the tray is available.
    if (s.tray->isAdded() && s.tray->isAvailable()) {
        hide();
        return;
    }
    // Goes the same way as the dialog's Cancel command.
    OnCommand(platform::IDCANCEL);
}

void CKestrelDlg::setTopmost(bool on)
{
    platform::setTopmost(*this, on);
}

void CKestrelDlg::bringToFront()
{
    platform::bringToFront(*this);
}

void CKestrelDlg::OnTrayNotify(QSystemTrayIcon::ActivationReason reason, const QPoint &globalPos)
{
    // A left click brings the window forward, a context click opens the menu, and other
    // activations are ignored.
    if (reason == QSystemTrayIcon::Trigger) {
        bringToFront();
        return;
    }
    if (reason != QSystemTrayIcon::Context)
        return;
    // The menu with reminder commands is used only when reminders exist; a missing template shows
    // nothing.
    const platform::MenuTemplate *tpl =
        res::findMenu(options.reminders ? res::TrayMenuWithReminders : res::TrayMenu);
    const std::unique_ptr<QMenu> menu = tpl ? platform::buildContextMenu(*tpl) : nullptr;
    if (!menu)
        return;
    switch (services().menus->track(*menu, globalPos, platform::MenuAlign::TopRight)) {
    case res::CmdExit:
        OnExit();
        break;
    case res::CmdReminderRecord:
        OnReminderRecord();
        break;
    case res::CmdSettings:
        OnSettings();
        break;
    default:
        break;
    }
}

void CKestrelDlg::OnExit()
{
    // No thread is stopped and no window destroyed first: the refresh thread may be
    // blocked in a web request. Every file is closed after each write already.
    const platform::Services s = services();
    s.tray->remove();
    // Ends the process at once with status -1, after the tray icon is removed.
    s.processExit->exitNow(-1);
}

void CKestrelDlg::OnAbout()
{
    if (aboutRunner) {
        aboutRunner(*this);
        return;
    }
    CAboutDlg about(this);
    about.setServices(services());
    about.DoModal();
}

void CKestrelDlg::OnSettings()
{
    if (!options.reminders)
        return;
    // A copy is edited; it is applied only on confirmation, and apply returns error text or an
    // empty string.
    ClientSettings values = options.reminders->settings();
    bool confirmed = false;
    if (settingsRunner) {
        confirmed = settingsRunner(*this, values);
    } else {
        SettingsDlg dialog(this);
        dialog.setServices(services());
        dialog.values = values;
        confirmed = dialog.DoModal() == platform::IDOK;
        values = dialog.values;
    }
    if (!confirmed)
        return;
    const QString failed = options.reminders->apply(values);
    if (!failed.isEmpty())
        platform::showMessageBox(services(), this, failed, QStringLiteral("提示"),
                                 platform::MessageIcon::Exclamation);
}

void CKestrelDlg::OnReminderRecord()
{
    if (!options.reminders)
        return;
    // Created once and reused; each call presents it again.
    if (!recordWindow) {
        // No parent: like the ad search, it has a taskbar button of its own and
        // stays up while this window is hidden in the tray.
        recordWindow = std::make_unique<ReminderRecordDlg>(
            options.reminders->record(),
            [this](ReminderRecordDlg &window, const QString &url) { runAdDetailWindow(url, &window); });
        recordWindow->setServices(services());
        recordWindow->Create();
    }
    recordWindow->present();
    refreshTray();
}

void CKestrelDlg::reminderRecordChanged()
{
    // Only a visible record window reloads the record; the tray is refreshed either way.
    if (recordWindow && recordWindow->isVisible())
        recordWindow->takeRecord();
    refreshTray();
}

void CKestrelDlg::refreshTray()
{
    if (!services().tray->isAdded())
        return;
    const TrayLook look = trayLook();
    // Re-adds the icon only when the tip or waiting flag differs from what was last added.
    if (look.tip != trayTipShown || look.waiting != trayWaitingShown)
        addTrayIcon();
}

CKestrelDlg::TrayLook CKestrelDlg::trayLook() const
{
    // Without reminders, the tip is fixed and the icon never shows waiting.
    if (!options.reminders)
        return {TrayTip, false};
    const ClientReminders &reminders = *options.reminders;
    return {trayTipFor(TrayTip, reminders.record().unseenCount(), reminders.connection().dataStale()),
            reminders.record().waiting()};
}

SearchContext CKestrelDlg::searchContext()
{
    SearchContext context;
    context.account = &account;
    // Requests from the search window go out on this window's data session.
    context.send = [this](MsgHeader &request) { session.Send(request); };
    context.logins = &loginNotices;
    context.dispatcher = &messages;
    return context;
}

void CKestrelDlg::createAdSearchWindow()
{
    // No parent: the search window has its own taskbar button and stays up
    // while this window is hidden.
    adSearchWindow = std::make_unique<QueryAdsDlg>(searchContext());
    adSearchWindow->setServices(services());
    adSearchWindow->Create();
}

void CKestrelDlg::showAdSearchWindow()
{
    if (!adSearchWindow)
        return;
    // The main window hides while the search window is active.
    adSearchWindow->Activate(this, false);
    hide();
}

void CKestrelDlg::runSiteStatusWindow()
{
    if (siteStatusRunner) {
        siteStatusRunner(*this);
        return;
    }
    AdvertisingWebDlg dialog(
        account, messages, [this](MsgHeader &request) { session.Send(request); }, this);
    dialog.setServices(services());
    dialog.DoModal();
}

void CKestrelDlg::navigateBanner(const QString &url)
{
    bannerView->navigate(url);
}

void CKestrelDlg::addTrayIcon()
{
    const TrayLook look = trayLook();
    // Stored so refreshTray can tell when the look has changed.
    trayTipShown = look.tip;
    trayWaitingShown = look.waiting;
    services().tray->add(
        trayWaitingShown ? res::appIconWaiting() : res::appIcon(), trayTipShown,
        [this](QSystemTrayIcon::ActivationReason reason, const QPoint &pos) { OnTrayNotify(reason, pos); });
}

void CKestrelDlg::loadStoredFiles()
{
    loadSearchHistories(account);
    LoadSiteLists(account);
}

// The web service and the data connection use the same host, each on its own port. A TLS security
// object for the data connection is made only when the endpoint carries TLS settings.
void useEndpoint(const ServiceEndpoint &endpoint, ServiceBase &webService, CKestrelDlg::StartOptions &options)
{
    webService.setEndpoint(endpoint.host, endpoint.webPort);
    webService.setTls(endpoint.tls);
    options.dataHost = endpoint.host;
    options.dataPort = endpoint.dataPort;
    // The connection is made to the resolved address; the certificate must
    // name the host as configured.
    options.dataSecurity =
        endpoint.tls ? std::make_shared<TlsStreamSecurity>(*endpoint.tls, endpoint.host) : nullptr;
}
