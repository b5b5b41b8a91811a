#pragma once

#include "account/ReminderRecord.h"
#include "platform/DialogWindow.h"

#include <QAbstractTableModel>
#include <QTableView>

#include <functional>
#include <vector>

// The entries of the reminder record, newest first: time, address, remark and
// counts, the newest `unseen` rows in bold. Shows a copy taken by setEntries.
class ReminderListModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { TimeColumn, UrlColumn, RemarkColumn, CountsColumn, ColumnCount };

    // Entries oldest first, as the record holds them; the last `unseen` are shown bold.
    void setEntries(const std::deque<ReminderEntry> &entries, int unseen);
    const ReminderEntry *entryAt(int row) const;
    bool isBold(int row) const { return row >= 0 && row < boldRows; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<ReminderEntry> rows; // newest first
    int boldRows = 0;
};

// "提醒记录": the record's entries, those not seen before in bold. Presenting it
// marks every entry seen (and those coming while it is shown); a double-click
// hands the row's address to the opener.
class ReminderRecordDlg : public platform::DialogWindow {
    Q_OBJECT
public:
    enum Control { EntryList = 1010 };
    using AddressOpener = std::function<void(ReminderRecordDlg &, const QString &url)>;

    ReminderRecordDlg(ReminderRecord &record, AddressOpener opener, QWidget *parent = nullptr);

    // Shows the window in front (or brings it there) with the record as it is now.
    void present();
    // Takes the record in again, after new entries came while it is shown.
    // Entries unseen until now are shown bold and marked seen.
    void takeRecord();
    void openRow(int row);

    ReminderListModel &model() { return entries; }
    QTableView &view() { return table; }

protected:
    bool OnInitDialog() override;

private:
    ReminderRecord &record;
    AddressOpener opener;
    ReminderListModel entries;
    QTableView table;
    // Rows bold since the window was presented: the unseen entries are always the newest.
    int boldSinceShown = 0;
};
