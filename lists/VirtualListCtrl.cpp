/*
 * Draws a report list whose rows are never stored: the adapter bound by SetData supplies each
 * cell's text through the model only when paintEvent reaches that cell, and the vertical scroll
 * bar counts whole rows while the horizontal one counts pixels. Mouse and key handlers turn events
 * into pressCell, dragStep, release, SelectAllCells and CopyCells, which edit one shared selection
 * kept twice: as an ordered list in the state and as a per-cell count map that must stay in step
 * with it. A header click sorts the adapter, then recomputes the per-row shading that cellColorsAt
 * feeds back to painting through the model. Context-menu commands go to OnCommand, which hands the
 * last selected cell to the window's handler.
 */
#include "lists/VirtualListCtrl.h"

#include "platform/DialogUnits.h"
#include "platform/MenuBuilder.h"
#include "records/CtrlData.h"
#include "res/Resources.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

// Fixed colour pairs (text, then background) that cellColorsAt hands to the model for selected
// cells, grey-shaded rows and plain rows.
const CellColors CVirtualListCtrl::SelectedColors{QColor(255, 255, 255), QColor(51, 153, 255)};
const CellColors CVirtualListCtrl::ShadedColors{QColor(0, 0, 0), QColor(224, 224, 224)};
const CellColors CVirtualListCtrl::PlainColors{QColor(0, 0, 0), QColor(255, 255, 255)};

namespace {

const QColor GridColor(220, 220, 220);

} // namespace

CVirtualListCtrl::CVirtualListCtrl(QWidget *parent) : QAbstractScrollArea(parent)
{
    // The model asks the list for every cell's colours; the lambda holds this, which is valid
    // because the model is a member and dies with the list.
    model.setColorsFunction([this](int row, int column) { return cellColorsAt(row, column); });

    headerView = new QHeaderView(Qt::Horizontal, this);
    headerView->setModel(&model);
    headerView->setSectionsClickable(true);
    headerView->setSectionsMovable(false);
    headerView->setHighlightSections(false);
    headerView->setStretchLastSection(false);
    headerView->setSectionResizeMode(QHeaderView::Interactive);
    headerView->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    headerView->setFocusPolicy(Qt::NoFocus);
    connect(headerView, &QHeaderView::sectionClicked, this, &CVirtualListCtrl::OnColumnClick);
    // A dragged column border changes the total width, so the horizontal scroll range must be
    // recomputed before repainting.
    connect(headerView, &QHeaderView::sectionResized, this, [this] {
        updateGeometries();
        viewport()->update();
    });

    setFrameShape(QFrame::StyledPanel);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    // Four pixels above the font height give the fixed row height that HitTest, cellRect and
    // paintEvent all divide by; changeEvent keeps the same formula.
    rowPixels = fontMetrics().height() + 4;
    updateGeometries();
}

CVirtualListCtrl::~CVirtualListCtrl() = default;

void CVirtualListCtrl::setMenuId(int id)
{
    st.menuId = id;
}

void CVirtualListCtrl::SetColumns(const QStringList &names, const std::vector<int> &widths)
{
    model.setColumns(names);
    st.columnCount = int(names.size());
    // Columns without a given width share the client width less 15 pixels: 415 pixels wide and 4
    // titles give (415 - 15) / 4 = 100 each; a negative share becomes 0.
    const int share = names.isEmpty() ? 0 : (contentsRect().width() - 15) / int(names.size());
    for (int i = 0; i < names.size(); ++i)
        headerView->resizeSection(i, size_t(i) < widths.size()
                                         ? platform::scaledToFont(widths[size_t(i)], font())
                                         : std::max(share, 0));
    updateGeometries();
    viewport()->update();
}

void CVirtualListCtrl::SetData(ICtrlData *adapter)
{
    data = adapter;
    st.rowCount = adapter ? adapter->GetCount() : 0;
    // A new adapter starts unsorted, so the first header click on any column sorts it descending.
    st.sortDescending = true;
    st.sortColumn = -1;
    clearCells();
    // A new vector, so that a list that shrinks gives its shading bytes back.
    st.groupShade = std::vector<unsigned char>(size_t(st.rowCount), 0);
    model.reset(adapter, st.rowCount);
    updateGeometries();
    viewport()->update();
}

