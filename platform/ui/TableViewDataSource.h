// What a table asks of its owner: rows and cells (data source), heights and selection
// (delegate). Operations with a body are optional.
#pragma once

#include "IndexPath.h"

#include <optional>

namespace platform {

class TableView;
class TableViewCell;

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfRowsInSection(TableView* tableView, int section) = 0;
    // The cell for a row; the table takes it (cells come back through the reuse queue).
    virtual TableViewCell* cellForRowAtIndexPath(TableView* tableView, const IndexPath& indexPath) = 0;
};

class TableViewDelegate {
public:
    virtual ~TableViewDelegate() = default;
    virtual double heightForRowAtIndexPath(TableView*, const IndexPath&) { return 44.0; }
    // The row to select instead, or nothing to select none.
    virtual std::optional<IndexPath> willSelectRowAtIndexPath(TableView*, const IndexPath& indexPath)
    {
        return indexPath;
    }
    virtual void didSelectRowAtIndexPath(TableView*, const IndexPath&) {}
    // Enter or Return on the row that has the keyboard focus.
    virtual void didActivateRowAtIndexPath(TableView*, const IndexPath&) {}
};

} // namespace platform
