// Controls of the settings forms that the desktop's widgets do not offer in the look of the
// screens: a switch that shows a state the view owns, and a link that asks before it opens.
#pragma once

#include <QAbstractButton>
#include <QString>

namespace corvel {

enum class TextStyle;

// An on/off switch. A click or Space does not change what it shows: it announces flipped() with
// the wanted state and the view sets the state it decided on (an alert may say no first).
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(const QString& accessibleName = {}, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void flipped(bool on);

protected:
    void nextCheckState() override;
    void paintEvent(QPaintEvent* event) override;
};

// A text in the accent colour, underlined while the pointer is over it; clicked() opens nothing
// by itself.
class LinkButton : public QAbstractButton {
    Q_OBJECT
public:
    LinkButton(const QString& text, TextStyle style, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace corvel
