// What start-up decides before the windows exist: where they can be shown, and the token saved in
// the keyring, read once so that the first search can use it.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace corvel {
class TokenKeyring;
struct Runtime;
}  // namespace corvel

namespace corvel::StartUp {

inline constexpr const char* noDisplayLine =
    "corvel: no display to show the window on; set DISPLAY, or use an automation option (see README.md)";

// Said when the display named in the environment does not answer, naming it.
std::string unusableDisplayLine(const std::string& display);

enum class Platform {
    asIs,       // a display that answers, or a platform the caller chose
    wayland,    // only the Wayland compositor answers: Qt must be told to use it
    offscreen,  // no display, but automation drives the run: windows are drawn in memory
    none,       // no display for a person to use
};
// Captures the command line and the environment, then takes the TMDB token out of the process's
// own environment: every program Corvel starts (a file manager, a browser, and whatever they start
// in turn) inherits that environment, and the token is for Corvel alone.
void captureProcess(int argc, char** argv);

struct Choice {
    Platform platform = Platform::none;
    // The displays named in the environment that did not answer, as the environment names them.
    std::string unusable;
};

// Whether a display answers, tried before Qt is started: Qt ends the process at once when the
// display it picks cannot be opened.
struct DisplayProbes {
    std::function<bool(const std::string& display)> x11;
    std::function<bool(const std::string& display)> wayland;
    static DisplayProbes system();
};

// From DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM of the captured environment. A display named but
// not answering counts as no display.
Choice platform(bool automated, const DisplayProbes& probes = DisplayProbes::system());

// Drawn in memory, windows have no window manager to pass their size limits to or to raise them,
// and Qt says so on standard error at every window shown or raised; automation reads that stream,
// so these notices are dropped. Every other message goes through as before.
void quietOffscreenNotices();

// Asks the keyring for the saved token and waits for the answer at most `limit`, running the
// event loop meanwhile (a locked keyring may ask the user to unlock it). An answer that comes
// later is still taken; a keyring that fails means no saved token.
void readSavedToken(TokenKeyring& keyring, const Runtime& runtime, std::chrono::milliseconds limit);

}  // namespace corvel::StartUp
