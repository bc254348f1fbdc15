// Bounding a wait on a FIFO: a test that finds code waiting in the open of a pipe fails instead of
// hanging.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

namespace corvel::test {

// Runs `work` on a thread of its own and answers whether it ended within `limit`, which only bounds
// a hang. Past the limit the FIFO `pipe` is opened for writing and closed again until `work` ends,
// which lets go of an open for reading waiting on it: a test that finds such a wait fails instead of
// hanging.
bool endsWithoutWaitingOn(const std::filesystem::path& pipe, const std::function<void()>& work,
                          std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace corvel::test
