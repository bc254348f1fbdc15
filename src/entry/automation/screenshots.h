// Pictures of the application's own windows for the automation modes: one window or its sheet as a
// PNG, made by an outside watcher when one is asked for or drawn by the application itself; the pair
// of one stage in the light and the dark look; the inspector alone; and the About window's two
// pictures. Pictures are of the window's client area: the window manager's frame is not Corvel's.
#pragma once

#include <QImage>
#include <atomic>
#include <string>
#include <vector>

class QWidget;

namespace corvel {
class Automation;
}  // namespace corvel

namespace corvel::Headless {

// While set, pictures are of the Settings window when one is shown.
inline std::atomic<bool> settingsShots = false;

// Main thread: the window a picture is of, among `windows` in the order they were made. With
// `settings`, the first visible one whose title holds "settings" in any case; else, or when there
// is none, the first visible main window whose title neither begins with "About" nor holds
// "settings". None when no window qualifies.
QWidget* shotWindow(const std::vector<QWidget*>& windows, bool settings);
// Main thread: with `sheet`, the window's open window-modal sheet when it has one; else the window.
QWidget* shotTarget(QWidget* window, bool sheet);
// Main thread: the target drawn as it stands, as a picture that can travel to another thread.
QImage render(QWidget& target);
// The picture encoded as PNG and written whole at `path`; nothing is written when the encoding or
// the write fails. Answers whether it was written.
bool writePNG(const QImage& image, const std::string& path);

// Whether pictures go through the outside watcher: CORVEL_SHOT_WATCHER set, to any value, or
// "--shot-watcher" on the command line.
bool watcherAsked();
// Whether the desktop's screen saver says the screen is locked; not locked when no session bus, no
// screen saver or no answer within 250 ms.
bool screenLockedNow();

// A picture of the chosen window (or of its sheet) at `path`. Nothing when no window qualifies;
// failures write and print nothing.
void snapshot(Automation& automation, const std::string& path, bool sheet);
// One stage in both looks: `base` + "-light.png", then `base` + "-dark.png", each after the look
// has had 1.2 s to be drawn. Afterwards the look that "--appearance" names ("dark", else light);
// without it the application stays dark.
void both(Automation& automation, const std::string& base, bool sheet);
// The inspector alone in a frameless window of 400 × 780 in the light or dark look, at `path`.
void snapshotInspector(Automation& automation, const std::string& path, bool dark);

// "--snapshot-about-window": opens the About window through its menu item, pictures it and says
// so; then quits unless `keepOpen`.
void snapshotAboutWindow(Automation& automation, const std::string& path, bool keepOpen);
// "--snapshot-about": the About view alone at its own size, pictured after 0.5 s; then quits.
void snapshotAbout(Automation& automation, const std::string& path);

// The About window's lines: the size in whole units, the fractions dropped.
std::string aboutWrittenLine(double width, double height);

}  // namespace corvel::Headless
