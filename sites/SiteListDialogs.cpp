/*
 * Implements the two-list site chooser and the dialogs built on it. SiteBoxesDlg keeps catalogue
 * sites on the left and chosen sites on the right. Each list command returns whether it touched
 * the lists, and listsChanged passes only a true result on to OnSiteListsChanged.
 * SelectAdvertisingWebDlg fills the boxes from selectionValue and writes the chosen value back on
 * OK. AdvertisingWebSettingDlg tracks the configuration in force through state.siteListIndex.
 * Because SelectSiteList acts only when the combo names a different index, callers set that index
 * to -1 to force a reload.
 */
#include "sites/SiteListDialogs.h"

#include "account/SiteLists.h"
#include "platform/ControlHelpers.h"
#include "res/Resources.h"

#include <QComboBox>
#include <QListWidget>

namespace {

QStringList itemTexts(const QListWidget *list)
{
    QStringList texts;
    // A null list gives an empty result instead of a crash.
    for (int i = 0; list && i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

void showNotice(const platform::Services &services, QWidget *parent, const QString &text,
                const QString &caption)
{
    platform::showMessageBox(services, parent, text, caption, platform::MessageIcon::Information);
}

} // namespace

// ---- the two lists -------------------------------------------------------

SiteBoxesDlg::SiteBoxesDlg(int templateId, AccountState &state, QWidget *parent)
    : DialogWindow(res::dialog(templateId), parent), state(state)
{
}

QListWidget *SiteBoxesDlg::leftList() const
{
    return control<QListWidget>(LeftList);
}

QListWidget *SiteBoxesDlg::rightList() const
{
    return control<QListWidget>(RightList);
}

QStringList SiteBoxesDlg::leftItems() const
{
    return itemTexts(leftList());
}

QStringList SiteBoxesDlg::rightItems() const
{
    return itemTexts(rightList());
}

bool SiteBoxesDlg::OnInitDialog()
{
    // Double-clicks go through listsChanged, the same path the buttons take, so subclasses see
    // every change.
    connect(leftList(), &QListWidget::itemDoubleClicked, this, [this] { listsChanged(OnLeftDoubleClick()); });
    connect(rightList(), &QListWidget::itemDoubleClicked, this,
            [this] { listsChanged(OnRightDoubleClick()); });
    return true;
}

void SiteBoxesDlg::OnCommand(int id)
{
    switch (id) {
    case AddButton:
        listsChanged(OnAdd());
        break;
    case RemoveButton:
        listsChanged(OnRemove());
        break;
    case AddAllButton:
        listsChanged(OnAddAll());
        break;
    case RemoveAllButton:
        listsChanged(OnRemoveAll());
        break;
    default:
        DialogWindow::OnCommand(id);
    }
}

void SiteBoxesDlg::listsChanged(bool changed)
{
    if (changed)
        OnSiteListsChanged();
}

void SiteBoxesDlg::FillSiteBoxes(const QString &value)
{
    // Both boxes are cleared first, so repeated calls replace the contents rather than adding to
    // them.
    leftList()->clear();
    rightList()->clear();
    const SiteBoxContents boxes = siteBoxContents(value, state.sites);
    for (const QString &site : boxes.right)
        platform::AddString(*rightList(), site);
    for (const QString &site : boxes.left)
        platform::AddString(*leftList(), site);
}

QString SiteBoxesDlg::ComputeSiteListValue() const
{
    // The leading :: calls the free function of the same name with both lists' texts, not this
    // member again.
    return ::ComputeSiteListValue(leftItems(), rightItems());
}

bool SiteBoxesDlg::addUnlessPresent(const QString &site)
{
    // Presence is judged by the list box's prefix search rather than exact text; any match adds
    // nothing and reports no change.
    if (platform::findStringPrefix(*rightList(), site) >= 0)
        return false;
    platform::AddString(*rightList(), site);
    return true;
}

bool SiteBoxesDlg::OnAdd()
{
    bool anySelected = false;
    // Reports a change whenever any left item is selected, even if every selected site was already
    // on the right.
    for (int i = 0; i < leftList()->count(); ++i) {
        if (leftList()->item(i)->isSelected()) {
            anySelected = true;
            addUnlessPresent(leftList()->item(i)->text());
        }
    }
    return anySelected;
}

bool SiteBoxesDlg::OnRemove()
{
    bool removed = false;
    // Walks backwards because takeItem shifts later rows up. Removing row 2 of 5 moves row 3 to
    // row 2, which a backward loop has already passed.
    for (int i = rightList()->count() - 1; i >= 0; --i) {
        if (rightList()->item(i)->isSelected()) {
            // takeItem hands the item to the caller, so it has to be deleted here.
            delete rightList()->takeItem(i);
            removed = true;
        }
    }
    return removed;
}

bool SiteBoxesDlg::OnAddAll()
{
    // Clearing first leaves the right side as exactly the left side's items, with no duplicates.
    rightList()->clear();
    for (const QString &site : leftItems())
        platform::AddString(*rightList(), site);
    return true;
}

bool SiteBoxesDlg::OnRemoveAll()
{
    rightList()->clear();
    return true;
}

bool SiteBoxesDlg::OnLeftDoubleClick()
{
    const QListWidgetItem *focused = leftList()->currentItem();
    // With no current item the short-circuit returns false and nothing is added.
    return focused && addUnlessPresent(focused->text());
}

bool SiteBoxesDlg::OnRightDoubleClick()
{
    QListWidgetItem *focused = rightList()->currentItem();
    if (!focused)
        return false;
    // takeItem needs a row, so the focused item is turned back into its index.
    delete rightList()->takeItem(rightList()->row(focused));
    return true;
}

// ---- the configuration name ----------------------------------------------

WebListConfigName::WebListConfigName(QWidget *parent)
    : DialogWindow(res::dialog(res::ConfigNameDialog), parent)
{
}

bool WebListConfigName::OnInitDialog()
{
    setItemText(NameEdit, configName);
    return true;
}

void WebListConfigName::OnOK()
{
    // Returning without EndDialog keeps the dialog open with the refused text still in the field.
    configName = itemText(NameEdit);
    if (configName.isEmpty()) {
        showNotice(services(), this, QStringLiteral("请输入名字"), QStringLiteral("提示"));
        return;
    }
    // weblist.txt splits a line at its first '=' and a value at every '~'.
    if (configName.contains(QLatin1Char('=')) || configName.contains(QLatin1Char('~'))) {
        showNotice(services(), this, QStringLiteral("名字不能包含“=”或“~”"), QStringLiteral("提示"));
        return;
    }
    EndDialog(platform::IDOK);
}

// ---- choosing sites --------------------------------------------------------

SelectAdvertisingWebDlg::SelectAdvertisingWebDlg(AccountState &state, QWidget *parent)
    : SiteBoxesDlg(res::SelectSitesDialog, state, parent)
{
}

bool SelectAdvertisingWebDlg::OnInitDialog()
{
    // The base class connects the double-clicks before the boxes are filled.
    SiteBoxesDlg::OnInitDialog();
    FillSiteBoxes(selectionValue);
    return true;
}

void SelectAdvertisingWebDlg::OnOK()
{
    // An empty choice is refused; the dialog stays open and selectionValue is left unchanged.
    if (rightList()->count() == 0) {
        showNotice(services(), this, QStringLiteral("请至少选择一个发布站！"), QStringLiteral("温馨提示"));
        return;
    }
    selectionValue = ComputeSiteListValue();
    EndDialog(platform::IDOK);
}

// ---- the configurations ----------------------------------------------------

AdvertisingWebSettingDlg::AdvertisingWebSettingDlg(AccountState &state, QWidget *parent)
    : SiteBoxesDlg(res::SiteSettingDialog, state, parent),
      askName([this](QWidget *owner) -> std::optional<QString> {
          // The default asker runs the name dialog modally and treats anything other than OK as a
          // cancel.
          WebListConfigName dialog(owner);
          dialog.setServices(services());
          if (dialog.DoModal() != platform::IDOK)
              return std::nullopt;
          return dialog.configName;
      })
{
}

QComboBox *AdvertisingWebSettingDlg::configCombo() const
{
    return control<QComboBox>(ConfigCombo);
}

std::optional<size_t> AdvertisingWebSettingDlg::selectedConfig() const
{
    const int index = configCombo()->currentIndex();
    // The combo reports -1 when it is empty. The size check also rejects an index that siteLists
    // cannot hold.
    if (index < 0 || size_t(index) >= state.siteLists.size())
        return std::nullopt;
    return size_t(index);
}

bool AdvertisingWebSettingDlg::OnInitDialog()
{
    SiteBoxesDlg::OnInitDialog();
    // Only the user's choice counts: the combo's own changes while it is
    // filled or an item is removed are no choice.
    connect(configCombo(), &QComboBox::activated, this, [this] { SelectSiteList(); });

    // The remembered index is set aside and siteListIndex is reset to -1, so SelectSiteList sees
    // the restored choice as new and loads it. Example: remembered 2 with three configurations
    // selects combo row 2, and SelectSiteList then loads configuration 2 and sets siteListIndex
    // back to 2.
    const int remembered = state.siteListIndex;
    state.siteListIndex = -1;
    for (const auto &[name, value] : state.siteLists)
        platform::AddString(*configCombo(), name);
    // With no configurations, FillSiteBoxes is never called, so neither box is filled and
    // siteListIndex stays -1.
    if (state.siteLists.empty())
        return true;
    // Nothing selected, or an index that names no configuration: the first.
    const bool valid = remembered >= 0 && size_t(remembered) < state.siteLists.size();
    configCombo()->setCurrentIndex(valid ? remembered : 0);
    SelectSiteList();
    return true;
}

void AdvertisingWebSettingDlg::OnCommand(int id)
{
    switch (id) {
    case NewButton:
        OnNew();
        break;
    case RenameButton:
        OnRename();
        break;
    case DeleteButton:
        OnDelete();
        break;
    default:
        SiteBoxesDlg::OnCommand(id);
    }
}

void AdvertisingWebSettingDlg::SelectSiteList()
{
    const std::optional<size_t> index = selectedConfig();
    // Nothing happens when the combo names nothing or names the configuration already in force.
    if (!index || int(*index) == state.siteListIndex)
        return;
    state.siteListValue = state.siteLists[*index].second;
    state.siteListIndex = int(*index);
    FillSiteBoxes(state.siteListValue);
    SaveSiteLists(state);
}

void AdvertisingWebSettingDlg::OnSiteListsChanged()
{
    // siteListValue follows the boxes even when no configuration is selected; it is only stored
    // and saved when one is.
    state.siteListValue = ComputeSiteListValue();
    if (const std::optional<size_t> index = selectedConfig()) {
        state.siteLists[*index].second = state.siteListValue;
        SaveSiteLists(state);
    }
}

void AdvertisingWebSettingDlg::OnNew()
{
    const std::optional<QString> name = askName(this);
    if (!name)
        return;
    // A new configuration starts as kAllSites. The combo is then moved to the row that AddString
    // reports for the new name.
    state.siteLists.emplace_back(*name, kAllSites);
    configCombo()->setCurrentIndex(platform::AddString(*configCombo(), *name));
    // Resetting the index forces SelectSiteList to load the new configuration into the boxes.
    state.siteListIndex = -1;
    SelectSiteList();
    state.siteListValue = kAllSites;
    SaveSiteLists(state);
}

void AdvertisingWebSettingDlg::OnRename()
{
    const std::optional<QString> name = askName(this);
    if (!name)
        return;
    const std::optional<size_t> index = selectedConfig();
    if (!index)
        return;
    state.siteLists[*index].first = *name;
    // The stored name and the combo text change together at the same index.
    configCombo()->setItemText(int(*index), *name);
    configCombo()->setCurrentIndex(int(*index));
    FillSiteBoxes(state.siteListValue);
    state.siteListValue = state.siteLists[*index].second;
    SaveSiteLists(state);
}

void AdvertisingWebSettingDlg::OnDelete()
{
    const std::optional<size_t> index = selectedConfig();
    if (!index)
        return;
    // Erasing from siteLists and from the combo at the same index keeps the combo rows aligned
    // with siteLists.
    state.siteLists.erase(state.siteLists.begin() + qsizetype(*index));
    configCombo()->removeItem(int(*index));
    // Reset so that SelectSiteList reloads even when a neighbour now sits at the old index;
    // deleting 0 of 3, for example, makes the former 1 the new 0.
    state.siteListIndex = -1;
    if (!state.siteLists.empty()) {
        // Another configuration takes over, so that later edits of the lists
        // are kept in one.
        configCombo()->setCurrentIndex(*index > 0 ? int(*index) - 1 : 0);
        SelectSiteList();
    } else {
        // With no configuration left, the value goes back to all sites and both boxes are emptied.
        state.siteListValue = kAllSites;
        leftList()->clear();
        rightList()->clear();
    }
    SaveSiteLists(state);
}
