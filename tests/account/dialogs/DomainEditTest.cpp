/*
 * Exercises CDomainEdit, the dialog for editing a domain's entry. It covers the preset values the
 * dialog takes from DomainEditValues, the mapping between reminder items and codes, the address
 * and remark checks on OK, the address hint restored on focus loss, the jinminhou check box and
 * the site chooser callback. Tests set dialog.values before Create, drive the widgets, and read
 * back dialog.values. The dialog writes into these values when focus leaves a box, when the check
 * box is clicked, and on OK. Message boxes go to RecordingServices through setServices in SetUp,
 * and the address cases come from the shared domainCheckCases table.
 */
#include "account/dialogs/DomainEdit.h"

#include "account/AccountState.h"
#include "tests/support/CaseName.h"
#include "tests/support/DomainCheckCases.h"
#include "tests/support/RecordingServices.h"
#include "tests/support/WaitUntil.h"
#include "webproto/WebProtocol.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using platform::MessageIcon;

namespace {

// kEmpty is reported for an empty address, and kMalformed for text that is no address, the hint
// included.
const QString &kEmpty = kDomainEmpty;
const QString &kMalformed = kDomainMalformed;

class DomainEditTest : public ::testing::Test {
protected:
    // Services are set before any Create, so every message box from the dialog reaches the fakes.
    void SetUp() override { dialog.setServices(fakes.services()); }

    // Presets the values as the main window does and shows the dialog.
    void open(const DomainEditValues &preset)
    {
        // Values must be set before Create, because the controls are filled from them when the
        // dialog opens.
        dialog.values = preset;
        ASSERT_TRUE(dialog.Create());
        dialog.show();
        // Focus only moves inside an active window, so the focus tests depend on this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    }
    void open() { open(filled()); }

    static DomainEditValues filled()
    {
        DomainEditValues values;
        values.url = QStringLiteral("http://www.a-game.com");
        values.remark = QStringLiteral("描述");
        values.remindText = QStringLiteral("都提醒");
        values.mailbox = QStringLiteral("7654321@qq.com");
        return values;
    }

    QLineEdit *box(int id) const { return dialog.control<QLineEdit>(id); }
    QComboBox *reminder() const { return dialog.control<QComboBox>(CDomainEdit::RemindCombo); }
    QCheckBox *jinminhou() const { return dialog.control<QCheckBox>(CDomainEdit::JinminhouCheck); }
    QPushButton *button(int id) const { return dialog.control<QPushButton>(id); }

    void focusAddressBox()
    {
        box(CDomainEdit::AddressEdit)->setFocus();
        // Focus changes arrive through events, so the test polls rather than checking at once.
        ASSERT_TRUE(WaitUntil([&] { return box(CDomainEdit::AddressEdit)->hasFocus(); }));
    }

    bool stillOpen() const { return dialog.isVisible() && dialog.result() == 0; }
    QStringList messages() const
    {
        // Collects the shown texts, both for comparisons and for printing unexpected messages when
        // a test fails.
        QStringList texts;
        for (const auto &shown : fakes.messageBox.shown)
            texts.append(shown.text);
        return texts;
    }

    platform::RecordingServices fakes;
    CDomainEdit dialog;
};

TEST_F(DomainEditTest, StartsEmptyWithEverySiteAndOnlyTodayToTheDayAfter)
{
    // These are the defaults a new DomainEditValues carries: empty url and remindText, publishing
    // "1" and jinminhou 1.
    const DomainEditValues fresh;
    EXPECT_TRUE(fresh.url.isEmpty());
    EXPECT_TRUE(fresh.remindText.isEmpty());
    EXPECT_EQ(fresh.publishing, QStringLiteral("1"));
    EXPECT_EQ(fresh.jinminhou, 1);
}

TEST_F(DomainEditTest, OpensWithThePresetValuesAndNoFocusedControl)
{
    DomainEditValues preset = filled();
    preset.remindText = QStringLiteral("QQ提醒");
    open(preset);

    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("管理"));
    EXPECT_EQ(box(CDomainEdit::AddressEdit)->text(), preset.url);
    EXPECT_EQ(box(CDomainEdit::RemarkEdit)->text(), preset.remark);
    EXPECT_EQ(box(CDomainEdit::MailboxEdit)->text(), preset.mailbox);
    EXPECT_TRUE(box(CDomainEdit::MailboxEdit)->isReadOnly());
    EXPECT_FALSE(reminder()->isEditable()) << "a drop-down list takes no typed text";
    // The reminder item is chosen by matching remindText against the item texts.
    EXPECT_EQ(reminder()->currentText(), QStringLiteral("QQ提醒"));
    EXPECT_TRUE(jinminhou()->isChecked());
    EXPECT_EQ(button(platform::IDOK)->text(), QStringLiteral("确  认"));
    // The dialog has no Cancel button; item() returns null for that id.
    EXPECT_EQ(dialog.item(platform::IDCANCEL), nullptr);

