// Controls of the small size the screens use: a push button (smallButton) and a segmented picker
// (SegmentedControl). They read no model; sizes are in points.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class QPushButton;

namespace corvel {

// A push button of the small control size: its title in the callout style.
QPushButton* smallButton(const QString& title, QWidget* parent = nullptr);

// One choice of a few, side by side. A click or the arrow keys choose; setSelected does not
// announce. -1 selects no segment.
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedControl(QStringList labels, QWidget* parent = nullptr);

    int selected() const { return selected_; }
    void setSelected(int index);
    const QStringList& labels() const { return labels_; }
    QRect segmentRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void chosen(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void choose(int index);

    QStringList labels_;
    int selected_ = 0;
};

}  // namespace corvel
