/*
 * Checks that buildDialog turns a DialogTemplate (caption, size and rectangles in dialog units,
 * font, style flags, controls) into child widgets of a host widget, and that the ControlHelpers
 * insert into and search item boxes. Each test builds a template into a fresh QWidget and then
 * finds controls by id through BuiltDialog::item, findControl or controlId. Pixel geometry is
 * checked against the builder's own units.toPixels, so the checks hold whatever base units the
 * font yields. ControlBindings let the caller supply its own widget for an id in place of the one
 * the builder would create.
 */
#include "platform/DialogBuilder.h"

#include "platform/ControlHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Two IDC_STATIC entries (a group box and a label) sit among eight numbered controls, so the tests
// can tell registered from unregistered ones; the combo box's 40-unit height stands for its
// dropped-down list.
DialogTemplate sampleTemplate()
{
    return DialogTemplate{
        500,
        QStringLiteral("样例"),
        QSize(200, 120),
        QStringLiteral("MS Shell Dlg"),
        8,
        DlgCaption | DlgSysMenu | DlgModalFrame,
        {
            ControlTemplate{IDC_STATIC, ControlKind::GroupBox, QStringLiteral("框"), QRect(2, 2, 196, 100)},
            ControlTemplate{IDC_STATIC, ControlKind::Static, QStringLiteral("名字："), QRect(10, 12, 30, 8)},
            ControlTemplate{1001, ControlKind::Edit, QStringLiteral("初始"), QRect(45, 10, 100, 14),
                            ReadOnly},
            ControlTemplate{1002, ControlKind::Edit, QString(), QRect(45, 28, 100, 14), DigitsOnly},
            ControlTemplate{1003, ControlKind::CheckBox, QStringLiteral("勾选"), QRect(10, 46, 80, 10)},
            ControlTemplate{1004, ControlKind::ComboBox, QString(), QRect(10, 60, 80, 40),
                            Sorted | DropDownList},
            ControlTemplate{1005, ControlKind::ListBox, QString(), QRect(100, 46, 90, 40),
                            Sorted | MultipleSel},
            ControlTemplate{1006, ControlKind::ReportList, QString(), QRect(150, 10, 40, 30)},
            ControlTemplate{IDOK, ControlKind::PushButton, QStringLiteral("确定"), QRect(140, 104, 50, 14),
                            DefaultButton},
            ControlTemplate{IDCANCEL, ControlKind::PushButton, QStringLiteral("取消"), QRect(85, 104, 50, 14),
                            Disabled},
        }};
}

TEST(DialogBuilderTest, PlacesEveryControlAtItsConvertedRectangle)
{
    QWidget host;
    const DialogTemplate tpl = sampleTemplate();
    // The returned BuiltDialog carries the converted client size, the units used and the
    // id-to-widget table the later lookups read.
    const BuiltDialog built = buildDialog(tpl, host);

    EXPECT_EQ(host.windowTitle(), tpl.caption);
    EXPECT_EQ(built.clientSize, built.units.toPixels(tpl.size));
    EXPECT_EQ(host.size(), built.clientSize);
    EXPECT_EQ(host.minimumSize(), host.maximumSize()) << "a modal frame is not resizable";
    // An 8 pt face becomes a pixel size: MulDiv(8, 96, 72) rounds 10.67 to 11, the figure
    // DialogUnitsTest also asserts.
    EXPECT_EQ(host.font().pixelSize(), 11);

    for (const ControlTemplate &c : tpl.controls) {
        // Controls without an id cannot be looked up, so the geometry check skips them.
        if (c.id == IDC_STATIC)
            continue;
        QWidget *widget = built.item(c.id);
        ASSERT_NE(widget, nullptr) << c.id;
        EXPECT_EQ(findControl(host, c.id), widget);
        EXPECT_EQ(controlId(widget), c.id);
        // Expected pixels come from the same units object the builder used, not from fixed
        // numbers.
        const QRect expected = built.units.toPixels(c.rect);
        EXPECT_EQ(widget->pos(), expected.topLeft()) << c.id;
        EXPECT_EQ(widget->width(), expected.width()) << c.id;
        if (c.kind != ControlKind::ComboBox) {
            EXPECT_EQ(widget->height(), expected.height()) << c.id;
        }
    }
    // A combo box keeps its own height; the template's is that of its open list.
    EXPECT_LT(built.item(1004)->height(), built.units.toPixelsY(40));
    // Ten template entries minus the two IDC_STATIC ones leaves eight.
    EXPECT_EQ(built.controls.size(), 8u) << "labels and frames without id are not registered";
}

