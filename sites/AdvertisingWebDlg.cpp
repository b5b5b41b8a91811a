/*
 * Shows the account's publishing-site catalogue in a virtual list and shows it again whenever the
 * data server acknowledges the catalogue request. OnInitDialog sets the columns, subscribes to the
 * acknowledgement, sends the request when a sender was given, and shows the catalogue the account
 * already holds. Each showing copies account.sites into rows, which the adapter exposes to the
 * list. OK and Cancel end the subscription before the base class closes the window.
 */
#include "sites/AdvertisingWebDlg.h"

#include "account/AccountState.h"
#include "res/Resources.h"

AdvertisingWebDlg::AdvertisingWebDlg(const AccountData &account, MsgDispatcher &dispatcher,
                                     RequestSender send, QWidget *parent)
    : DialogWindow(res::dialog(res::SiteStatusDialog), parent), account(account), dispatcher(dispatcher),
      send(std::move(send))
{
    bindControl(SiteList, list);
}

AdvertisingWebDlg::~AdvertisingWebDlg() = default;

bool AdvertisingWebDlg::OnInitDialog()
{
    list.setServices(services());
    list.SetData(nullptr);
    list.SetColumns({QStringLiteral("站点名称"), QStringLiteral("发布站地址"),
                     QStringLiteral("数据采集完成时间"), QStringLiteral("广告条数")},
                    {200, 300, 130, 60});
    list.setCommandHandler(this);
    // The subscription lives in answers; resetting it is what stops acknowledgements from reaching
    // this window.
    answers = dispatcher.subscribe(this, &AdvertisingWebDlg::OnWebInfoAck);
    // With no sender, no request goes out and only the account's current catalogue is shown.
    if (send) {
        MsgGetAdvertisingWebInfoReq request;
        send(request);
    }
    // Shown at once, without waiting for the server's answer.
    showCatalogue();
    return true;
}

void AdvertisingWebDlg::showCatalogue()
{
    // The list forgets the old rows before the copy replaces them.
    list.SetData(nullptr);
    rows = account.sites;
    list.SetData(&adapter);
}

void AdvertisingWebDlg::OnWebInfoAck(ConnectSession *, MsgGetAdvertisingWebInfoAck &)
{
    showCatalogue();
}

void AdvertisingWebDlg::openHandler(CVirtualListCtrl &control, Cell cell)
{
    OpenSiteRow(control, cell);
}

void AdvertisingWebDlg::OpenSiteRow(CVirtualListCtrl &, Cell cell)
{
    // Rejects a row of -1 or one past the end of the copy.
    if (cell.row < 0 || cell.row >= int(rows.size()))
        return;
    const QString &urls = rows[size_t(cell.row)].strWebUrls;
    if (!urls.isEmpty())
        platform::shellOpen(services(), urls);
}

void AdvertisingWebDlg::OnOK()
{
    // Ends the subscription before closing, so a later acknowledgement cannot reach a closed
    // dialog.
    answers.reset();
    DialogWindow::OnOK();
}

void AdvertisingWebDlg::OnCancel()
{
    answers.reset();
    DialogWindow::OnCancel();
}
