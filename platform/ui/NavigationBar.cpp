// Bar layout: back button at the left edge, right button at the right edge (5 points in), the
// title centred in the bar.
#include "NavigationBar.h"

#include "Button.h"
#include "ImageNamed.h"
#include "Label.h"
#include "ScreenScale.h"

#include <QLinearGradient>
#include <QPainter>

namespace platform {

namespace {
constexpr int kEdge = 5;
}

NavigationBar::NavigationBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("navigationBar"));
    resize(320, kHeight);
}

void NavigationBar::setBarStyle(BarStyle style)
{
    style_ = style;
    rebuild();
    update();
}

// Replaces the whole list and rebuilds at once. The bar does not own the items: items_ holds plain
// pointers, kept valid by the destroyed handler below, while watched_ holds guarded ones for
// disconnecting.
void NavigationBar::setItems(const QList<NavigationItem*>& items)
{
    // An item kept from the last list would otherwise be connected twice and rebuild the bar twice
    // per change. An item deleted since then reads as null and is skipped.
    for (auto& w : watched_)
        if (w) disconnect(w, nullptr, this, nullptr);
    watched_.clear();
    items_ = items;
    for (NavigationItem* item : items_) {
        watched_ << item;
        connect(item, &NavigationItem::changed, this, [this] { rebuild(); });
        // The dying item must leave items_ before rebuild(), which would otherwise ask it for its
        // title and buttons. Here its pointer is only compared, never followed.
        connect(item, &QObject::destroyed, this, [this, item] { items_.removeAll(item); rebuild(); });
    }
    rebuild();
}

// Empties the bar before a rebuild: what the bar made itself is deleted, what an item lent is
// hidden and handed back.
void NavigationBar::clearShown()
{
    delete backButton_.data();
    delete ownTitle_.data();
    // Views that belong to items go back to having no parent; items own them.
    if (titleView_) {
        titleView_->hide();
        titleView_->setParent(nullptr);
    }
    if (rightView_) {
        // shownRight_ still holds the item that was shown, even if the navigation item has since
        // been given another. That is how a lent view is told from a button made here; deleting
        // the lent one would take it from its item.
        if (shownRight_ && shownRight_->customView() == rightView_) {
            rightView_->hide();
            rightView_->setParent(nullptr);
        } else {
            delete rightView_.data();
        }
    }
    rightView_ = nullptr;
    titleView_ = nullptr;
    shownRight_.reset();
}

// The item may be null, as when a screen sets no back item; the button then carries the fallback
// title. An item's picture wins over its title and sets the button's size.
Button* NavigationBar::makeItemButton(const BarButtonItemPtr& item, const QString& fallbackTitle)
{
    auto* b = new Button(this);
    const QImage img = item ? item->image() : QImage();
    if (!img.isNull()) {
        b->setBackgroundImage(img);
        setFrameSize(b, pointSize(img));
        // A picture alone says nothing to a screen reader: the button is named by the title.
        b->setAccessibleName(item && !item->title().isEmpty() ? item->title() : fallbackTitle);
    } else {
        b->setText(item && !item->title().isEmpty() ? item->title() : fallbackTitle);
        b->setFont(Label::boldSystemFont(12));
        const QImage chrome = imageNamed(QStringLiteral("bar-button.png"));
        if (!chrome.isNull()) b->setBackgroundImage(chrome);
        // The text gets 20 points of padding, and the width stays between 40 and 120: text 10 wide
        // gives 30, raised to 40; 60 gives 80; 150 gives 170, cut to 120.
        const int w = QFontMetrics(b->font()).horizontalAdvance(b->text()) + 20;
        setFrameSize(b, QSizeF(qBound(40, w, 120), 30));
    }
    return b;
}

