// The optional local language model (an OpenAI-compatible chat server on this computer) asked what
// a messy file name is, when the name rules are unsure. Off unless the "modelEndpoint" setting
// names a loopback address whose server lists a model.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "identify/existing_tags.h"
#include "identify/guess.h"

namespace corvel {

namespace AIGuesser {

// What the model is shown.
struct Input {
    std::string fileName;    // the last path component, extension included
    std::string folderPath;  // the full path of the enclosing folder
    ExistingTags tags;
};

// When true the model counts as unavailable everywhere. Set by the automation switch that turns
// the model off; read from any thread.
extern std::atomic<bool> forceUnavailable;

inline constexpr std::chrono::milliseconds readinessTimeout{2'000};
inline constexpr std::chrono::milliseconds callTimeout{30'000};

// The model's state for one scan: the readiness request is made once and both the matcher's gate
// and the availability note read this.
struct ModelState {
    enum class Status { forcedOff, available, downloading, unavailable };
    Status status = Status::unavailable;
    std::string endpoint;  // without trailing slashes
    std::string model;     // the first model the server lists
    std::chrono::milliseconds callTimeout = AIGuesser::callTimeout;

    bool isAvailable() const { return status == Status::available; }
};

// Reads the "modelEndpoint" setting and asks the server whether it is ready (at most 2 s).
ModelState check();
// The same for a given endpoint ("" means none is set).
ModelState check(const std::string& endpoint);

// The state in a few words, for the settings screen and the self-test.
std::string availabilityNote(const ModelState& state);
std::string availabilityNote();

}  // namespace AIGuesser

namespace ModelCall {

// The fixed instructions and the per-file prompt (without the answer's schema).
extern const char* const instructions;
std::string prompt(const AIGuesser::Input& input);

// One question to the model about one file; no answer when the model is not available, fails,
// takes longer than 30 s or answers anything unreadable. Never throws.
std::optional<Guess> run(const AIGuesser::Input& input, const AIGuesser::ModelState& state);
// The same behind the gate: the switch and the server's readiness are checked first.
std::optional<Guess> run(const AIGuesser::Input& input);

}  // namespace ModelCall

}  // namespace corvel
