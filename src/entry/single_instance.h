// One running Corvel per user and build channel: a later launch hands the files it was asked to
// open to the running one over a local socket in the user's runtime folder and ends. Only the same
// user may hand files over, and a message is at most 1 MiB of NUL-separated absolute paths; the
// running one answers a whole message with one byte.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvel::SingleInstance {

using Files = std::vector<std::filesystem::path>;

inline constexpr size_t maxMessage = 1024 * 1024;

// "instance" in a folder named after the build channel in $XDG_RUNTIME_DIR; none without an
// absolute $XDG_RUNTIME_DIR or when the path is too long for a socket address.
std::optional<std::filesystem::path> socketPath();

// The paths, each ended by a NUL, as one message; none when they do not all fit in one.
std::optional<std::string> encode(const Files& files);
// The non-empty paths of a message, in order.
Files decode(std::string_view message);

// Only the user who runs this instance may hand files to it.
bool acceptsPeer(const ucred& peer, uid_t self);

// How long a later launch waits for the running instance to take its files: an instance that is
// stopped or hangs must not swallow them.
inline constexpr std::chrono::milliseconds handOffLimit{5000};

// Gives the files to the instance listening on `socket` and waits, at most `limit` in all, for it
// to say that it has them. False when none answers there, when it does not take them in time, or
// when they are too many for one message (nothing is sent then); this launch then opens them
// itself.
bool handOff(const std::filesystem::path& socket, const Files& files, std::chrono::milliseconds limit = handOffLimit);

// The running instance's side, on the main thread's event loop.
class Listener {
public:
    // Told each hand-off's files, an empty list included (a launch without files asks to be shown).
    using Receive = std::function<void(const Files&)>;

    // Listens on `socket`, replacing a socket file that nobody answers on; none when another instance
    // listens there or the socket cannot be made. Needs the QCoreApplication.
    static std::unique_ptr<Listener> listen(const std::filesystem::path& socket, Receive receive);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

private:
    struct Impl;
    explicit Listener(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvel::SingleInstance
