// The toolkit every screen is built with, and the rules each screen keeps:
//
// - A view derives everything it shows from the model. Its texts, colours and enablement are plain
//   functions in a presenter beside the widget, tested without a window.
// - A view names the model fields it reads in a ModelWatch; their change notifications lead to one
//   refresh() per turn of the event loop. A refresh updates in place (InPlace, KeyedRows): a text is
//   set only when it differs, an editor with the keyboard focus is never overwritten, and rows are
//   kept by a stable key (item id, track id, choice id), never by position.
// - Writes go only through the model's operations and bindings. A view asks for the binding again
//   when it writes and drops the write when the model no longer holds the entry; it never brings a
//   gone entry back.
// - Settings written by screens go through ScreenSettings::set; views that read settings refresh on
//   its changed(key).
// - Colours, fonts and symbols come from Theme and Symbols, never from the desktop's own theme, so
//   a screen looks the same offscreen, in a test and on any desktop.
// - Desktop services, alerts, the other windows and pictures are reached through Desktop, Alerts,
//   AppWindows and ImageLoader, each with a fake for tests.
#pragma once

#include "screens/kit/appearance_choice.h"
#include "screens/kit/model_watch.h"
#include "screens/kit/screen_settings.h"
#include "screens/kit/symbols.h"
#include "screens/kit/theme.h"
