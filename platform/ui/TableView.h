// A scrolling list of rows in one section. Cells come from the data source and go back to a
// reuse queue by identifier when they scroll out of sight. A tap selects a row (through the
// delegate), a drag scrolls. Subclasses see every touch first through the touches... calls.
#pragma once

#include "IndexPath.h"
#include "Touch.h"
#include "TouchTracker.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QMap>
#include <QVariantAnimation>

#include <optional>

namespace platform {

class TableViewCell;
class TableViewDataSource;
class TableViewDelegate;

class TableView : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum class ScrollPosition { None = 0, Top = 1, Middle = 2, Bottom = 3 };

    explicit TableView(QWidget* parent = nullptr);
    ~TableView() override;

    void setDataSource(TableViewDataSource* dataSource);
    void setDelegate(TableViewDelegate* delegate);

    void reloadData();
    int numberOfRows() const { return int(rowTops_.size()) - 1; }
    QRect rectForRow(int row) const;            // in content coordinates
    std::optional<IndexPath> indexPathForRowAtPoint(const QPointF& viewportPoint) const;

    // A queued cell of that identifier, or nullptr: the caller then makes a new one.
    TableViewCell* dequeueReusableCellWithIdentifier(const QString& identifier);
    // The cell shown for a row, or nullptr when the row is out of sight.
    TableViewCell* cellForRowAtIndexPath(const IndexPath& indexPath) const;
    QList<TableViewCell*> visibleCells() const;

    std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }
    void selectRowAtIndexPath(const IndexPath& indexPath, bool animated, ScrollPosition position);
    void deselectRowAtIndexPath(const IndexPath& indexPath, bool animated);
    void scrollToRowAtIndexPath(const IndexPath& indexPath, ScrollPosition position, bool animated);
    int contentOffset() const;
    void setContentOffset(int y, bool animated);

    // The row that has the keyboard focus (Tab onto the list, Up, Down, Home, End, Page Up and
    // Page Down move it; Enter or Return activates it), or -1 when there are no rows.
    int focusRow() const { return focusRow_; }
    // Moves the list to show the row unless `scrollToIt` is false (the list is on its way to
    // another row).
    void setFocusRow(int row, bool scrollToIt = true);

protected:
    virtual void touchesBegan(const Touch& touch);
    virtual void touchesMoved(const Touch& touch);
    virtual void touchesEnded(const Touch& touch);
    virtual void touchesCancelled(const Touch& touch);

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    // Row edges in pixels from the heights in points, at the current scale.
    void placeRows();
    void layoutCells();
    void enqueue(TableViewCell* cell);
    void updateScrollRange();
    void userSelect(const IndexPath& indexPath);
    void showFocusRow();

    TableViewDataSource* dataSource_ = nullptr;
    TableViewDelegate* delegate_ = nullptr;
    QList<qreal> rowHeights_;                     // in points, as the delegate gave them
    QList<int> rowTops_{0};                       // row i spans rowTops_[i] .. rowTops_[i+1], in pixels
    qreal rowsScale_ = 1.0;                       // the scale rowTops_ were placed at
    QMap<int, TableViewCell*> visible_;
    QHash<QString, QList<TableViewCell*>> reuseQueue_;
    std::optional<IndexPath> selected_;
    TouchTracker tracker_;
    int dragStartOffset_ = 0;
    int focusRow_ = -1;
    QVariantAnimation scrollAnimation_;
};

} // namespace platform