Cell CVirtualListCtrl::HitTest(const QPoint &pos) const
{
    // Points outside the viewport hit nothing, also during a drag that leaves the list.
    if (pos.y() < 0 || pos.x() < 0 || pos.x() >= viewport()->width() || pos.y() >= viewport()->height())
        return Cell{};
    // Rows come from the scroll position, not pixels: scrolled to row 10 with 18-pixel rows, y =
    // 40 gives 10 + 40 / 18 = row 12.
    const int row = firstVisibleRow() + pos.y() / rowPixels;
    if (row >= st.rowCount)
        return Cell{};
    // The header maps x to a logical column and accounts for its own horizontal offset.
    const int column = headerView->logicalIndexAt(pos.x());
    if (column < 0 || column >= st.columnCount)
        return Cell{};
    return Cell{row, column};
}

void CVirtualListCtrl::pressCell(Cell cell, bool control)
{
    if (cell.isNone())
        return;
    st.anchorCell = cell;
    st.lastDragCell = Cell{};
    // After select-all the first press starts a fresh selection with this cell only, whether or
    // not Ctrl is held; SelectAllCells has already emptied the lists.
    if (st.selectAll) {
        st.selectAll = false;
        st.dragging = true;
        appendCell(cell);
    } else if (control) {
        if (isCellSelected(cell))
            removeFirst(cell);
        else
            appendCell(cell);
        st.dragging = true;
    } else {
        st.dragging = true;
        clearCells();
        appendCell(cell);
    }
    viewport()->update();
    setFocus(Qt::MouseFocusReason);
}

void CVirtualListCtrl::dragStep(Cell cell)
{
    if (!st.dragging || cell.isNone())
        return;
    // Still on the pressed cell: the press has decided about it, also when Ctrl+click has
    // just taken it out of the selection.
    if (st.lastDragCell.isNone() && cell == st.anchorCell)
        return;
    // Each step undoes the previous rectangle one occurrence per cell and adds the new one, so
    // cells selected before the drag keep their extra occurrence: anchor (2,1) dragged to (4,3)
    // adds 9 cells, then moving to (3,1) removes those 9 and adds 2.
    if (!st.lastDragCell.isNone())
        forEachInRect(st.lastDragCell, st.anchorCell, [this](Cell c) { removeFirst(c); });
    forEachInRect(cell, st.anchorCell, [this](Cell c) { appendCell(c); });
    st.lastDragCell = cell;
    viewport()->update();
}

void CVirtualListCtrl::release(Cell cell)
{
    // The cell under the release becomes the last step of the drag before dragging stops.
    dragStep(cell);
    st.dragging = false;
}

void CVirtualListCtrl::SelectAllCells()
{
    st.selectAll = true;
    clearCells();
    viewport()->update();
}

QString CVirtualListCtrl::selectionText() const
{
    QString text;
    if (st.selectAll) {
        // Select-all copies every row, each cell followed by a tab and each row by CRLF, so a 2 by
        // 2 list copies as "a\tb\t\r\nc\td\t\r\n".
        for (int row = 0; row < st.rowCount; ++row) {
            for (int column = 0; column < st.columnCount; ++column) {
                text += model.cellText(row, column);
                text += QLatin1Char('\t');
            }
            text += QLatin1String("\r\n");
        }
        return text;
    }
    // Sorted copy without repeated cells: the selection itself keeps its order, so the
    // commands still act on the cell selected last.
    std::vector<Cell> cells;
    cells.reserve(selectedCount.size());
    // The count map orders cells row first, then column, and holds each cell once; cells (0,1),
    // (0,2), (1,0) copy as "x\ty\r\nz".
    for (const auto &[cell, count] : selectedCount)
        cells.push_back(cell);
    int previousRow = -1;
    for (const Cell &cell : cells) {
        if (previousRow >= 0)
            text += cell.row != previousRow ? QLatin1String("\r\n") : QLatin1String("\t");
        text += model.cellText(cell.row, cell.column);
        previousRow = cell.row;
    }
    return text;
}

