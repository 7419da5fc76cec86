// Table view: row geometry from the delegate's heights, cells placed in the viewport for the
// rows in sight, touches turned into taps (select) and drags (scroll).
#include "TableView.h"

#include "Accessible.h"
#include "FocusRing.h"
#include "ScreenScale.h"
#include "TableViewCell.h"
#include "TableViewDataSource.h"

#include <QHideEvent>
#include <QKeyEvent>
#include <QScrollBar>

namespace platform {

TableView::TableView(QWidget* parent) : QAbstractScrollArea(parent)
{
    installAccessibleInterfaces(); // before anything can ask how this view reads
    setFrameShape(QFrame::NoFrame);
    // The bars are hidden but still in use: the vertical one holds the scroll offset and its
    // limits.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    // Reached by Tab only, like the buttons; the focused row is shown by the window's ring.
    setFocusPolicy(Qt::TabFocus);
    scrollAnimation_.setDuration(300);
    scrollAnimation_.setEasingCurve(QEasingCurve::OutCubic);
    // Each step goes through the scroll bar, so an animated scroll reaches scrollContentsBy() and
    // lays out cells just as a drag does.
    connect(&scrollAnimation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { verticalScrollBar()->setValue(v.toInt()); });
}

TableView::~TableView()
{
    // Queued cells have no parent; the shown ones die with the viewport.
    for (auto& list : reuseQueue_) qDeleteAll(list);
}

// Only the pointer is kept: the table does not own it, and shows nothing of the new source until
// reloadData().
void TableView::setDataSource(TableViewDataSource* dataSource) { dataSource_ = dataSource; }
void TableView::setDelegate(TableViewDelegate* delegate) { delegate_ = delegate; }

void TableView::reloadData()
{
    // The shown cells are queued before the data source is asked for rows, so layoutCells() below
    // can hand the same cells out again with new contents.
    for (TableViewCell* c : visible_) enqueue(c);
    visible_.clear();
    rowHeights_.clear();
    const int rows = dataSource_ ? qMax(0, dataSource_->numberOfRowsInSection(this, 0)) : 0;
    for (int r = 0; r < rows; ++r) {
        const double h = delegate_ ? delegate_->heightForRowAtIndexPath(this, IndexPath{0, r}) : 44.0;
        // Heights are kept in whole points and at least 0. A row of height 0 keeps its index but
        // gets no cell.
        rowHeights_ << qMax(0, qRound(h));
    }
    placeRows();
    // The selection goes by row number: it is dropped if that row is gone, while the focus moves
    // to the last row, or to -1 when the list is empty.
    if (selected_ && selected_->row >= rows) selected_.reset();
    if (focusRow_ >= rows) focusRow_ = rows - 1;
    updateScrollRange();
    layoutCells();
    showFocusRow();
}

// Rounds the running sum, not each height, so errors do not add up. Three rows of 33 points at
// scale 1.25 end at 41.25, 82.5 and 123.75, giving edges 0, 41, 83, 124. The list has one entry
// more than there are rows, which numberOfRows() relies on.
void TableView::placeRows()
{
    rowsScale_ = screenScale();
    rowTops_ = {0};
    qreal bottom = 0;
    for (qreal h : rowHeights_) {
        bottom += h;
        rowTops_ << pixels(bottom);
    }
}

QRect TableView::rectForRow(int row) const
{
    if (row < 0 || row >= numberOfRows()) return {};
    return QRect(0, rowTops_[row], viewport()->width(), rowTops_[row + 1] - rowTops_[row]);
}

std::optional<IndexPath> TableView::indexPathForRowAtPoint(const QPointF& p) const
{
    const int y = qRound(p.y()) + contentOffset();
    // The lower edge belongs to the next row, so a point on a shared edge hits just one row and a
    // row of height 0 is not hit at all.
    for (int r = 0; r < numberOfRows(); ++r)
        if (y >= rowTops_[r] && y < rowTops_[r + 1]) return IndexPath{0, r};
    return std::nullopt;
}

TableViewCell* TableView::dequeueReusableCellWithIdentifier(const QString& identifier)
{
    auto it = reuseQueue_.find(identifier);
    if (it == reuseQueue_.end() || it->isEmpty()) return nullptr;
    // The cell leaves the queue without a parent, so it is the caller's until layoutCells() puts
    // it in the viewport.
    return it->takeLast();
}

TableViewCell* TableView::cellForRowAtIndexPath(const IndexPath& indexPath) const
{
    return visible_.value(indexPath.row, nullptr);
}

QList<TableViewCell*> TableView::visibleCells() const { return visible_.values(); }

// Taking the cell from its parent makes the queue its owner, hence the deletion in the destructor.
// The caller must also drop it from visible_, or the cell would count as both shown and free.
void TableView::enqueue(TableViewCell* cell)
{
    cell->hide();
    cell->setParent(nullptr);
    cell->setSelected(false, false);
    reuseQueue_[cell->reuseIdentifier()] << cell;
}

void TableView::updateScrollRange()
{
    const int content = rowTops_.last();
    verticalScrollBar()->setPageStep(viewport()->height());
    // Content of 1000 in a viewport of 400 scrolls from 0 to 600; content that fits gives 0 to 0.
    verticalScrollBar()->setRange(0, qMax(0, content - viewport()->height()));
}

void TableView::layoutCells()
{
    const int top = contentOffset();
    const int bottom = top + viewport()->height();
    // Cells out of sight are queued first, so the second loop can use them for rows that have just
    // come into sight.
    for (auto it = visible_.begin(); it != visible_.end();) {
        const QRect r = rectForRow(it.key());
        // QRect::bottom() is the last pixel inside, so a row over pixels 0 to 43 is out of sight
        // once top is 44. The null test catches rows that no longer exist.
        if (r.isNull() || r.bottom() < top || r.top() >= bottom) {
            enqueue(it.value());
            it = visible_.erase(it);
        } else {
            ++it;
        }
    }
    for (int row = 0; row < numberOfRows() && dataSource_; ++row) {
        const QRect r = rectForRow(row);
        if (r.bottom() < top || r.top() >= bottom || r.height() == 0) continue;
        TableViewCell* cell = visible_.value(row, nullptr);
        if (!cell) {
            cell = dataSource_->cellForRowAtIndexPath(this, IndexPath{0, row});
            // The row stays blank, and the data source is asked again at the next layout.
            if (!cell) continue;
            visible_.insert(row, cell);
            cell->setParent(viewport());
            applyScreenScale(cell); // a queued cell may have missed a change of scale
        }
        cell->setGeometry(r.translated(0, -top));
        // Setting an unchanged size sends no resize event, so the cell's inner views are laid out
        // explicitly.
        cell->layoutSubviews();
        // selected_ is the record and the cell only shows it, so a row selected while out of sight
        // gets its look here.
        const bool sel = selected_ && selected_->row == row;
        if (cell->isSelected() != sel) cell->setSelected(sel, false);
        cell->show();
    }
}

// Does not tell the delegate; only userSelect() does. One row is selected at a time, so the
// earlier one is cleared first.
void TableView::selectRowAtIndexPath(const IndexPath& indexPath, bool animated, ScrollPosition position)
{
    if (indexPath.row < 0 || indexPath.row >= numberOfRows()) return;
    if (selected_) deselectRowAtIndexPath(*selected_, false);
    selected_ = indexPath;
    if (TableViewCell* c = cellForRowAtIndexPath(indexPath)) c->setSelected(true, animated);
    if (position != ScrollPosition::None) scrollToRowAtIndexPath(indexPath, position, animated);
}

void TableView::deselectRowAtIndexPath(const IndexPath& indexPath, bool animated)
{
    if (selected_ && *selected_ == indexPath) selected_.reset();
    if (TableViewCell* c = cellForRowAtIndexPath(indexPath)) c->setSelected(false, animated);
}

void TableView::scrollToRowAtIndexPath(const IndexPath& indexPath, ScrollPosition position, bool animated)
{
    const QRect r = rectForRow(indexPath.row);
    if (r.isNull()) return;
    const int h = viewport()->height();
    int y = contentOffset();
    switch (position) {
    case ScrollPosition::Top: y = r.top(); break;
    // With a row at 440 of height 44 and a viewport of 400, this gives 440 + 22 - 200 = 262, and
    // Bottom gives 484 - 400 = 84. setContentOffset() then bounds the result.
    case ScrollPosition::Middle: y = r.top() + r.height() / 2 - h / 2; break;
    case ScrollPosition::Bottom: y = r.bottom() + 1 - h; break;
    case ScrollPosition::None:
        // Moves as little as possible: a row wholly in sight leaves the offset as it is.
        if (r.top() < y) y = r.top();
        else if (r.bottom() >= y + h) y = r.bottom() + 1 - h;
        break;
    }
    setContentOffset(y, animated);
}

int TableView::contentOffset() const { return verticalScrollBar()->value(); }

void TableView::setContentOffset(int y, bool animated)
{
    // Stopped first, or a running animation would overwrite the new offset at its next step.
    scrollAnimation_.stop();
    y = qBound(verticalScrollBar()->minimum(), y, verticalScrollBar()->maximum());
    if (!animated || y == contentOffset()) {
        verticalScrollBar()->setValue(y);
        return;
    }
    scrollAnimation_.setStartValue(contentOffset());
    scrollAnimation_.setEndValue(y);
    scrollAnimation_.start();
}

void TableView::userSelect(const IndexPath& indexPath)
{
    std::optional<IndexPath> target = indexPath;
    // The delegate may name another row to select, or return nothing to refuse the tap.
    if (delegate_) target = delegate_->willSelectRowAtIndexPath(this, indexPath);
    if (!target) return;
    selectRowAtIndexPath(*target, false, ScrollPosition::None);
    if (delegate_) delegate_->didSelectRowAtIndexPath(this, *target);
}

void TableView::touchesBegan(const Touch&)
{
    scrollAnimation_.stop();
    dragStartOffset_ = contentOffset();
}

void TableView::touchesMoved(const Touch& touch)
{
    // Measured from the press, not the last move, so rounding does not build up. A finger going
    // from 200 to 170 with a start offset of 100 gives 130.
    if (tracker_.hasMovedTooFar())
        setContentOffset(dragStartOffset_ - qRound(touch.location.y() - tracker_.pressLocation().y()), false);
}

void TableView::touchesEnded(const Touch& touch)
{
    // Once the touch has counted as a drag it selects nothing, even if it ends where it began.
    if (tracker_.hasMovedTooFar()) return;
    if (auto row = indexPathForRowAtPoint(touch.location)) userSelect(*row);
}

void TableView::touchesCancelled(const Touch&) {}

void TableView::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) return;
    touchesBegan(tracker_.press(viewport(), e));
}

