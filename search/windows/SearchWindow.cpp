/*
 * Implements the search flow that all search windows share. StartSearch gets a first page index
 * from the pager, ask() sends the request and keeps it as unanswered, and answered() clears it,
 * updates the status line and rebinds the result list. The account's connection count marks which
 * connection each request went out on, so askAgainIfLost resends after a login only a request that
 * an earlier connection lost. The clock and modal runs go through the context's optional
 * functions, with defaults used when they are unset.
 */
#include "search/windows/SearchWindow.h"

#include "account/AccountState.h"
#include "platform/ControlHelpers.h"
#include "records/CtrlData.h"
#include "res/Resources.h"
#include "search/SearchKeys.h"

#include <QComboBox>
#include <QDeadlineTimer>

qint64 SearchContext::nowMs() const
{
    if (clock)
        return clock();
    // QDeadlineTimer::current() reads a monotonic clock, and deadline() returns that time in
    // milliseconds.
    return QDeadlineTimer::current().deadline();
}

int SearchContext::runWindow(platform::DialogWindow &window) const
{
    if (runModal)
        return runModal(window);
    return window.DoModal();
}

SearchWindow::SearchWindow(int templateId, const SearchContext &context, SearchHistory history,
                           SearchPager pager, QWidget *parent)
    : DialogWindow(res::dialog(templateId), parent), ctx(context), history(history), pager(pager)
{
    // Both must be set, because account() dereferences the account pointer and subscribe()
    // dereferences the dispatcher.
    Q_ASSERT(ctx.account && ctx.dispatcher);
    bindControl(ResultList, resultList);
    if (ctx.logins)
        connect(ctx.logins, &LoginNotices::loggedIn, this, &SearchWindow::askAgainIfLost);
}

SearchWindow::~SearchWindow() = default;

QComboBox *SearchWindow::keyBox() const
{
    return control<QComboBox>(KeyBox);
}

QString SearchWindow::statusText() const
{
    return itemText(StatusBox);
}

bool SearchWindow::isSubscribed() const
{
    return answers.receiving();
}

void SearchWindow::subscribe()
{
    // This does nothing when the subclass never called answerWith.
    if (subscribeAnswers)
        answers = subscribeAnswers(*ctx.dispatcher);
}

void SearchWindow::unsubscribe()
{
    answers.reset();
}

bool SearchWindow::OnInitDialog()
{
    resultList.setServices(services());
    setUpLists();
    resultList.setCommandHandler(this);
    // Subscribing comes before the preset search, so the window is already listening when that
    // search's first answer arrives.
    if (subscribesOnCreate())
        subscribe();
    fillKeyBox();
    if (!presetKey.isEmpty()) {
        keyBox()->setEditText(presetKey);
        StartSearch();
    }
    return true;
}

void SearchWindow::fillKeyBox()
{
    QComboBox *box = keyBox();
    for (const QString &key : searchHistoryList(account(), history))
        platform::AddString(*box, key);
    box->setEditText(QString());
}

void SearchWindow::OnCommand(int id)
{
    switch (id) {
    case SearchButton:
        StartSearch();
        return;
    case MoreButton:
        RequestMore();
        return;
    default:
        DialogWindow::OnCommand(id);
    }
}

void SearchWindow::OnCancel()
{
    unsubscribe();
    DialogWindow::OnCancel();
}

void SearchWindow::StartSearch()
{
    const qint64 now = ctx.nowMs();
    // A new search is refused while the previous search's first answer is still awaited, unless
    // that request timed out or went out on an earlier connection. When refused, the old rows stay
    // as they are.
    if (!pager.canStart(now, account().connectionsMade))
        return;
    // The rows are cleared and the list rebound before the key is checked, so an empty key still
    // empties the list.
    clearRows();
    resultList.SetData(resultData());

    const QString plain = SearchKeys::trimSlashes(keyBox()->currentText());
    const std::optional<int> index = pager.start(fullKey(plain), now, account().connectionsMade);
    if (!index)
        return;
    // Only the plain text goes into the history, without any date or time. It is added to the box
    // only when recordSearchKey returns true.
    if (recordSearchKey(account(), history, plain))
        platform::AddString(*keyBox(), plain);
    // currentKey is the full key that the pager stored, not the plain text.
    ask(pager.currentKey(), *index);
}

void SearchWindow::RequestMore()
{
    if (const std::optional<int> index = pager.more(rowCount()))
        ask(pager.currentKey(), *index);
}

void SearchWindow::ask(const QString &key, int index)
{
    // This replaces any earlier unanswered request, so only the latest request is resent after a
    // login.
    unanswered = Unanswered{key, index, account().connectionsMade};
    sendRequest(key, index);
}

void SearchWindow::askAgainIfLost()
{
    // Only the window that takes the answers asks: a covered one would get none.
    if (!unanswered || !isSubscribed() || unanswered->connection == account().connectionsMade)
        return;
    // The request is marked with the current connection before it is resent, so a second login
    // notice on the same connection does not send it again.
    unanswered->connection = account().connectionsMade;
    sendRequest(unanswered->key, unanswered->index);
}

void SearchWindow::answered(qint32 count, qint32 searchType)
{
    unanswered.reset();
    // rowCount includes the rows the subclass just appended. For example, 40 rows loaded out of
    // 120 shows 40 and 120 in the status line.
    setItemText(StatusBox, SearchKeys::requestedStatus(rowCount(), count));
    pager.answered(count, searchType);
    resultList.SetData(resultData());
}

void SearchWindow::send(MsgHeader &msg) const
{
    // When no send function is set, the request is dropped.
    if (ctx.send)
        ctx.send(msg);
}