void CVirtualListCtrl::CopyCells()
{
    // With nothing selected the clipboard is left as it was.
    if (!st.selectAll && st.selectedCells.empty())
        return;
    platform::setClipboardText(services(), selectionText());
}

void CVirtualListCtrl::OnColumnClick(int column)
{
    // A second click on the sorted column flips the direction; any other column starts descending.
    if (column == st.sortColumn) {
        st.sortDescending = !st.sortDescending;
    } else {
        st.sortColumn = column;
        st.sortDescending = true;
    }
    // The sort column and direction change even when no sort runs for fewer than two rows.
    if (!data || data->GetCount() <= 1)
        return;
    data->Sort(st.sortColumn, st.sortDescending);
    computeGroupShade();
    model.rowsReordered();
    viewport()->update();
}

void CVirtualListCtrl::computeGroupShade()
{
    // Only rows present both in the count read at SetData and in the adapter now are shaded.
    const int rows = std::min(st.rowCount, data ? data->GetCount() : 0);
    if (st.groupShade.empty())
        return;
    st.groupShade[0] = 0;
    // Shading flips at each change of value in the sort column, so runs of equal values share a
    // shade: values A, A, B, C, C give 0, 0, 1, 0, 0.
    for (int i = 1; i < rows; ++i) {
        const bool same =
            compareOrdinal(data->GetText(i, st.sortColumn), data->GetText(i - 1, st.sortColumn)) == 0;
        st.groupShade[size_t(i)] = same ? st.groupShade[size_t(i - 1)] : !st.groupShade[size_t(i - 1)];
    }
}

void CVirtualListCtrl::OnCommand(int command)
{
    switch (command) {
    case res::CmdSelectAll:
        SelectAllCells();
        break;
    case res::CmdCopy:
        CopyCells();
        break;
    case res::CmdOpen:
        runHandler(&IListCommandHandler::openHandler);
        break;
    case res::CmdSearchAds:
        runHandler(&IListCommandHandler::searchAdsHandler);
        break;
    case res::CmdSearchJump:
        runHandler(&IListCommandHandler::searchJumpHandler);
        break;
    case res::CmdSearchHistory:
        runHandler(&IListCommandHandler::searchHistoryHandler);
        break;
    default:
        break;
    }
}

// Acts on the cell added to the selection last; with no handler or no selection the command does
// nothing.
void CVirtualListCtrl::runHandler(void (IListCommandHandler::*handler)(CVirtualListCtrl &, Cell))
{
    const Cell cell = lastSelectedCell();
    if (commandHandler && !cell.isNone())
        (commandHandler->*handler)(*this, cell);
}

Cell CVirtualListCtrl::lastSelectedCell() const
{
    return st.selectedCells.empty() ? Cell{} : st.selectedCells.back();
}

bool CVirtualListCtrl::isCellSelected(Cell cell) const
{
    return selectedCount.count(cell) != 0;
}

std::optional<CellColors> CVirtualListCtrl::cellColorsAt(int row, int column) const
{
    // Select-all paints every cell as selected before any range check.
    if (st.selectAll)
        return SelectedColors;
    // Rows beyond the adapter or the shading vector get no colours, which leaves the palette's
    // own.
    if (row < 0 || !data || row >= data->GetCount() || size_t(row) >= st.groupShade.size())
        return std::nullopt;
    if (isCellSelected(Cell{row, column}))
        return SelectedColors;
    return st.groupShade[size_t(row)] ? ShadedColors : PlainColors;
}

