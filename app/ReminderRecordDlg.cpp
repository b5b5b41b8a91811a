/*
 * A table model shows a newest-first copy of the reminder record's entries with the top rows bold,
 * and a dialog keeps that model filled from the record. present clears the bold count only when
 * the window is hidden, then takeRecord adds the record's unseen count, copies the entries into
 * the model and marks them all seen. Entries that arrive while the window stays up therefore add
 * to the bold rows. A double-click sends the row's address through openRow to the opener.
 */
#include "app/ReminderRecordDlg.h"

#include "account/MainWindowLogic.h"
#include "platform/ControlHelpers.h"
#include "records/AdRecords.h"
#include "res/Resources.h"

#include <QFont>
#include <QHeaderView>

void ReminderListModel::setEntries(const std::deque<ReminderEntry> &entries, int unseen)
{
    beginResetModel();
    // The copy is reversed so row 0 is the newest entry. For example, entries A, B, C (oldest
    // first) with unseen 2 become rows C, B, A, with C and B bold.
    rows.assign(entries.rbegin(), entries.rend());
    // The count is clamped: an unseen count above the row count bolds every row, and a negative
    // one bolds none.
    boldRows = qBound(0, unseen, int(rows.size()));
    endResetModel();
}

const ReminderEntry *ReminderListModel::entryAt(int row) const
{
    // Null for any row out of range, including the -1 row of an invalid index; data and openRow
    // depend on that.
    return row >= 0 && row < int(rows.size()) ? &rows[size_t(row)] : nullptr;
}

int ReminderListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows.size());
}

int ReminderListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ReminderListModel::data(const QModelIndex &index, int role) const
{
    const ReminderEntry *entry = entryAt(index.row());
    if (!entry || !index.isValid() || index.column() >= ColumnCount)
        return {};
    // The font role is answered for every column, so the whole row turns bold. For rows that are
    // not bold, the font role falls to the role check below and returns empty.
    if (role == Qt::FontRole && isBold(index.row())) {
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case TimeColumn:
        // The stored time is narrowed to 32 bits for formatLocalTime.
        return formatLocalTime(qint32(entry->time));
    case UrlColumn:
        return entry->url;
    case RemarkColumn:
        return entry->remark;
    case CountsColumn:
        // Added and removed counts become one text, and a marker is appended for entries that were
        // held back.
        return MainWindowLogic::adCountsText({entry->added, entry->removed}) +
               (entry->heldBack ? QStringLiteral("（免打扰）") : QString());
    }
    return {};
}

QVariant ReminderListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The titles are indexed in Column order.
    static const QString titles[ColumnCount] = {QStringLiteral("时间"), QStringLiteral("网址"),
                                                QStringLiteral("备注"), QStringLiteral("增减")};
    return section >= 0 && section < ColumnCount ? QVariant(titles[section]) : QVariant();
}

ReminderRecordDlg::ReminderRecordDlg(ReminderRecord &record, AddressOpener opener, QWidget *parent)
    : DialogWindow(res::dialog(res::ReminderRecordDialog), parent), record(record), opener(std::move(opener))
{
    bindControl(EntryList, table);
}

bool ReminderRecordDlg::OnInitDialog()
{
    table.setModel(&entries);
    table.setSelectionBehavior(QAbstractItemView::SelectRows);
    table.setSelectionMode(QAbstractItemView::SingleSelection);
    table.setEditTriggers(QAbstractItemView::NoEditTriggers);
    table.setWordWrap(false);
    table.verticalHeader()->hide();
    // Each row is the font height plus 6 pixels.
    table.verticalHeader()->setDefaultSectionSize(table.fontMetrics().height() + 6);
    table.horizontalHeader()->setStretchLastSection(true);
    const QFontMetrics metrics(table.font());
    // The time column fits a sample date and time plus 16 pixels. The address and remark columns
    // are 22 and 9 'M' widths, and the counts column stretches as the last section.
    table.setColumnWidth(ReminderListModel::TimeColumn,
                         metrics.horizontalAdvance(QStringLiteral("2026-12-11 08:30:00")) + 16);
    table.setColumnWidth(ReminderListModel::UrlColumn, metrics.horizontalAdvance(u'M') * 22);
    table.setColumnWidth(ReminderListModel::RemarkColumn, metrics.horizontalAdvance(u'M') * 9);
    connect(&table, &QTableView::doubleClicked, this,
            [this](const QModelIndex &index) { openRow(index.row()); });
    return true;
}

void ReminderRecordDlg::present()
{
    // Bold is what is new since the window came up; while it stays up, more may come.
    if (!isVisible())
        boldSinceShown = 0;
    // If 3 entries were unseen on presenting and 2 more arrive before takeRecord runs again,
    // boldSinceShown becomes 5 and the top five rows are bold.
    takeRecord();
    // Bringing it to the front hides and shows it again, which is no new presenting.
    platform::bringToFront(*this);
}

void ReminderRecordDlg::takeRecord()
{
    // The count is added to, not replaced, so rows already marked seen stay bold until the window
    // is presented from hidden.
    boldSinceShown += record.unseenCount();
    entries.setEntries(record.entries(), boldSinceShown);
    // What is shown is seen; a record that cannot be written tries again with the next entry.
    record.markAllSeen();
}

void ReminderRecordDlg::openRow(int row)
{
    const ReminderEntry *entry = entries.entryAt(row);
    // Nothing happens without an opener or for a row with no entry.
    if (entry && opener)
        opener(*this, entry->url);
}
