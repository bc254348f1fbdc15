// Where the keyboard's focus is, the user sees it: a click ends the mark that Tab gave, a control
// that the keyboard reaches is scrolled into view with the room round it where its mark is drawn,
// a window opened from the keyboard (a sheet, a question, Settings) shows its focus at once, and a
// focus that moves on because the control that had it went away keeps the mark as the last input
// left it.
#pragma once

#include <Qt>

class QApplication;

namespace corvel::FocusFollow {

// How far outside a control its mark may lie: a ring round it, or the frame of a box it sits in.
constexpr int markRoom = 12;

// Once, with the application's style (Theme::install calls it).
void install(QApplication& app);

// Whether a focus that came for `reason` came by the keyboard, for a view that marks its focus by
// how it came: Tab, Backtab and shortcuts do, but not a focus that Qt moves on (as by Tab) from a
// control hidden or disabled, while the last input was the pointer's. Read while the focus comes.
bool cameByKeyboard(Qt::FocusReason reason);

}  // namespace corvel::FocusFollow
