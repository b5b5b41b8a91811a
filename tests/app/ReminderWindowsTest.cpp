/*
 * Tests the windows built from added dialog templates against recording fakes. The template test
 * checks each added dialog id against the first set, and checks control ids and bounds. The
 * settings tests fill `SettingsDlg::values`, create the window and change its check boxes and time
 * editors, then press OK through `sendCommand`. They check what `values` holds afterwards, or that
 * equal quiet times are refused with a message box and the dialog stays open. The reminder test
 * writes entries to a `ReminderRecord` file. It then checks that `present` lists them newest
 * first, bolds the unseen ones and marks them seen in the file, and that `openRow` passes a row's
 * URL to the callback.
 */
#include "app/ReminderRecordDlg.h"
#include "app/SettingsDlg.h"
#include "platform/DialogWindow.h"
#include "res/Resources.h"
#include "tests/support/RecordingServices.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(AddedTemplates, BuildWithUniqueIdsInsideTheirClientAreaApartFromTheFirstOnes)
{
    // Every added id must be absent from this first set of dialog ids, or it would clash with an
    // existing template.
    const std::vector<int> first = res::DialogIds();
    for (const int id : res::addedDialogIds()) {
        EXPECT_EQ(std::count(first.begin(), first.end(), id), 0) << id;
        const platform::DialogTemplate &tpl = res::dialog(id);
        EXPECT_EQ(tpl.id, id);
        std::set<int> seen;
        for (const platform::ControlTemplate &c : tpl.controls) {
            // Static controls may share `IDC_STATIC`, so only the other ids must be unique within
            // a template.
            if (c.id != platform::IDC_STATIC) {
                EXPECT_TRUE(seen.insert(c.id).second) << id << "/" << c.id;
            }
            // Each control's rectangle must lie inside the client area, which starts at 0,0 and
            // has the template's size.
            EXPECT_TRUE(QRect(QPoint(0, 0), tpl.size).contains(c.rect)) << id << "/" << c.id;
        }
        // Creating the window shows that each unique id in the template becomes a control that
        // `item()` can find.
        platform::DialogWindow window(tpl);
        ASSERT_TRUE(window.Create());
        for (const int control : seen)
            EXPECT_NE(window.item(control), nullptr) << id << "/" << control;
    }
    // Fixes both the count and the order of the added templates: settings first, then the reminder
    // record.
    EXPECT_EQ(res::addedDialogIds(), (std::vector<int>{res::SettingsDialog, res::ReminderRecordDialog}));
}

// The fixture pairs the dialog with recording fakes, so a message box it raises is recorded, not
// shown.
class SettingsDialog : public ::testing::Test {
protected:
    // Check boxes are looked up by their template id, the same ids the tests press with `click`.
    bool isChecked(int id) { return dialog.control<QCheckBox>(id)->isChecked(); }
    void click(int id) { dialog.control<QCheckBox>(id)->click(); }

    platform::RecordingServices fakes;
    SettingsDlg dialog;
};

TEST_F(SettingsDialog, ShowsTheValuesAndGivesBackWhatWasChosen)
{
    // The fakes are handed over before `Create`, as in every test here, so the dialog's message
    // boxes go to `fakes.messageBox`.
    dialog.setServices(fakes.services());
    dialog.values.showCounts = true;
    // The quiet fields are enabled, from and to. This period is off and runs from 21:30 to 06:00,
    // across midnight.
    dialog.values.quiet = {false, QTime(21, 30), QTime(6, 0)};
    dialog.values.autostart = true;
    ASSERT_TRUE(dialog.Create());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("设置"));
    EXPECT_TRUE(isChecked(SettingsDlg::ShowCountsCheck));
    EXPECT_FALSE(isChecked(SettingsDlg::QuietCheck));
    EXPECT_FALSE(isChecked(SettingsDlg::SystemNotificationsCheck));
    EXPECT_TRUE(isChecked(SettingsDlg::AutostartCheck));
    EXPECT_EQ(dialog.quietFrom().time(), QTime(21, 30));
    EXPECT_FALSE(dialog.quietFrom().isEnabled()) << "the times follow their check box";

    // Turning quiet on enables both time editors at once.
    click(SettingsDlg::QuietCheck);
    EXPECT_TRUE(dialog.quietFrom().isEnabled());
    EXPECT_TRUE(dialog.quietTo().isEnabled());
    dialog.quietTo().setTime(QTime(7, 15));
    // Toggles show-counts from true to false and system notifications from false to true.
    click(SettingsDlg::ShowCountsCheck);
    click(SettingsDlg::SystemNotificationsCheck);

    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    // The OK command ends the dialog once, with `IDOK` as the result passed to `finished`.
    dialog.sendCommand(platform::IDOK);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0][0].toInt(), platform::IDOK);
    // Starts from a default `ClientSettings`, so every field not set here must equal its default.
    // `showCounts` was turned off, and quiet keeps its untouched 21:30 start.
    ClientSettings expected;
    expected.quiet = {true, QTime(21, 30), QTime(7, 15)};
    expected.systemNotifications = true;
    expected.autostart = true;
    EXPECT_EQ(dialog.values, expected);
}

