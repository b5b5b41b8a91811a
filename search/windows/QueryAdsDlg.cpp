/*
 * Implements the ad search window on top of SearchWindow. It fills the date and time boxes, sends
 * MsgUserSearchAdsReq with the account's site list, and turns each MsgUserSearchAdsAck into result
 * rows and per-site counts. The first page of a search resets the count list, while later pages
 * only append ads. Row commands open a site or an address, or run a further search modally through
 * the context's runWindow. The system commands decide whether the window hides itself (the main
 * instance) or ends (a nested one).
 */
#include "search/windows/QueryAdsDlg.h"

#include "account/AccountState.h"
#include "net/message.pb.h"
#include "platform/ControlHelpers.h"
#include "platform/Tray.h"
#include "res/Resources.h"
#include "search/SearchKeys.h"
#include "search/windows/QueryHisDlg.h"
#include "search/windows/QueryJumpDlg.h"
#include "search/windows/SearchHelpDlg.h"
#include "sites/AdvertisingWebDlg.h"
#include "sites/SiteListDialogs.h"

#include <QCloseEvent>
#include <QComboBox>

QueryAdsDlg::QueryAdsDlg(const SearchContext &context, QWidget *parent)
    : SearchWindow(res::AdSearchDialog, context, SearchHistory::ads, SearchPager(1, true), parent)
{
    // This only records the handler. The subscription is made in Activate, because
    // subscribesOnCreate() returns false for this window.
    answerWith(this, &QueryAdsDlg::OnSearchAdsAck);
    bindControl(CountList, countList);
    // A nested search replaces this with CellListMenu after construction, which leaves out the
    // three further searches.
    resultList.setMenuId(res::AdResultListMenu);
}

bool QueryAdsDlg::OnInitDialog()
{
    setWindowIcon(res::appIcon());
    const std::pair<int, QStringList> choiceBoxes[] = {{TimeBox, SearchKeys::timeChoices()},
                                                       {DateBox, SearchKeys::dateChoices(today)}};
    for (const auto &[id, choices] : choiceBoxes) {
        QComboBox *box = control<QComboBox>(id);
        for (const QString &choice : choices)
            platform::AddString(*box, choice);
        // Nothing chosen until the user chooses: the key gets no date or time.
        box->setCurrentIndex(-1);
        box->setEditText(QString());
    }
    // The base class then subscribes or not, fills the key box and runs the preset key's search.
    // The choice boxes must be filled first, because fullKey reads them.
    return SearchWindow::OnInitDialog();
}

void QueryAdsDlg::setUpLists()
{
    countList.setServices(services());
    resultList.SetColumns({QStringLiteral("发布站网址"), QStringLiteral("游戏网址"),
                           QStringLiteral("服务器名"), QStringLiteral("服务器IP"), QStringLiteral("开机时间"),
                           QStringLiteral("其它信息")},
                          {120, 180, 110, 110, 91, 450});
    countList.SetColumns({QStringLiteral("发布站网址"), QStringLiteral("开机时间"), QStringLiteral("条数")},
                         {120, 91, 37});
    countList.setCommandHandler(this);
}

void QueryAdsDlg::Activate(QWidget *mainWindow, bool asNested)
{
    // Subscribing takes the answers over from any window that held them before.
    subscribe();
    if (asNested) {
        nested = true;
        return;
    }
    mainWnd = mainWindow;
    platform::bringToFront(*this);
}

QString QueryAdsDlg::fullKey(const QString &plain) const
{
    return SearchKeys::adSearchKey(plain, itemText(DateBox), itemText(TimeBox));
}

void QueryAdsDlg::sendRequest(const QString &key, int index)
{
    MsgUserSearchAdsReq request;
    request.body.set_key(key.toStdString());
    request.body.set_index(index);
    // The account's current site list goes with every page request, so a change to it applies from
    // the next request on.
    request.body.set_adweb(account().siteListValue.toStdString());
    send(request);
}

void QueryAdsDlg::OnSearchAdsAck(ConnectSession *, MsgUserSearchAdsAck &msg)
{
    const Proto::UserSearchAdsAck &body = msg.body;
    // pageIndex is the page last asked for. Because this pager counts from 1, the value 1 means
    // the first page of a search.
    const bool firstPage = paging().pageIndex() == 1;
    if (firstPage)
        adCounts.clear();
    for (const Proto::OneAdInfoCount &info : body.adslistcount())
        adCounts.push_back(OneAdDataCount::fromProto(info));
    for (const Proto::OneAdInfo &info : body.adslist()) {
        OneAdData row = OneAdData::fromProto(info);
        // Every displayed text is passed through clipCellText, so an overlong value shows as a
        // dash.
        for (QString *text : {&row.strGameWeb, &row.strAdvertisingWeb, &row.strAdName, &row.strIp,
                              &row.strOpenTime, &row.strOtherInfo})
            *text = SearchKeys::clipCellText(*text);
        ads.push_back(std::move(row));
    }
    // This is called after the rows are appended, so the status line counts this page's rows as
    // well.
    answered(body.count(), body.seachtype());
    // The count list is rebound only after a first page, the only time its rows are rebuilt.
    if (firstPage)
        countList.SetData(&countsAdapter);
}

