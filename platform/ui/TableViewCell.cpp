// Table cell: stacking of background, selection and content views.
#include "TableViewCell.h"

#include "Accessible.h"
#include "Views.h"

#include <QLinearGradient>
#include <QPainter>

namespace platform {

namespace {

// The built-in selection look for cells that do not draw their own.
class SelectionBackground : public QWidget {
public:
    // Mouse events pass through to what lies beneath, so the highlight does not take the table's
    // touches.
    SelectionBackground(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
    bool gray = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, gray ? QColor(0x9a, 0x9a, 0x9a) : QColor(0x3d, 0x8b, 0xf0));
        g.setColorAt(1, gray ? QColor(0x5e, 0x5e, 0x5e) : QColor(0x15, 0x5c, 0xd6));
        p.fillRect(rect(), g);
    }
};

} // namespace

TableViewCell::TableViewCell(const QRect& frame, const QString& reuseIdentifier, QWidget* parent)
    : QWidget(parent), reuseIdentifier_(reuseIdentifier)
{
    installAccessibleInterfaces(); // before anything can ask how this view reads
    setGeometry(frame);
    // Made before the content view, since later siblings stack on top. Both are children of the
    // cell and are deleted with it.
    selectedBackgroundView_ = new SelectionBackground(this);
    selectedBackgroundView_->hide();
    contentView_ = new QWidget(this);
    contentView_->setObjectName(QStringLiteral("contentView"));
    contentView_->setGeometry(QRect(QPoint(0, 0), frame.size()));
}

void TableViewCell::setBackgroundView(QWidget* view)
{
    // The cell owns its background and deletes the old one, so setting the same view again must
    // stop here. Null just removes it.
    if (backgroundView_ == view) return;
    delete backgroundView_;
    backgroundView_ = view;
    if (view) {
        view->setParent(this);
        view->setGeometry(rect());
        view->show();
        view->lower();
    }
}

void TableViewCell::setSelectionStyle(SelectionStyle style)
{
    selectionStyle_ = style;
    updateSelectionView();
}

// The second argument is ignored: the look changes at once even when animation is asked for.
void TableViewCell::setSelected(bool selected, bool)
{
    selected_ = selected;
    updateSelectionView();
}

void TableViewCell::updateSelectionView()
{
    // The cast relies on the constructor having put a SelectionBackground here.
    auto* sel = static_cast<SelectionBackground*>(selectedBackgroundView_);
    sel->gray = selectionStyle_ == SelectionStyle::Gray;
    // With style None the cell still counts as selected but shows no highlight.
    sel->setVisible(selected_ && selectionStyle_ != SelectionStyle::None);
    sel->update();
}

// Gives all layers the cell's full area, then restores their order from the bottom: background,
// selection, content. TableView also calls this directly when it places a cell.
void TableViewCell::layoutSubviews()
{
    if (backgroundView_) backgroundView_->setGeometry(rect());
    selectedBackgroundView_->setGeometry(rect());
    contentView_->setGeometry(rect());
    if (backgroundView_) backgroundView_->lower();
    selectedBackgroundView_->stackUnder(contentView_);
    contentView_->raise();
}

void TableViewCell::resizeEvent(QResizeEvent*)
{
    layoutSubviews();
}

} // namespace platform