TEST_F(SettingsDialog, EqualQuietTimesAreRefusedAndTheDialogStays)
{
    dialog.setServices(fakes.services());
    // Quiet is on, with start and end both at 08:00.
    dialog.values.quiet = {true, QTime(8, 0), QTime(8, 0)};
    ASSERT_TRUE(dialog.Create());
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    dialog.sendCommand(platform::IDOK);
    // Refused: `finished` is not emitted and one message box holds the text below.
    EXPECT_EQ(finished.count(), 0);
    ASSERT_EQ(fakes.messageBox.shown.size(), 1u);
    EXPECT_EQ(fakes.messageBox.shown[0].text, QStringLiteral("免打扰的开始时间和结束时间不能相同。"));

    // Off, the times do not matter.
    click(SettingsDlg::QuietCheck);
    // Once quiet is unchecked, the same equal times pass and OK ends the dialog.
    dialog.sendCommand(platform::IDOK);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(dialog.values.quiet.enabled);
}

// TLS is taken at the next start, which the dialog says; the authority file
// it does not show stays as the settings file has it.
TEST_F(SettingsDialog, TlsIsChosenHereAndTheAuthorityFileIsKept)
{
    dialog.setServices(fakes.services());
    // The dialog has no control for `caFile`, so OK must carry this value through unchanged.
    dialog.values.caFile = QStringLiteral("/etc/vorlant/ca.pem");
    ASSERT_TRUE(dialog.Create());
    EXPECT_FALSE(isChecked(SettingsDlg::TlsCheck));
    EXPECT_EQ(dialog.control<QCheckBox>(SettingsDlg::TlsCheck)->text(), QStringLiteral("使用加密连接 (TLS)"));
    QStringList labels;
    for (const QLabel *label : dialog.findChildren<QLabel *>())
        labels << label->text();
    // The note that TLS takes effect at the next start must be one of the dialog's labels.
    EXPECT_TRUE(labels.contains(QStringLiteral("下次启动客户端时生效。"))) << labels.join('|').toStdString();

    click(SettingsDlg::TlsCheck);
    dialog.show();
    dialog.sendCommand(platform::IDOK);
    EXPECT_EQ(dialog.result(), platform::IDOK);
    EXPECT_TRUE(dialog.values.tls);
    EXPECT_EQ(dialog.values.caFile, QStringLiteral("/etc/vorlant/ca.pem"));
    EXPECT_FALSE(dialog.values.autostart) << "the other choices as they were";
}

TEST(ReminderRecordWindow, ListsNewestFirstWithTheUnseenBoldAndMarksThemSeen)
{
    QTemporaryDir dir;
    // The record lives in a temporary file, so the reread below sees only what this test wrote.
    ReminderRecord record(dir.filePath(QStringLiteral("reminders.txt")));
    ASSERT_TRUE(record.add({ReminderEntry{.time = 1'800'000'000,
                                          .url = QStringLiteral("http://a.com"),
                                          .remark = QStringLiteral("甲"),
                                          .added = 2}}));
    // The first entry is marked seen before the second is added, so only the second is unseen when
    // presented.
    ASSERT_TRUE(record.markAllSeen());
    ASSERT_TRUE(record.add({ReminderEntry{.time = 1'800'000'060,
                                          .url = QStringLiteral("http://b.com"),
                                          .remark = QStringLiteral("<b>乙</b>"),
                                          .removed = 3}}));

    std::vector<QString> opened;
    // The callback receives the URL of each row opened through `openRow`.
    ReminderRecordDlg window(record, [&](ReminderRecordDlg &, const QString &url) { opened.push_back(url); });
    ASSERT_TRUE(window.Create());
    // The tester checks the model's consistency as rows change, and reports problems as warnings
    // rather than failures.
    QAbstractItemModelTester tester(&window.model(), QAbstractItemModelTester::FailureReportingMode::Warning);
    // `present` lists the entries and marks them all seen, which leaves `unseenCount` at 0.
    window.present();

    const ReminderListModel &model = window.model();
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("增减"));
    // Row 0 is the newer entry (…060 over …000). Its remark is shown as raw text, so the tags
    // appear literally.
    EXPECT_EQ(model.index(0, ReminderListModel::UrlColumn).data().toString(), QStringLiteral("http://b.com"));
    EXPECT_EQ(model.index(0, ReminderListModel::RemarkColumn).data().toString(), QStringLiteral("<b>乙</b>"));
    // The counts read "+added −removed": this entry leaves `added` at its default 0 and sets
    // `removed` to 3, giving "+0 −3".
    EXPECT_EQ(model.index(0, ReminderListModel::CountsColumn).data().toString(), QStringLiteral("+0 −3"));
    EXPECT_EQ(model.index(0, ReminderListModel::TimeColumn).data().toString(),
              formatLocalTime(1'800'000'060));
    EXPECT_TRUE(model.index(0, 0).data(Qt::FontRole).value<QFont>().bold());
    // A row already seen has no font value at all, rather than a non-bold one.
    EXPECT_FALSE(model.index(1, 0).data(Qt::FontRole).isValid()) << "seen before: plain";
    EXPECT_EQ(record.unseenCount(), 0);

    // A fresh record read from the same path shows that marking seen was written to the file.
    ReminderRecord reread(record.path());
    reread.load();
    EXPECT_EQ(reread.unseenCount(), 0) << "the file keeps them seen";

    // Brought up again while shown, what was new stays bold; hidden and brought up, nothing is new.
    window.present();
    // Presenting again while visible keeps the bold that was set when the window was shown.
    EXPECT_TRUE(model.isBold(0));
    window.hide();
    window.present();
    // After a hide, `present` starts over; since nothing was unseen, no row is bold.
    EXPECT_FALSE(model.isBold(0));

    // Row 1 is the older entry. Row 7 does not exist and must open nothing.
    window.openRow(1);
    window.openRow(7);
    EXPECT_EQ(opened, std::vector<QString>{QStringLiteral("http://a.com")});
}

} // namespace
