// Alert drawing and dismissal: a dimmed backdrop over the window and a dark rounded panel with
// the title, the text and one row of buttons (a column when there are more than two).
#include "AlertView.h"

#include "Accessible.h"
#include "ActivityIndicatorView.h"
#include "AlertModality.h"
#include "Button.h"
#include "ImageNamed.h"
#include "Label.h"
#include "Log.h"
#include "ScreenScale.h"

#include <QAccessible>
#include <QApplication>
#include <QGuiApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QTimer>
#include <QPainterPath>

namespace platform {

namespace {

constexpr int kPanelWidth = 284;
constexpr int kButtonHeight = 43;
constexpr int kMargin = 12;

QList<AlertView*>& registry()
{
    static QList<AlertView*> alerts; // main thread only
    return alerts;
}

QWidget* hostWindow()
{
    if (QWidget* w = QApplication::activeWindow()) return w;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && !qobject_cast<AlertView*>(w)) return w;
    return nullptr;
}

// Spinners in the window an alert covers hold still while it is up.
void tellSpinners(QWidget* host)
{
    if (!host) return;
    for (ActivityIndicatorView* spinner : host->findChildren<ActivityIndicatorView*>()) spinner->alertsChanged();
}

QFont titleFont() { return Label::boldSystemFont(17); }
QFont messageFont() { return Label::systemFont(15); }

} // namespace

AlertView::AlertView(const QString& title, const QString& message, AlertViewDelegate* delegate,
                     const QString& cancelButtonTitle, const QStringList& otherButtonTitles)
    : title_(title), message_(message), delegate_(delegate)
{
    installAccessibleInterfaces(); // before anything can ask how this view reads
    setObjectName(QStringLiteral("alertView"));
    hasCancel_ = !cancelButtonTitle.isEmpty();
    if (hasCancel_) titles_ << cancelButtonTitle;
    titles_ << otherButtonTitles;
    buildButtons();
}

AlertView::~AlertView()
{
    // Gone with its window while still shown: what was held back behind it may act again.
    if (registry().removeAll(this) > 0) AlertModality::instance().alertsChanged();
}

void AlertView::buildButtons()
{
    for (int i = 0; i < titles_.size(); ++i) {
        auto* b = new Button(this);
        b->setObjectName(QStringLiteral("alertButton%1").arg(i));
        b->setText(titles_[i]);
        b->setFont(Label::boldSystemFont(16));
        const bool cancel = hasCancel_ && i == 0;
        const QImage art = imageNamed(cancel ? QStringLiteral("alert-button-cancel.png")
                                             : QStringLiteral("alert-button.png"));
        if (!art.isNull()) b->setBackgroundImage(art);
        connect(b, &QAbstractButton::clicked, this, [this, i] { dismissWithClickedButtonIndex(i, true); });
        buttons_ << b;
    }
}

QRect AlertView::panelRect() const
{
    const int textWidth = kPanelWidth - 2 * kMargin;
    const int titleH = QFontMetrics(titleFont()).boundingRect(QRect(0, 0, textWidth, 1000), Qt::TextWordWrap, title_).height();
    const int msgH = message_.isEmpty() ? 0 :
        QFontMetrics(messageFont()).boundingRect(QRect(0, 0, textWidth, 1000), Qt::TextWordWrap, message_).height();
    const int rows = titles_.size() > 2 ? int(titles_.size()) : (titles_.isEmpty() ? 0 : 1);
    const int h = kMargin * 2 + titleH + (msgH ? msgH + 8 : 0) + rows * (kButtonHeight + 8) + 4;
    const QSize bounds = (QSizeF(size()) / screenScale()).toSize();
    return QRect((bounds.width() - kPanelWidth) / 2, (bounds.height() - h) / 2, kPanelWidth, h);
}

void AlertView::resizeEvent(QResizeEvent*)
{
    const QRect panel = panelRect();
    const int n = int(buttons_.size());
    int y = panel.bottom() - kMargin - (n > 2 ? n : 1) * (kButtonHeight + 8) + 12;
    if (n <= 2) {
        const int w = n ? (panel.width() - 2 * kMargin - (n - 1) * 8) / n : 0;
        for (int i = 0; i < n; ++i)
            setFrame(buttons_[i], QRectF(panel.left() + kMargin + i * (w + 8), y, w, kButtonHeight));
    } else {
        // Several choices stack up, cancel last, as on the handheld.
        for (int i = 1; i <= n; ++i) {
            const int idx = hasCancel_ ? i % n : i - 1;
            setFrame(buttons_[idx], QRectF(panel.left() + kMargin, y, panel.width() - 2 * kMargin, kButtonHeight));
            y += kButtonHeight + 8;
        }
    }
}

void AlertView::show()
{
    showInView(hostWindow());
}

