// Where the keyboard's focus is, the user sees it: a click ends the mark that Tab gave, a control
// that the keyboard reaches is scrolled into view with the room round it where its mark is drawn,
// and a window opened from the keyboard (a sheet, a question, Settings) shows its focus at once.
#pragma once

class QApplication;

namespace corvel::FocusFollow {

// How far outside a control its mark may lie: a ring round it, or the frame of a box it sits in.
constexpr int markRoom = 12;

// Once, with the application's style (Theme::install calls it).
void install(QApplication& app);

}  // namespace corvel::FocusFollow