void TableView::mouseMoveEvent(QMouseEvent* e)
{
    if (tracker_.isTracking()) touchesMoved(tracker_.move(e));
}

void TableView::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && tracker_.isTracking()) touchesEnded(tracker_.release(e));
}

void TableView::hideEvent(QHideEvent* e)
{
    // A hidden view may not get the release, so the touch is ended here.
    if (tracker_.isTracking()) touchesCancelled(tracker_.cancel());
    QAbstractScrollArea::hideEvent(e);
}

bool TableView::event(QEvent* e)
{
    // Losing the window or the pointer grab mid-touch ends the touch as cancelled.
    if ((e->type() == QEvent::WindowDeactivate || e->type() == QEvent::UngrabMouse || e->type() == QEvent::TouchCancel)
        && tracker_.isTracking())
        touchesCancelled(tracker_.cancel());
    return QAbstractScrollArea::event(e);
}

void TableView::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    if (rowsScale_ != screenScale()) {
        // A new scale: the rows take their new heights and the list keeps its place in points.
        const qreal offsetPoints = contentOffset() / rowsScale_;
        // This overwrites rowsScale_, so the offset had to be turned into points before it: 150
        // pixels at scale 1.5 are 100 points, or 200 pixels at scale 2. The range must follow
        // before the value is set, or the old limits would cut it off.
        placeRows();
        updateScrollRange();
        verticalScrollBar()->setValue(pixels(offsetPoints));
        applyScreenScale(viewport());
    }
    updateScrollRange();
    layoutCells();
}