namespace {
struct AutomaticAnswers {
    QStringList titles;
    int delayMs = 0;
};
AutomaticAnswers& automaticAnswers()
{
    static AutomaticAnswers answers;
    return answers;
}
} // namespace

void AlertView::setAutomaticAnswers(const QStringList& buttonTitles, int delayMs)
{
    automaticAnswers() = AutomaticAnswers{buttonTitles, delayMs};
}

void AlertView::showInView(QWidget* host)
{
    if (shown_ || dismissed_) return;
    shown_ = true;
    registry() << this;
    AlertModality::instance().alertsChanged();
    // The alert's text is in the log too: without a display, or after it is gone, it is the only
    // place where anyone can read why the player stopped.
    // One line each, so a line break in the message is written as "\n".
    QString oneLine = message_;
    oneLine.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    nsLog("Alert \"%@\": %@ (buttons: %@)", title_, oneLine, titles_.join(QStringLiteral(", ")));
    bool answered = false;
    for (const QString& title : automaticAnswers().titles) {
        const int index = int(titles_.indexOf(title));
        if (index < 0) continue;
        QTimer::singleShot(automaticAnswers().delayMs, this, [this, index] { dismissWithClickedButtonIndex(index, false); });
        answered = true;
        break;
    }
    if (!answered && QGuiApplication::platformName() == QLatin1String("offscreen"))
        nsLog("Nobody can see this alert without a display: answer it with --answer-alerts %@, or end the program "
              "with a signal (Ctrl+C, SIGTERM)",
              titles_.value(0));
    if (host) {
        setParent(host);
        setGeometry(host->rect());
        host->installEventFilter(this);
    } else {
        setWindowFlag(Qt::FramelessWindowHint);
        resize(320, 480);
    }
    resizeEvent(nullptr);
    raise();
    QWidget::show();
    tellSpinners(host);
    // A screen reader hears the alert at once.
    focusDefaultButton();
    QAccessibleEvent event(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

void AlertView::dismissWithClickedButtonIndex(int index, bool)
{
    if (dismissed_) return;
    dismissed_ = true;
    shown_ = false;
    registry().removeAll(this);
    hide();
    tellSpinners(parentWidget());
    AlertModality::instance().alertsChanged();
    // Later alerts may be shown from the delegate; this one is gone from the screen first.
    if (delegate_) delegate_->clickedButtonAtIndex(this, index);
    if (delegate_) delegate_->didDismissWithButtonIndex(this, index);
    deleteLater();
}

QList<AlertView*> AlertView::shownAlerts() { return registry(); }

bool AlertView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void AlertView::focusDefaultButton()
{
    if (!buttons_.isEmpty()) buttons_.last()->setFocus(Qt::OtherFocusReason);
}

bool AlertView::focusNextPrevChild(bool next)
{
    // Once dismissed, hiding it hands the focus on to the window as usual.
    if (!shown_) return QWidget::focusNextPrevChild(next);
    const int n = int(buttons_.size());
    if (n == 0) return true;
    int at = -1;
    for (int i = 0; i < n; ++i)
        if (buttons_[i]->hasFocus()) at = i;
    const int to = at < 0 ? n - 1 : (at + (next ? 1 : n - 1)) % n;
    buttons_[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void AlertView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(0, 0, 0, 140));
    // The panel is drawn in points, at the window's pixels.
    p.scale(screenScale(), screenScale());
    const QRectF panel = panelRect();
    QPainterPath path;
    path.addRoundedRect(panel.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    QLinearGradient g(panel.topLeft(), panel.bottomLeft());
    g.setColorAt(0, QColor(0x3a, 0x3b, 0x40, 245));
    g.setColorAt(1, QColor(0x17, 0x18, 0x1b, 245));
    p.fillPath(path, g);
    // Gloss on the upper part of the panel.
    QPainterPath gloss;
    gloss.addRoundedRect(panel.adjusted(2, 2, -2, -panel.height() * 0.6), 8, 8);
    QLinearGradient gg(panel.topLeft(), QPointF(panel.left(), panel.top() + panel.height() * 0.4));
    gg.setColorAt(0, QColor(255, 255, 255, 46));
    gg.setColorAt(1, QColor(255, 255, 255, 6));
    p.fillPath(gloss, gg);
    p.setPen(QPen(QColor(0xc8, 0xcc, 0xd4, 200), 1.5));
    p.drawPath(path);

    const QRectF text = panel.adjusted(kMargin, kMargin, -kMargin, -kMargin);
    p.setPen(Qt::white);
    p.setFont(titleFont());
    QRectF used;
    p.drawText(text, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, title_, &used);
    p.setFont(messageFont());
    p.setPen(QColor(0xe6, 0xe6, 0xea));
    p.drawText(text.adjusted(0, used.height() + 8, 0, 0), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, message_);
}

} // namespace platform