void CVirtualListCtrl::showContextMenu(const QPoint &globalPos)
{
    // The menu is built on first use and again after setMenuId changes the id; a menu id without a
    // template leaves it null and is looked up again on each call.
    if (!menu || loadedMenuId != st.menuId) {
        const platform::MenuTemplate *tpl = res::findMenu(st.menuId);
        menu = tpl ? platform::buildContextMenu(*tpl) : nullptr;
        loadedMenuId = st.menuId;
    }
    if (!menu)
        return;
    const int command = services().menus->track(*menu, globalPos, platform::MenuAlign::TopLeft);
    // A track result of 0 runs no command.
    if (command != 0)
        OnCommand(command);
}

QPoint CVirtualListCtrl::keyboardMenuPosition() const
{
    // Row 0 in the control's coordinates; while it is scrolled out of sight, the top row.
    const QRect area = viewport()->geometry();
    // The x of row 0 moves left with horizontal scrolling; y is the viewport's top just below the
    // header.
    const QPoint row0(area.left() - horizontalScrollBar()->value(), area.top());
    const QPoint window = mapToGlobal(QPoint(0, 0));
    // The menu opens at the control's horizontal middle: control at global x 100, 400 wide,
    // viewport left 1 and scrolled by 30 gives x = 100 + 200 + 1 - 30 = 271.
    return QPoint(window.x() + width() / 2 + row0.x(), window.y() + row0.y());
}

int CVirtualListCtrl::firstVisibleRow() const
{
    return verticalScrollBar()->value();
}

QRect CVirtualListCtrl::cellRect(Cell cell) const
{
    if (cell.isNone())
        return QRect();
    // Scrolled to row 10 with 18-pixel rows, row 12 starts at y = 36; x comes from the header and
    // includes its offset.
    return QRect(headerView->sectionViewportPosition(cell.column), (cell.row - firstVisibleRow()) * rowPixels,
                 headerView->sectionSize(cell.column), rowPixels);
}

void CVirtualListCtrl::appendCell(Cell cell)
{
    st.selectedCells.push_back(cell);
    // Each append is counted, so a cell added twice stays selected until both occurrences are
    // removed.
    ++selectedCount[cell];
}

void CVirtualListCtrl::removeFirst(Cell cell)
{
    // Only the earliest occurrence goes; the count entry exists because appendCell made it in the
    // same step.
    const auto it = std::find(st.selectedCells.begin(), st.selectedCells.end(), cell);
    if (it == st.selectedCells.end())
        return;
    st.selectedCells.erase(it);
    const auto counted = selectedCount.find(cell);
    if (--counted->second == 0)
        selectedCount.erase(counted);
}

void CVirtualListCtrl::clearCells()
{
    st.selectedCells.clear();
    selectedCount.clear();
}

void CVirtualListCtrl::forEachInRect(Cell a, Cell b, const std::function<void(Cell)> &visit) const
{
    // Both corners are included and may be given in any order.
    for (int row = std::min(a.row, b.row); row <= std::max(a.row, b.row); ++row)
        for (int column = std::min(a.column, b.column); column <= std::max(a.column, b.column); ++column)
            visit(Cell{row, column});
}

void CVirtualListCtrl::updateGeometries()
{
    const int headerHeight = headerView->sizeHint().height();
    // The header sits in a top margin of the scroll area, directly above the viewport.
    setViewportMargins(0, headerHeight, 0, 0);
    const QRect area = viewport()->geometry();
    headerView->setGeometry(area.left(), area.top() - headerHeight, area.width(), headerHeight);

    // A partly shown last row does not count: 180 pixels of 18-pixel rows show 10, so 100 rows
    // scroll from 0 to 90.
    const int visibleRows = std::max(1, area.height() / rowPixels);
    verticalScrollBar()->setRange(0, std::max(0, st.rowCount - visibleRows));
    verticalScrollBar()->setPageStep(visibleRows);
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setRange(0, std::max(0, headerView->length() - area.width()));
    horizontalScrollBar()->setPageStep(area.width());
    horizontalScrollBar()->setSingleStep(20);
    headerView->setOffset(horizontalScrollBar()->value());
}

