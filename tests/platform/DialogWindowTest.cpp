/*
 * Drives a DialogWindow built from a small login-style template through creation, button clicks,
 * keyboard input, closing and modal runs, and checks which command ids reach OnCommand and how the
 * dialog ends. FormDialog is a recording subclass. Its overrides log each command and each focus
 * loss and count OnInitDialog calls. It can also refuse OK or end the dialog from inside
 * initialisation. Each test sets those flags before Create or DoModal and then reads the logs.
 */
#include "platform/DialogWindow.h"

#include "tests/support/WaitUntil.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace platform;

namespace {

// The template has two edits, a default OK button and one more push button. The tests rely on ids
// 1009, 1010, IDOK and 1013, and on IDOK carrying DefaultButton, which is what defaultCommand is
// expected to report.
DialogTemplate formTemplate()
{
    return DialogTemplate{
        600,
        QStringLiteral("表单"),
        QSize(186, 105),
        QStringLiteral("MS Shell Dlg"),
        8,
        DlgCaption | DlgSysMenu | DlgModalFrame,
        {
            ControlTemplate{1009, ControlKind::Edit, QString(), QRect(60, 10, 101, 14)},
            ControlTemplate{1010, ControlKind::Edit, QString(), QRect(60, 32, 101, 14)},
            ControlTemplate{IDOK, ControlKind::PushButton, QStringLiteral("登录"), QRect(7, 50, 50, 14),
                            DefaultButton},
            ControlTemplate{1013, ControlKind::PushButton, QStringLiteral("申请"), QRect(128, 50, 50, 14)},
        }};
}

class FormDialog : public DialogWindow {
public:
    explicit FormDialog(DialogTemplate tpl = formTemplate()) : DialogWindow(tpl) {}

    std::vector<int> commands;
    std::vector<int> focusLost;
    int initCalls = 0;
    bool controlsExistedAtInit = false;
    bool refuseOk = false;
    // When set, OnInitDialog ends the dialog with this code, so DoModal can be checked for
    // returning it without a modal loop.
    std::optional<int> endDuringInit;

protected:
    bool OnInitDialog() override
    {
        ++initCalls;
        // Both lookups must succeed, so Create has to build every control before it calls
        // OnInitDialog.
        controlsExistedAtInit = control<QLineEdit>(1009) && control<QPushButton>(1013);
        if (endDuringInit)
            EndDialog(*endDuringInit);
        return true;
    }
    void OnCommand(int id) override
    {
        commands.push_back(id);
        // The id is logged before forwarding, so it is recorded even when the base handling closes
        // the dialog, as it does for OK and Cancel.
        DialogWindow::OnCommand(id);
    }
    void OnOK() override
    {
        // With refuseOk set the base OnOK is skipped, so an OK command is logged but the dialog
        // stays open.
        if (!refuseOk)
            DialogWindow::OnOK();
    }
    void OnKillFocus(int id) override { focusLost.push_back(id); }
};

TEST(DialogWindowTest, CreateBuildsOnceAndRunsInitAfterTheControls)
{
    FormDialog dialog;
    EXPECT_EQ(dialog.item(1009), nullptr) << "no controls before Create";
    EXPECT_TRUE(dialog.Create());
    // A second Create still reports success but must not rebuild the controls or rerun init, hence
    // initCalls stays at 1.
    EXPECT_TRUE(dialog.Create());
    EXPECT_EQ(dialog.initCalls, 1);
    EXPECT_TRUE(dialog.controlsExistedAtInit);
    EXPECT_EQ(dialog.defaultCommand(), IDOK);
}

TEST(DialogWindowTest, ButtonClickSendsItsIdAndOnlyOkAndCancelEndTheDialog)
{
    FormDialog dialog;
    dialog.Create();
    dialog.show();
    // 1013 is neither OK nor Cancel, so it is logged and the window stays visible.
    QTest::mouseClick(dialog.control<QPushButton>(1013), Qt::LeftButton);
    EXPECT_EQ(dialog.commands, std::vector<int>{1013});
    EXPECT_TRUE(dialog.isVisible());

    QTest::mouseClick(dialog.control<QPushButton>(IDOK), Qt::LeftButton);
    EXPECT_EQ(dialog.commands, (std::vector<int>{1013, IDOK}));
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), IDOK);
}