// Builds the bar's views anew from the last two items. It runs when any listed item changes, so
// pointers got from backButton() or rightButton() do not outlast a change. With no items the bar
// stays empty.
void NavigationBar::rebuild()
{
    clearShown();
    NavigationItem* top = topItem();
    if (!top) return;

    NavigationItem* below = backItem();
    if (below && !top->hidesBackButton()) {
        // The back button is named by the screen it leads to: its back item's title first, then
        // its own title, then "Back". The top item only decides whether the button is hidden.
        Button* back = makeItemButton(below->backBarButtonItem(), below->title().isEmpty() ? QStringLiteral("Back")
                                                                                           : below->title());
        back->setObjectName(QStringLiteral("backButton"));
        connect(back, &QAbstractButton::clicked, this, [this] { if (backAction_) backAction_(); });
        backButton_ = back;
        back->show();
    }

    if (BarButtonItemPtr right = top->rightBarButtonItem()) {
        shownRight_ = right;
        if (QWidget* custom = right->customView()) {
            // Changing a widget's parent hides it, so the show() below is needed even for a view
            // that was visible before.
            custom->setParent(this);
            rightView_ = custom;
        } else {
            Button* b = makeItemButton(right, QString());
            // The click handler holds the item weakly, so the connection does not keep it alive,
            // and a click after it has gone does nothing.
            std::weak_ptr<BarButtonItem> weak = right;
            connect(b, &QAbstractButton::clicked, this, [weak] { if (auto i = weak.lock()) i->trigger(); });
            rightView_ = b;
        }
        rightView_->setObjectName(QStringLiteral("rightButton"));
        rightView_->show();
    }

    if (QWidget* tv = top->titleView()) {
        tv->setParent(this);
        titleView_ = tv;
        tv->show();
    } else {
        auto* title = new Label(this);
        title->setText(top->title());
        title->setFont(Label::boldSystemFont(20));
        title->setTextColor(Qt::white);
        title->setTextAlignment(Qt::AlignCenter);
        title->setAdjustsFontSizeToFitWidth(true);
        title->setMinimumFontSize(10);
        setFrameSize(title, QSizeF(200, 30));
        ownTitle_ = title;
        title->show();
    }
    // New views need placing although the bar's size has not changed, so the handler is called
    // directly. It must go on ignoring its event, which is null here.
    resizeEvent(nullptr);
}

void NavigationBar::resizeEvent(QResizeEvent*)
{
    // Laid out in points, as the bar's own size reads at the window's scale.
    const int w = qRound(boundsSize(this).width());
    const int h = qRound(boundsSize(this).height());
    const auto sizeOf = [](const QWidget* view) { return boundsSize(view).toSize(); };
    if (backButton_) setFrameOrigin(backButton_, QPointF(kEdge, (h - sizeOf(backButton_).height()) / 2));
    // In a bar 320 by 44, a right view of 50 by 30 lands at x 320 - 5 - 50 = 265 and y (44 - 30) /
    // 2 = 7.
    if (rightView_)
        setFrameOrigin(rightView_, QPointF(w - kEdge - sizeOf(rightView_).width(), (h - sizeOf(rightView_).height()) / 2));
    if (titleView_)
        setFrameOrigin(titleView_, QPointF((w - sizeOf(titleView_).width()) / 2, (h - sizeOf(titleView_).height()) / 2));
    if (ownTitle_) {
        // A plain title stays centred on the bar and clear of the buttons on both sides.
        const int left = backButton_ ? qRound(frame(backButton_).right()) - 1 + 8 : 8;
        const int right = rightView_ ? qRound(frame(rightView_).left()) - 8 : w - 8;
        // The smaller gap on either side of the centre sets both halves, so the title stays
        // centred. With w 320, a back button whose right edge reads 65 and no right view, left is
        // 72 and right 312; half is min(88, 152) = 88 and the title spans 72 to 248. Where the
        // buttons leave no room, the width is 0, not negative.
        const int half = qMax(0, qMin(w / 2 - left, right - w / 2));
        setFrame(ownTitle_, QRectF(w / 2 - half, (h - 30) / 2, 2 * half, 30));
    }
}

void NavigationBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QImage art = imageNamed(style_ == BarStyle::Black ? QStringLiteral("navbar-black.png")
                                                            : QStringLiteral("navbar-default.png"));
    if (!art.isNull()) {
        p.drawImage(rect(), imageForScale(art, screenScale() * devicePixelRatioF()));
        return;
    }
    // Without the picture the bar is drawn by hand, with a dark line along its last pixel row.
    QLinearGradient g(0, 0, 0, height());
    if (style_ == BarStyle::Black) {
        g.setColorAt(0, QColor(0x4a, 0x4a, 0x4e));
        g.setColorAt(0.5, QColor(0x22, 0x22, 0x25));
        // The stops at 0.5 and 0.51 lie so close that the black style shows a sharp step at
        // mid-height instead of a smooth blend.
        g.setColorAt(0.51, QColor(0x10, 0x10, 0x12));
        g.setColorAt(1, QColor(0x05, 0x05, 0x06));
    } else {
        g.setColorAt(0, QColor(0xb2, 0xc0, 0xd1));
        g.setColorAt(1, QColor(0x6d, 0x83, 0xa2));
    }
    p.fillRect(rect(), g);
    p.setPen(QColor(0, 0, 0));
    p.drawLine(0, height() - 1, width(), height() - 1);
}

} // namespace platform