void CVirtualListCtrl::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const QRect dirty = event->rect();
    // Only rows touched by the dirty rectangle are painted: top 40 and bottom 75 with 18-pixel
    // rows, scrolled to row 10, paint rows 12 to 14.
    const int first = firstVisibleRow() + std::max(0, dirty.top()) / rowPixels;
    const int last = std::min(st.rowCount - 1, firstVisibleRow() + dirty.bottom() / rowPixels);
    const QPalette pal = palette();
    for (int row = first; row <= last; ++row) {
        for (int visual = 0; visual < headerView->count(); ++visual) {
            // Columns are walked in visual order and mapped to the logical index the model and
            // cellRect use.
            const int column = headerView->logicalIndex(visual);
            const QRect rect = cellRect(Cell{row, column});
            if (!rect.intersects(dirty))
                continue;
            const QModelIndex index = model.index(row, column);
            const QVariant back = model.data(index, Qt::BackgroundRole);
            const QVariant fore = model.data(index, Qt::ForegroundRole);
            // Invalid colour roles fall back to the palette's base and text colours.
            painter.fillRect(rect, back.isValid() ? back.value<QColor>() : pal.color(QPalette::Base));
            painter.setPen(fore.isValid() ? fore.value<QColor>() : pal.color(QPalette::Text));
            const QRect textRect = rect.adjusted(kTextPadding, 0, -kTextPadding, 0);
            const QString text = model.data(index, Qt::DisplayRole).toString();
            painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                             fontMetrics().elidedText(text, Qt::ElideRight, textRect.width()));
            painter.setPen(GridColor);
            // Grid lines are drawn on each cell's right and bottom edges only.
            painter.drawLine(rect.topRight(), rect.bottomRight());
            painter.drawLine(rect.bottomLeft(), rect.bottomRight());
        }
    }
}

void CVirtualListCtrl::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateGeometries();
}

void CVirtualListCtrl::scrollContentsBy(int, int)
{
    // Deltas are ignored: the header follows the horizontal bar and the whole viewport is
    // repainted from the scroll positions.
    headerView->setOffset(horizontalScrollBar()->value());
    viewport()->update();
}

void CVirtualListCtrl::mousePressEvent(QMouseEvent *event)
{
    const Cell cell = HitTest(event->position().toPoint());
    if (event->button() == Qt::LeftButton) {
        pressCell(cell, event->modifiers() & Qt::ControlModifier);
    } else if (event->button() == Qt::RightButton) {
        // A right click opens the menu only over a cell and leaves the selection as it is.
        if (!cell.isNone())
            showContextMenu(event->globalPosition().toPoint());
    }
    // The press is ours alone: no Qt selection, focus frame or rubber band.
    event->accept();
}

void CVirtualListCtrl::mouseMoveEvent(QMouseEvent *event)
{
    if (st.dragging)
        dragStep(HitTest(event->position().toPoint()));
    event->accept();
}

void CVirtualListCtrl::mouseReleaseEvent(QMouseEvent *event)
{
    // The release ends the drag wherever it happens, also outside the list.
    if (event->button() == Qt::LeftButton && st.dragging)
        release(HitTest(event->position().toPoint()));
    event->accept();
}

void CVirtualListCtrl::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        runHandler(&IListCommandHandler::openHandler);
    event->accept();
}

void CVirtualListCtrl::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy) ||
        (event->key() == Qt::Key_C && event->modifiers() == Qt::ControlModifier)) {
        CopyCells();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::SelectAll) ||
        (event->key() == Qt::Key_A && event->modifiers() == Qt::ControlModifier)) {
        SelectAllCells();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Menu) {
        showContextMenu(keyboardMenuPosition());
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void CVirtualListCtrl::contextMenuEvent(QContextMenuEvent *event)
{
    // The right button press has shown the menu already.
    if (event->reason() == QContextMenuEvent::Keyboard)
        showContextMenu(keyboardMenuPosition());
    event->accept();
}

void CVirtualListCtrl::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        // Same row height formula as the constructor, so rows follow a new font.
        rowPixels = fontMetrics().height() + 4;
        updateGeometries();
    }
    QAbstractScrollArea::changeEvent(event);
}
