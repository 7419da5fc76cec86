// A thin bar showing progress from 0 to 1.
#pragma once

#include <QWidget>

namespace platform {

class ProgressView : public QWidget {
    Q_OBJECT
public:
    enum class Style { Default = 0, Bar = 1 };

    explicit ProgressView(Style style = Style::Default, QWidget* parent = nullptr);

    float progress() const { return progress_; }
    // Values outside 0..1 are pinned; not-a-number counts as 0 (a song of no length).
    void setProgress(float progress);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Style style_;
    float progress_ = 0.f;
};

} // namespace platform
