// The spinner: twelve spokes whose brightness runs round while it animates. While an alert covers
// its window it holds still (it stays animating, and turns again once the alert is gone): a
// spinner turning behind an alert would say that something is still under way.
#pragma once

#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <array>

namespace platform {

class ActivityIndicatorView : public QWidget {
    Q_OBJECT
public:
    enum class Style { WhiteLarge = 0, White = 1, Gray = 2 };

    explicit ActivityIndicatorView(Style style = Style::White, QWidget* parent = nullptr);

    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }
    // Animating and not covered by an alert.
    bool isTurning() const { return timer_.isActive(); }
    // An alert was shown over or dismissed from this spinner's window.
    void alertsChanged();
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool hides);

    // The spoke that is brightest now (0 to 11); the gallery sets it to draw a still.
    int phase() const { return phase_; }
    void setPhase(int phase);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void drawSpokes(QPainter& painter, int phase) const;

    Style style_;
    // Each of the twelve steps drawn once for the size and pixel ratio they were drawn at: the
    // spinner turns while the player waits, often for seconds, and each step was twelve
    // antialiased strokes.
    std::array<QPixmap, 12> frames_;
    QSize framesSize_;
    qreal framesRatio_ = 0;
    QTimer timer_;
    bool animating_ = false;
    int phase_ = 0;
    bool hidesWhenStopped_ = true;
};

} // namespace platform