// Runs when a scroll bar's value changes. Cells are placed anew from the offset, so the distances
// are not needed.
void TableView::scrollContentsBy(int, int)
{
    layoutCells();
    showFocusRow();
}

void TableView::setFocusRow(int row, bool scrollToIt)
{
    // Bounding here lets the key handler pass rows beyond either end: Page Down near the end lands
    // on the last row.
    focusRow_ = numberOfRows() > 0 ? qBound(0, row, numberOfRows() - 1) : -1;
    if (focusRow_ >= 0 && scrollToIt) scrollToRowAtIndexPath(IndexPath{0, focusRow_}, ScrollPosition::None, false);
    showFocusRow();
}

void TableView::showFocusRow()
{
    const QRect row = focusRow_ >= 0 ? rectForRow(focusRow_).translated(0, -contentOffset()) : QRect();
    // Turned from viewport to table coordinates and cut to the table, so a row scrolled out of
    // sight leaves an empty area.
    const QRect area = row.isNull() ? QRect() : QRect(viewport()->mapTo(this, row.topLeft()), row.size()).intersected(rect());
    FocusRing::setFocusArea(this, area);
}

void TableView::focusInEvent(QFocusEvent* event)
{
    // The focus comes to the selected row, else to the first row in sight. Nothing scrolls for
    // it: the focus also comes when the window is activated, maybe while the list is moving.
    if (focusRow_ < 0 || rectForRow(focusRow_).isNull()) {
        const int rows = numberOfRows();
        const int row = selected_ ? selected_->row : indexPathForRowAtPoint(QPointF(0, 0)).value_or(IndexPath{0, 0}).row;
        focusRow_ = rows > 0 ? qBound(0, row, rows - 1) : -1;
    }
    showFocusRow();
    QAbstractScrollArea::focusInEvent(event);
}

