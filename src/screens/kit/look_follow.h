// How a screen keeps up with a change of look: what a widget takes from the look's colours when it
// is made (a palette role, a style sheet) is set again after every change, the one way the screens
// do it.
#pragma once

#include <functional>

class QWidget;

namespace corvel::Theme {

// Runs `restyle` now and again after every change of look (the application's, or a window's own),
// for as long as `widget` lives.
void followLook(QWidget& widget, std::function<void()> restyle);

}  // namespace corvel::Theme
