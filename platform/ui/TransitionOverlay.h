// The drawing of a view transition: a child laid over the view that animates from a picture of
// the view before a change to a picture after it, then removes itself.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace platform {

enum class TransitionKind { FlipFromLeft, FlipFromRight, MoveIn, Reveal, Push };
enum class TransitionEdge { FromRight, FromLeft, FromTop, FromBottom };

class TransitionOverlay : public QWidget {
    Q_OBJECT
public:
    using Finished = std::function<void(bool finished)>;

    // Lays the overlay over `view`; call start() once the change has been made.
    TransitionOverlay(QWidget* view, TransitionKind kind, TransitionEdge edge, double seconds,
                      const QPixmap& before, Finished finished);
    ~TransitionOverlay() override;

    // Takes the picture after the change and runs the animation.
    void start();
    // Ends the animation at once; the finished callback learns `finished` = false.
    void interrupt();

    TransitionKind kind() const { return kind_; }
    TransitionEdge edge() const { return edge_; }
    double duration() const { return seconds_; }
    qreal progress() const { return progress_; }
    // Draws the state at `progress` (0 to 1) without running the animation: the gallery uses it.
    void setProgress(qreal progress);

    static QPixmap snapshot(QWidget* view);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintFlip(QPainter& p, bool fromLeft) const;
    void paintSlide(QPainter& p) const;
    void end(bool finished);

    TransitionKind kind_;
    TransitionEdge edge_;
    double seconds_;
    QPixmap before_;
    QPixmap after_;
    Finished finished_;
    QVariantAnimation animation_;
    qreal progress_ = 0;
    bool ended_ = false;
};

} // namespace platform
