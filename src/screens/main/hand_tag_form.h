// The match picker's form for tagging an episode by hand: season and episode, title, release
// date and description as the user types them, and a film of the typed title offered to borrow
// its details from. It draws from the sheet's state and hands every edit back through its actions.
#pragma once

#include <QWidget>
#include <functional>

#include "screens/main/match_picker_state.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace corvel {

class NumberStepper;
class PushButton;
class SubmitField;
class ToneLabel;

class HandTagForm : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const std::function<void(MatchPickerState&)>&)> change;
        // Return in the title field.
        std::function<void()> lookup;
        std::function<void()> cancel;
        // "Tag by Hand" for the form's row.
        std::function<void()> tag;
    };

    explicit HandTagForm(Actions actions, QWidget* parent = nullptr);

    // Shows the state for the row the form is for.
    void present(const MatchPickerState& state, const MatchPickerRow& row);

private:
    QWidget* buildHeader();
    QWidget* buildFields();
    QWidget* buildOffer();
    QWidget* buildBar();

    Actions actions_;
    QLabel* explanation_ = nullptr;
    NumberStepper* season_ = nullptr;
    NumberStepper* episode_ = nullptr;
    SubmitField* title_ = nullptr;
    QLineEdit* date_ = nullptr;
    QPlainTextEdit* description_ = nullptr;
    QWidget* offer_ = nullptr;
    QLabel* offerText_ = nullptr;
    PushButton* tag_ = nullptr;
    bool presenting_ = false;
};

}  // namespace corvel
