/*
 * Keeps one integer and derives the label text and both buttons' enabled states from it. A click
 * runs step(), which takes the target from nextValue(), redraws and then emits stepped().
 * setValue() shares the redraw but emits nothing, so a stepped() handler can write a value back
 * without starting a loop.
 */
#include "screens/main/number_stepper.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <algorithm>

namespace corvel {

NumberStepper::NumberStepper(std::string prefix, int64_t minimum, int64_t maximum, QWidget* parent)
    : QWidget(parent), prefix_(std::move(prefix)), minimum_(minimum), maximum_(maximum), value_(minimum) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    label_ = new QLabel(this);
    label_->setObjectName("stepperLabel");
    layout->addWidget(label_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    down_ = new QToolButton(this);
    down_->setObjectName("down");
    down_->setText("−");
    down_->setAccessibleName(QString::fromStdString(prefix_) + "down");
    up_ = new QToolButton(this);
    up_->setObjectName("up");
    up_->setText("+");
    up_->setAccessibleName(QString::fromStdString(prefix_) + "up");
    for (QToolButton* button : {down_, up_}) {
        button->setFixedSize(22, 20);
        button->setAutoRepeat(true);
        buttons->addWidget(button);
    }
    connect(down_, &QToolButton::clicked, this, [this] { step(-1); });
    connect(up_, &QToolButton::clicked, this, [this] { step(1); });
    layout->addLayout(buttons);
    // Needs the label and both buttons, so it comes after they are made.
    refresh();
}

int64_t NumberStepper::nextValue(int64_t value, int delta, int64_t minimum, int64_t maximum) {
    // With a range of 1 to 50, a value of 120 stepped down gives 119, clamped to 50. The minimum
    // must not exceed the maximum.
    return std::clamp(value + delta, minimum, maximum);
}

void NumberStepper::setValue(int64_t value) {
    if (value == value_) return;
    value_ = value;
    refresh();
}

QString NumberStepper::text() const { return label_->text(); }

void NumberStepper::step(int delta) {
    const int64_t next = nextValue(value_, delta, minimum_, maximum_);
    // At a limit the clamped result equals the current value, so nothing is announced.
    if (next == value_) return;
    value_ = next;
    refresh();
    Q_EMIT stepped(value_);
}

void NumberStepper::refresh() {
    label_->setText(QString::fromStdString(prefix_) + QString::number(value_));
    // Each button tests only its own limit, so a value outside the range leaves just the button
    // leading back to it enabled.
    down_->setEnabled(value_ > minimum_);
    up_->setEnabled(value_ < maximum_);
}

}  // namespace corvel
