// Two values fixed once per run: whether automation or a test drives this run, and the TMDB access
// token the environment supplies. The token is never logged, printed or written anywhere.
#pragma once

#include <optional>
#include <string>

namespace corvel::KeyStore {

// True when CORVEL_NO_KEYCHAIN is exactly "1", or when an argument after the program path begins
// with "--" (a test runner's own "--gtest_*" arguments do not count). Worked out on first read.
bool automated();

// The TMDB access token from CORVEL_TMDB_TOKEN, trimmed; none when absent or blank. Read once.
std::optional<std::string> builtIn();

// Forgets both values so that the next read works them out again from ProcessEnv.
void resetForTests();

}  // namespace corvel::KeyStore
