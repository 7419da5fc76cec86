// The window's layout: the one screen it holds is the handheld's 320 × 480 points, scaled
// uniformly to fit the window (pixels per point = min(width / 320, height / 480)) and centred,
// with the window's own black showing beside it. Each new size sets the scale and places every
// frame in the screen again; the window cannot be made smaller than the screen at scale 1.
#pragma once

#include <QLayout>
#include <QPointer>

#include <functional>

namespace platform {

class ScaledScreenLayout : public QLayout {
    Q_OBJECT
public:
    explicit ScaledScreenLayout(QWidget* window);
    ~ScaledScreenLayout() override;

    // The screen's area inside `windowRect` at the scale that size gives.
    static QRect screenArea(const QRect& windowRect, qreal* scale = nullptr);

    // Told after the screen has been placed at a new scale (pictures made at the old one are
    // made again then).
    void setScaleChanged(std::function<void()> changed) { scaleChanged_ = std::move(changed); }

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    QLayoutItem* item_ = nullptr;
    qreal placedScale_ = 0;
    std::function<void()> scaleChanged_;
};

} // namespace platform