    QWidget *focused = QApplication::focusWidget();
    // Right after opening, none of the listed controls may hold the focus.
    for (int id : {int(CDomainEdit::AddressEdit), int(CDomainEdit::RemarkEdit), int(CDomainEdit::RemindCombo),
                   int(CDomainEdit::MailboxEdit), int(CDomainEdit::JinminhouCheck),
                   int(CDomainEdit::SitesButton), int(platform::IDOK)})
        EXPECT_NE(focused, dialog.item(id)) << "control " << id << " has the focus";
    EXPECT_TRUE(fakes.messageBox.shown.empty());
}

// The dialog's items, in order, and the codes the main window sends for them.
TEST_F(DomainEditTest, ReminderItemsMapToTheirCodes)
{
    open();
    // The items must appear in this order, and remindTypeCode and remindTypeText must map each
    // text to its code and back.
    const std::pair<QString, QString> table[] = {
        {QStringLiteral("本地提醒"), QStringLiteral("1")},
        {QStringLiteral("QQ提醒"), QStringLiteral("2")},
        {QStringLiteral("都提醒"), QStringLiteral("3")},
        {QStringLiteral("不提醒"), QStringLiteral("4")},
    };
    ASSERT_EQ(reminder()->count(), 4);
    for (int index = 0; index < 4; ++index) {
        const auto &[text, code] = table[index];
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(reminder()->itemText(index), text);
        EXPECT_EQ(remindTypeCode(text), code);
        EXPECT_EQ(remindTypeText(code), text);
    }
}

struct PresetCase {
    const char *name;
    QString remindText;
    int jinminhou;
    // A remindText that matches no item, whether unknown or empty, leaves the combo at -1.
    int selected; // -1: no item
    // The box is ticked only when jinminhou is 1; the value 2 leaves it unticked.
    bool checked;
};

class DomainEditPreset : public DomainEditTest, public ::testing::WithParamInterface<PresetCase> {};

TEST_P(DomainEditPreset, SelectsTheItemOfTheTextAndChecksOnlyForOne)
{
    DomainEditValues preset = filled();
    preset.remindText = GetParam().remindText;
    preset.jinminhou = GetParam().jinminhou;
    open(preset);
    EXPECT_EQ(reminder()->currentIndex(), GetParam().selected);
    EXPECT_EQ(jinminhou()->isChecked(), GetParam().checked);
}

INSTANTIATE_TEST_SUITE_P(Presets, DomainEditPreset,
                         ::testing::Values(PresetCase{"Local", QStringLiteral("本地提醒"), 1, 0, true},
                                           PresetCase{"None", QStringLiteral("不提醒"), 0, 3, false},
                                           PresetCase{"Unknown", QStringLiteral("短信提醒"), 2, -1, false},
                                           PresetCase{"Empty", QString(), 1, -1, true}),
                         CaseName());

using OkCase = DomainCheckCase;

class DomainEditOk : public DomainEditTest, public ::testing::WithParamInterface<OkCase> {};

TEST_P(DomainEditOk, ChecksTheAddressAndReminder)
{
    const OkCase &c = GetParam();
    open();
    box(CDomainEdit::AddressEdit)->setText(c.typed);
    // An empty remark in the case leaves the preset remark in place.
    if (!c.remark.isEmpty())
        box(CDomainEdit::RemarkEdit)->setText(c.remark);
    reminder()->setCurrentIndex(c.reminder);
    // sendCommand runs the OK handler without moving the focus, so the address box keeps its typed
    // text and no hint comes back.
    dialog.sendCommand(platform::IDOK);

    if (c.message.isEmpty()) {
        EXPECT_TRUE(fakes.messageBox.shown.empty()) << messages().join(u'\n').toStdString();
        EXPECT_EQ(dialog.result(), platform::IDOK);
        // On success, the normalised address c.stored is written both to values.url and back into
        // the box.
        EXPECT_EQ(dialog.values.url, c.stored);
        EXPECT_EQ(box(CDomainEdit::AddressEdit)->text(), c.stored);
        EXPECT_EQ(dialog.values.remindText, reminder()->itemText(c.reminder));
        return;
    }
    ASSERT_EQ(fakes.messageBox.shown.size(), 1u);
    EXPECT_EQ(fakes.messageBox.shown[0].text, c.message);
    EXPECT_EQ(fakes.messageBox.shown[0].caption, QStringLiteral("错误"));
    EXPECT_EQ(fakes.messageBox.shown[0].icon, MessageIcon::Stop);
    EXPECT_TRUE(stillOpen());
}

// The same table runs against the command line (tests/cli).
INSTANTIATE_TEST_SUITE_P(Addresses, DomainEditOk, ::testing::ValuesIn(domainCheckCases()), CaseName());

TEST_F(DomainEditTest, BoxesTakeNoMoreThanTheServiceStores)
{
    open();
    // setText beyond the box's limit is cut to it, so each box's limit must equal the WebProtocol
    // constant. The cut values must then still pass the OK checks.
    box(CDomainEdit::RemarkEdit)->setText(QString(WebProtocol::kMaxRemarkChars + 20, u'备'));
    box(CDomainEdit::AddressEdit)
        ->setText(QStringLiteral("http://a.com/") + QString(WebProtocol::kMaxAddressChars, u'x'));
    EXPECT_EQ(box(CDomainEdit::RemarkEdit)->text().size(), WebProtocol::kMaxRemarkChars);
    EXPECT_EQ(box(CDomainEdit::AddressEdit)->text().size(), WebProtocol::kMaxAddressChars);
    dialog.sendCommand(platform::IDOK);
    EXPECT_TRUE(fakes.messageBox.shown.empty()) << messages().join(u'\n').toStdString();
    EXPECT_EQ(dialog.result(), platform::IDOK);
}

TEST_F(DomainEditTest, AStoredRemarkAboveTheLimitShowsWholeAndIsAskedToBeShortened)
{
    DomainEditValues preset = filled();
    preset.remark = QString(WebProtocol::kMaxRemarkChars + 5, u'备');
    open(preset);
    // The preset remark over the limit is shown whole; OK then refuses it and leaves the dialog
    // open until the text is shortened to kMaxRemarkChars.
    EXPECT_EQ(box(CDomainEdit::RemarkEdit)->text(), preset.remark) << "nothing stored is cut on opening";
    dialog.sendCommand(platform::IDOK);
    ASSERT_EQ(fakes.messageBox.shown.size(), 1u);
    EXPECT_EQ(fakes.messageBox.shown[0].text, QStringLiteral("备注太长，最多500个字符。"));
    EXPECT_TRUE(stillOpen());

    box(CDomainEdit::RemarkEdit)->setText(preset.remark.left(WebProtocol::kMaxRemarkChars));
    dialog.sendCommand(platform::IDOK);
    EXPECT_EQ(dialog.result(), platform::IDOK);
    EXPECT_EQ(dialog.values.remark.size(), WebProtocol::kMaxRemarkChars);
}

TEST_F(DomainEditTest, ClearedBoxGetsTheHintBackWhenItLosesTheFocus)
{
    open();
    focusAddressBox();
    box(CDomainEdit::AddressEdit)->clear();
    // Editing a box alone does not touch values.url; values are taken on focus loss or OK.
    EXPECT_EQ(dialog.values.url, filled().url) << "typing alone takes nothing";

    // The click moves the focus to the button first: the box takes the hint,
    // which is no address.
    QTest::mouseClick(button(platform::IDOK), Qt::LeftButton);
    // Clicking OK moves the focus off the cleared box, which then takes the hint back. The OK
    // check therefore sees the hint and reports kMalformed, not kEmpty.
    EXPECT_EQ(box(CDomainEdit::AddressEdit)->text(), kDomainAddressHint);
    EXPECT_EQ(messages(), QStringList{kMalformed});
    EXPECT_TRUE(stillOpen());
}

TEST_F(DomainEditTest, EnterInTheClearedBoxFindsItEmpty)
{
    open();
    focusAddressBox();
    box(CDomainEdit::AddressEdit)->clear();
    // Return keeps the focus in the box, so no hint comes back and the check finds the box empty.
    QTest::keyClick(box(CDomainEdit::AddressEdit), Qt::Key_Return);
    EXPECT_EQ(messages(), QStringList{kEmpty});
    EXPECT_TRUE(box(CDomainEdit::AddressEdit)->text().isEmpty());
    EXPECT_TRUE(stillOpen());
}

TEST_F(DomainEditTest, LeavingTheBoxTakesEveryText)
{
    open();
    focusAddressBox();
    box(CDomainEdit::AddressEdit)->setText(QStringLiteral("http://www.b.com"));
    box(CDomainEdit::RemarkEdit)->setText(QStringLiteral("新服"));
    reminder()->setCurrentIndex(0);
    box(CDomainEdit::RemarkEdit)->setFocus();
    // Moving the focus to the remark box takes every text, including the reminder choice. The
    // read-only mailbox keeps its preset value.
    ASSERT_TRUE(WaitUntil([&] { return dialog.values.url == QStringLiteral("http://www.b.com"); }));
    EXPECT_EQ(dialog.values.remark, QStringLiteral("新服"));
    EXPECT_EQ(dialog.values.remindText, QStringLiteral("本地提醒"));
    EXPECT_EQ(dialog.values.mailbox, filled().mailbox);
}

TEST_F(DomainEditTest, CheckBoxSetsJinminhouAndTakesTheTexts)
{
    open();
    box(CDomainEdit::RemarkEdit)->setText(QStringLiteral("改过"));
    // Each click flips jinminhou between 0 and 1, and also takes the current remark text.
    QTest::mouseClick(jinminhou(), Qt::LeftButton);
    EXPECT_EQ(dialog.values.jinminhou, 0);
    EXPECT_EQ(dialog.values.remark, QStringLiteral("改过"));
    QTest::mouseClick(jinminhou(), Qt::LeftButton);
    EXPECT_EQ(dialog.values.jinminhou, 1);
}

TEST_F(DomainEditTest, SitesButtonRunsTheChooserOnThePublishingValue)
{
    open();
    QTest::mouseClick(button(CDomainEdit::SitesButton), Qt::LeftButton);
    EXPECT_EQ(dialog.values.publishing, QStringLiteral("1")) << "no chooser, nothing happens";

    std::vector<QString> seen;
    bool confirm = true;
    // The chooser receives the dialog as its parent and the current publishing value. Its change
    // sticks only when it returns true.
    dialog.setSiteChooser([&](QWidget *parent, QString &value) {
        EXPECT_EQ(parent, &dialog);
        seen.push_back(value);
        value = QStringLiteral("站A~站B");
        return confirm;
    });
    QTest::mouseClick(button(CDomainEdit::SitesButton), Qt::LeftButton);
    EXPECT_EQ(dialog.values.publishing, QStringLiteral("站A~站B"));
    confirm = false;
    // Set directly, so the next call must see "站C", and the refused choice must leave it as it is.
    dialog.values.publishing = QStringLiteral("站C");
    QTest::mouseClick(button(CDomainEdit::SitesButton), Qt::LeftButton);
    EXPECT_EQ(dialog.values.publishing, QStringLiteral("站C")) << "a cancelled choice changes nothing";
    EXPECT_EQ(seen, (std::vector<QString>{QStringLiteral("1"), QStringLiteral("站C")}));
    EXPECT_TRUE(stillOpen());
}

TEST_F(DomainEditTest, EscapeAndTheCloseBoxCancelWithoutAMessage)
{
    for (const bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox ? "close box" : "Escape");
        // Each pass uses a fresh dialog, because the first cancellation closes it. Neither Escape
        // nor the close box runs the address check, so no message appears.
        CDomainEdit edit;
        edit.setServices(fakes.services());
        edit.values = filled();
        ASSERT_TRUE(edit.Create());
        edit.show();
        if (closeBox)
            edit.close();
        else
            QTest::keyClick(&edit, Qt::Key_Escape);
        EXPECT_FALSE(edit.isVisible());
        EXPECT_EQ(edit.result(), platform::IDCANCEL);
    }
    EXPECT_TRUE(fakes.messageBox.shown.empty());
}

} // namespace