TEST(DialogBuilderTest, ControlsGetTheirKindTextAndStyles)
{
    QWidget host;
    const BuiltDialog built = buildDialog(sampleTemplate(), host);

    auto *readOnly = qobject_cast<QLineEdit *>(built.item(1001));
    ASSERT_NE(readOnly, nullptr);
    EXPECT_EQ(readOnly->text(), QStringLiteral("初始"));
    EXPECT_TRUE(readOnly->isReadOnly());
    ASSERT_NE(qobject_cast<QCheckBox *>(built.item(1003)), nullptr);
    EXPECT_EQ(qobject_cast<QCheckBox *>(built.item(1003))->text(), QStringLiteral("勾选"));
    auto *combo = qobject_cast<QComboBox *>(built.item(1004));
    ASSERT_NE(combo, nullptr);
    // DropDownList yields a combo box that cannot be typed into.
    EXPECT_FALSE(combo->isEditable());
    auto *list = qobject_cast<QListWidget *>(built.item(1005));
    ASSERT_NE(list, nullptr);
    // MultipleSel maps to MultiSelection, where each click toggles an item.
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::MultiSelection);
    auto *ok = qobject_cast<QPushButton *>(built.item(IDOK));
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->isDefault());
    EXPECT_FALSE(built.item(IDCANCEL)->isEnabled());

    // The unregistered IDC_STATIC label is still created; it is the only QLabel, since the frame
    // is a QGroupBox and 1010 is absent from this template.
    const auto labels = host.findChildren<QLabel *>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.front()->text(), QStringLiteral("名字："));
}

TEST(DialogBuilderTest, LabelsShowMarkupAsPlainText)
{
    // Labels are filled with server and user text at run time.
    const QString markup = QStringLiteral("<a href=\"file:///etc/passwd\">公告</a>");
    QWidget host;
    const BuiltDialog built =
        buildDialog(DialogTemplate{501,
                                   QStringLiteral("样例"),
                                   QSize(100, 40),
                                   QStringLiteral("MS Shell Dlg"),
                                   8,
                                   DlgCaption,
                                   {ControlTemplate{1010, ControlKind::Static, markup, QRect(2, 2, 90, 8)}}},
                    host);
    auto *label = qobject_cast<QLabel *>(built.item(1010));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // The text stays verbatim; PlainText keeps the link from being rendered or followed.
    EXPECT_EQ(label->text(), markup);
}

TEST(DialogBuilderTest, GroupBoxesLieBehindTheControlsTheyFrame)
{
    QWidget host;
    buildDialog(sampleTemplate(), host);
    const auto frames = host.findChildren<QGroupBox *>();
    ASSERT_EQ(frames.size(), 1);
    // Children paint in list order: the frame first.
    EXPECT_EQ(host.children().indexOf(frames.front()), 0);
}

TEST(DialogBuilderTest, BoundWidgetsTakeThePlaceOfTheirControl)
{
    QWidget host;
    auto *own = new QLabel(QStringLiteral("own"));
    // The label is created without a parent; the builder reparents it into host, sets the
    // converted rectangle and id, and host then owns it.
    const BuiltDialog built = buildDialog(sampleTemplate(), host, ControlBindings{{1006, own}});
    EXPECT_EQ(built.item(1006), own);
    EXPECT_EQ(own->parentWidget(), &host);
    EXPECT_EQ(own->geometry(), built.units.toPixels(QRect(150, 10, 40, 30)));
    EXPECT_EQ(controlId(own), 1006);
}

TEST(DialogBuilderTest, DigitsOnlyEditRefusesTypedLettersButNotProgramText)
{
    QWidget host;
    const BuiltDialog built = buildDialog(sampleTemplate(), host);
    auto *edit = qobject_cast<QLineEdit *>(built.item(1002));
    ASSERT_NE(edit, nullptr);
    // Simulated typing: "a" and "-" are dropped by the digit filter, leaving "123".
    QTest::keyClicks(edit, QStringLiteral("1a2-3"));
    EXPECT_EQ(edit->text(), QStringLiteral("123"));
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->text(), QStringLiteral("12"));
    // setText goes around the filter, so program text with letters is still shown as given.
    edit->setText(QStringLiteral("QQ号码"));
    EXPECT_EQ(edit->text(), QStringLiteral("QQ号码"));
}

TEST(ControlHelpersTest, SortedBoxesInsertInCaseInsensitiveOrder)
{
    QWidget host;
    const BuiltDialog built = buildDialog(sampleTemplate(), host);
    auto &combo = *qobject_cast<QComboBox *>(built.item(1004));
    auto &list = *qobject_cast<QListWidget *>(built.item(1005));
    // Entries go in out of order and in mixed case; both boxes are Sorted, so each lands at its
    // case-insensitive place: "Alpha", "alpha2", "beta", "gamma".
    for (const char *text : {"beta", "Alpha", "gamma", "alpha2"}) {
        AddString(combo, QString::fromUtf8(text));
        AddString(list, QString::fromUtf8(text));
    }
    const QStringList expected{QStringLiteral("Alpha"), QStringLiteral("alpha2"), QStringLiteral("beta"),
                               QStringLiteral("gamma")};
    for (int i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(combo.itemText(i), expected[i]);
        EXPECT_EQ(list.item(i)->text(), expected[i]);
    }

    // A list built without Sorted keeps insertion order, so "b" stays first.
    QListWidget unsorted;
    AddString(unsorted, QStringLiteral("b"));
    AddString(unsorted, QStringLiteral("a"));
    EXPECT_EQ(unsorted.item(0)->text(), QStringLiteral("b"));

    // Prefix search ignores case: "ALPHA" first matches "Alpha" at 0, "alpha2" only index 1, and
    // no match gives -1.
    EXPECT_EQ(findStringPrefix(list, QStringLiteral("ALPHA")), 0);
    EXPECT_EQ(findStringPrefix(list, QStringLiteral("alpha2")), 1);
    EXPECT_EQ(findStringPrefix(list, QStringLiteral("delta")), -1);
}

} // namespace