void QueryAdsDlg::OnCommand(int id)
{
    switch (id) {
    case SiteStatusButton: {
        // Each of these windows lives on the stack, runs modally, and is destroyed when runWindow
        // returns.
        AdvertisingWebDlg status(account(), *context().dispatcher, context().send, this);
        status.setServices(services());
        context().runWindow(status);
        return;
    }
    case SiteListButton: {
        AdvertisingWebSettingDlg settings(account(), this);
        settings.setServices(services());
        context().runWindow(settings);
        return;
    }
    case HelpButton: {
        CSearchHelpDlg help(this);
        help.setServices(services());
        context().runWindow(help);
        return;
    }
    case JumpSearchButton:
        // A row of -1 opens the search with no preset key.
        runKeySearch<QueryJumpDlg>(-1);
        return;
    case HistorySearchButton:
        runKeySearch<QueryHisDlg>(-1);
        return;
    default:
        SearchWindow::OnCommand(id);
    }
}

template <class Window> void QueryAdsDlg::runKeySearch(int row)
{
    Window window(context(), this);
    window.setServices(services());
    if (row >= 0)
        window.presetKey = ads[size_t(row)].strGameWeb;
    context().runWindow(window);
}

void QueryAdsDlg::OpenCell(Cell cell)
{
    if (cell.row < 0 || cell.row >= int(ads.size()))
        return;
    const OneAdData &row = ads[size_t(cell.row)];
    // Column 0 shows the publishing site, which is looked up by name. Any other column opens the
    // game address, if it has one.
    if (cell.column == 0) {
        OpenSite(row.strAdvertisingWeb);
        return;
    }
    if (!row.strGameWeb.isEmpty())
        platform::shellOpen(services(), row.strGameWeb);
}

void QueryAdsDlg::OpenSite(const QString &name)
{
    // The site name is resolved to an address through the account's site list, and a name that is
    // not found opens nothing.
    const QString address = LookupSiteAddress(account().sites, name);
    if (!address.isEmpty())
        platform::shellOpen(services(), address);
}

void QueryAdsDlg::SearchGameAds(int row)
{
    if (row < 0 || row >= int(ads.size()))
        return;
    // The child takes the answers while it is open.
    QueryAdsDlg child(context(), this);
    child.setServices(services());
    child.presetKey = ads[size_t(row)].strGameWeb;
    // The child gets the same today, so its date box offers the same dates as this window.
    child.setToday(today);
    child.resultList.setMenuId(res::CellListMenu);
    // Activate subscribes the child, so this window gets no answers until the child closes and
    // unsubscribes.
    child.Activate(this, true);
    context().runWindow(child);
}

void QueryAdsDlg::SearchGameJump(int row)
{
    if (row >= 0 && row < int(ads.size()))
        runKeySearch<QueryJumpDlg>(row);
}

void QueryAdsDlg::SearchGameHistory(int row)
{
    if (row >= 0 && row < int(ads.size()))
        runKeySearch<QueryHisDlg>(row);
}

void QueryAdsDlg::openHandler(CVirtualListCtrl &list, Cell cell)
{
    // Each row of the count list is a site, so a cell in any column opens that site.
    if (&list == &countList) {
        if (cell.row >= 0 && cell.row < int(adCounts.size()))
            OpenSite(adCounts[size_t(cell.row)].strAdvertisingWeb);
        return;
    }
    OpenCell(cell);
}

void QueryAdsDlg::searchAdsHandler(CVirtualListCtrl &, Cell cell)
{
    SearchGameAds(cell.row);
}

void QueryAdsDlg::searchJumpHandler(CVirtualListCtrl &, Cell cell)
{
    SearchGameJump(cell.row);
}

void QueryAdsDlg::searchHistoryHandler(CVirtualListCtrl &, Cell cell)
{
    SearchGameHistory(cell.row);
}

void QueryAdsDlg::OnSysCommand(SysCommand command)
{
    // Maximise is handled the same way in both kinds of instance.
    if (command == SysCommand::Maximize) {
        showMaximized();
        return;
    }
    if (nested) {
        // In a nested instance, Close ends the modal run and Minimize only minimises the window.
        if (command == SysCommand::Close)
            OnCancel();
        else
            showMinimized();
        return;
    }
    // The main instance stays subscribed and keeps its rows; it only steps
    // aside for the main window.
    showMainWindow();
    hide();
}

void QueryAdsDlg::OnCancel()
{
    SearchWindow::OnCancel();
    const platform::Services s = services();
    if (!nested && !(s.tray->isAdded() && s.tray->isAvailable()))
        showMainWindow();
}

void QueryAdsDlg::showMainWindow()
{
    if (mainWnd)
        platform::bringToFront(*mainWnd);
}

void QueryAdsDlg::closeEvent(QCloseEvent *event)
{
    // The event is ignored so Qt does not close the window itself. OnSysCommand then either hides
    // the window or ends it.
    event->ignore();
    OnSysCommand(SysCommand::Close);
}

void QueryAdsDlg::changeEvent(QEvent *event)
{
    SearchWindow::changeEvent(event);
    // Only the main instance turns minimising into hiding.
    if (event->type() != QEvent::WindowStateChange || nested || !isMinimized())
        return;
    // The minimised flag is cleared first, so the window is no longer minimised when it is shown
    // again.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    OnSysCommand(SysCommand::Minimize);
}