void TableView::keyPressEvent(QKeyEvent* event)
{
    const int rows = numberOfRows();
    // A page is counted in rows of the focused row's height: 400 / 44 gives 9. The inner bound
    // prevents division by 0, the outer one makes a page at least one row.
    const int rowsInSight = focusRow_ >= 0 ? qMax(1, viewport()->height() / qMax(1, rectForRow(focusRow_).height())) : 1;
    // Keys on the number pad carry KeypadModifier, which must not stop them from counting as
    // plain.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (rows == 0 || !plain) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Up: setFocusRow(focusRow_ - 1); break;
    case Qt::Key_Down: setFocusRow(focusRow_ + 1); break;
    case Qt::Key_Home: setFocusRow(0); break;
    case Qt::Key_End: setFocusRow(rows - 1); break;
    case Qt::Key_PageUp: setFocusRow(focusRow_ - rowsInSight); break;
    case Qt::Key_PageDown: setFocusRow(focusRow_ + rowsInSight); break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (focusRow_ >= 0 && delegate_) delegate_->didActivateRowAtIndexPath(this, IndexPath{0, focusRow_});
        break;
    // Returns before accept(), leaving it to the base class whether the key is passed on.
    default: QAbstractScrollArea::keyPressEvent(event); return;
    }
    event->accept();
}

} // namespace platform
