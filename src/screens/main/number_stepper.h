// A labelled whole number with − and + buttons: "Season 2 [−][+]". It shows a value outside its
// range as it is (a prefill the user has not touched yet) and steps it into the range; a spin
// box would silently clamp it on display.
#pragma once

#include <QWidget>
#include <cstdint>
#include <string>

class QLabel;
class QToolButton;

namespace corvel {

class NumberStepper : public QWidget {
    Q_OBJECT
public:
    NumberStepper(std::string prefix, int64_t minimum, int64_t maximum, QWidget* parent = nullptr);

    int64_t value() const { return value_; }
    // Shows the value; announces nothing.
    void setValue(int64_t value);
    QString text() const;

    // The value one step up or down, brought into the range.
    static int64_t nextValue(int64_t value, int delta, int64_t minimum, int64_t maximum);

Q_SIGNALS:
    // The user stepped to a new value.
    void stepped(int64_t value);

private:
    void step(int delta);
    void refresh();

    std::string prefix_;
    int64_t minimum_;
    int64_t maximum_;
    int64_t value_;
    QLabel* label_ = nullptr;
    QToolButton* down_ = nullptr;
    QToolButton* up_ = nullptr;
};

}  // namespace corvel
