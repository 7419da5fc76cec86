// A one-line text view with the label properties the screens set: text and highlighted colour,
// clear or coloured background, an opaque flag, alignment, and shrinking to fit its width.
#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

namespace platform {

class Label : public QWidget {
    Q_OBJECT
public:
    explicit Label(QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);

    QColor textColor() const { return textColor_; }
    void setTextColor(const QColor& c);
    QColor highlightedTextColor() const { return highlightedTextColor_; }
    void setHighlightedTextColor(const QColor& c);
    QColor backgroundColor() const { return background_; }
    void setBackgroundColor(const QColor& c);

    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool on);
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool on);

    Qt::Alignment textAlignment() const { return alignment_; }
    void setTextAlignment(Qt::Alignment a);

    bool adjustsFontSizeToFitWidth() const { return adjustsToFit_; }
    void setAdjustsFontSizeToFitWidth(bool on);
    qreal minimumFontSize() const { return minimumFontSize_; }
    void setMinimumFontSize(qreal points);

    // The font the text is drawn with: the label's font, shrunk when it must fit the width.
    QFont fittedFont() const;

    static QFont boldSystemFont(qreal points);
    static QFont systemFont(qreal points);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor textColor_{Qt::black};
    QColor highlightedTextColor_{Qt::white};
    QColor background_{Qt::transparent};
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
    qreal minimumFontSize_ = 0;
    bool highlighted_ = false;
    bool opaque_ = true;
    bool adjustsToFit_ = false;
};

} // namespace platform
