// A table row view: a background view, a content view for the row's own subviews, a reuse
// identifier and a selected state with a selection style.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

namespace platform {

class TableViewCell : public QWidget {
    Q_OBJECT
public:
    enum class SelectionStyle { None = 0, Blue = 1, Gray = 2 };

    TableViewCell(const QRect& frame, const QString& reuseIdentifier, QWidget* parent = nullptr);

    QString reuseIdentifier() const { return reuseIdentifier_; }
    QWidget* contentView() const { return contentView_; }
    QWidget* backgroundView() const { return backgroundView_; }
    // The cell takes the view; the one it had is deleted.
    void setBackgroundView(QWidget* view);

    SelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(SelectionStyle style);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected, bool animated);

    // Puts the background and content views over the whole cell; subclasses place their own
    // subviews after calling this.
    virtual void layoutSubviews();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateSelectionView();

    QString reuseIdentifier_;
    QPointer<QWidget> backgroundView_;
    QWidget* selectedBackgroundView_;
    QWidget* contentView_;
    SelectionStyle selectionStyle_ = SelectionStyle::Blue;
    bool selected_ = false;
};

} // namespace platform
