// Two values fixed once per run, whether automation or a test drives this run and the TMDB access
// token the environment supplies, and the token the user saved in the keyring, which the
// application hands over once it has read it. No token is ever logged, printed or written anywhere.
#pragma once

#include <optional>
#include <string>

namespace corvel::KeyStore {

// True when CORVEL_NO_KEYCHAIN is exactly "1", or when an argument after the program path begins
// with "--" (a test runner's own "--gtest_*" arguments do not count). Worked out on first read.
bool automated();

// The environment variable that may hold the TMDB access token.
inline constexpr const char* tokenVariable = "CORVEL_TMDB_TOKEN";

// The TMDB access token from CORVEL_TMDB_TOKEN, trimmed; none when absent or blank. Read once.
std::optional<std::string> environmentToken();

// The token the user saved, as read from or just written to the keyring; trimmed, blank is none.
void setSaved(const std::optional<std::string>& token);
bool hasSaved();

// The token for the TMDB clients made from now on: the environment's first, else the saved one.
// An automated run never uses the saved token, so that it depends on nothing outside the run.
std::optional<std::string> builtIn();

// Forgets the values worked out from the environment (not the saved token) so that the next read
// works them out again from ProcessEnv.
void resetForTests();

}  // namespace corvel::KeyStore