TEST(DialogWindowTest, EnterInAnEditSendsTheDefaultButtonAndEscapeSendsCancel)
{
    FormDialog dialog;
    dialog.refuseOk = true; // a window that checks its input and stays open
    dialog.Create();
    dialog.show();
    QLineEdit *name = dialog.control<QLineEdit>(1009);
    name->setFocus();
    // Return in an edit is sent as the default button's id, IDOK. refuseOk keeps the window up so
    // that Escape can then be checked on the same dialog.
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_EQ(dialog.commands, std::vector<int>{IDOK});
    EXPECT_TRUE(dialog.isVisible());

    QTest::keyClick(name, Qt::Key_Escape);
    EXPECT_EQ(dialog.commands, (std::vector<int>{IDOK, IDCANCEL}));
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), IDCANCEL);
}

TEST(DialogWindowTest, EnterOnAFocusedButtonPressesThatButton)
{
    FormDialog dialog;
    dialog.Create();
    dialog.show();
    QPushButton *apply = dialog.control<QPushButton>(1013);
    apply->setFocus();
    QTest::keyClick(apply, Qt::Key_Return);
    EXPECT_EQ(dialog.commands, std::vector<int>{1013});
}

TEST(DialogWindowTest, TheCloseBoxIsCancel)
{
    FormDialog dialog;
    dialog.Create();
    dialog.show();
    // Closing the window is routed as an IDCANCEL command rather than simply hiding it.
    dialog.close();
    EXPECT_EQ(dialog.commands, std::vector<int>{IDCANCEL});
    EXPECT_FALSE(dialog.isVisible());
}

TEST(DialogWindowTest, DoModalReturnsTheCodeThatEndedIt)
{
    FormDialog dialog;
    // DoModal blocks, so the Escape is queued on a zero-delay timer that fires inside the modal
    // loop. With &dialog as context, Qt drops the call if the dialog is already gone.
    QTimer::singleShot(0, &dialog, [&] { QTest::keyClick(dialog.control<QLineEdit>(1010), Qt::Key_Escape); });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);

    FormDialog ended;
    ended.endDuringInit = 7;
    // No timer is needed here, because EndDialog(7) runs inside OnInitDialog before any loop could
    // start.
    EXPECT_EQ(ended.DoModal(), 7) << "ended in OnInitDialog: no modal loop";
    EXPECT_FALSE(ended.isVisible());
}

TEST(DialogWindowTest, ItemTextReadsAndWritesEachKind)
{
    FormDialog dialog;
    dialog.Create();
    dialog.setItemText(1009, QStringLiteral("用户"));
    dialog.setItemText(1013, QStringLiteral("新文字"));
    EXPECT_EQ(dialog.control<QLineEdit>(1009)->text(), QStringLiteral("用户"));
    EXPECT_EQ(dialog.itemText(1009), QStringLiteral("用户"));
    EXPECT_EQ(dialog.itemText(1013), QStringLiteral("新文字"));
    // An id with no control yields an empty string rather than failing.
    EXPECT_EQ(dialog.itemText(4242), QString());
}

TEST(DialogWindowTest, LosingTheFocusIsReportedWithTheControlId)
{
    FormDialog dialog;
    dialog.Create();
    dialog.show();
    // Focus only moves inside an active window and arrives through events, so each step waits with
    // WaitUntil instead of checking at once.
    dialog.activateWindow();
    QLineEdit *name = dialog.control<QLineEdit>(1009);
    name->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return name->hasFocus(); }));
    dialog.control<QLineEdit>(1010)->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return !dialog.focusLost.empty(); }));
    // The first loss recorded belongs to 1009, the edit that held focus before 1010 took it.
    EXPECT_EQ(dialog.focusLost.front(), 1009);
}

} // namespace
