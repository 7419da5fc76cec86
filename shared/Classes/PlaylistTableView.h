// The song list's table: it records the tap count of the latest touch (and whether a touch has
// just begun) before the table handles the touch, so that the selection callbacks made while
// handling it already see that touch's count.
#pragma once

#include "TableView.h"

class PlaylistTableView : public platform::TableView {
    Q_OBJECT
public:
    explicit PlaylistTableView(QWidget* parent = nullptr);
    PlaylistTableView(const QRect& frame, QWidget* parent = nullptr);

    bool firstTouch() const { return firstTouch_; }
    int tapCount() const { return tapCount_; }

protected:
    void touchesBegan(const platform::Touch& touch) override;
    void touchesMoved(const platform::Touch& touch) override;
    void touchesEnded(const platform::Touch& touch) override;
    void touchesCancelled(const platform::Touch& touch) override;

private:
    bool firstTouch_ = false;
    int tapCount_ = 0;
};
