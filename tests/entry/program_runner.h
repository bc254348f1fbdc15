// Runs the built corvel program as a child with a home of its own: HOME, the XDG folders (the
// runtime folder too) and TMPDIR in a temporary folder, no token unless the test gives one, and the offscreen Qt
// platform. Its standard output and standard error are kept apart.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace corvel::test {

struct ProgramRun {
    int status = -1;  // the exit status; 128 + the signal's number when a signal ended it
    std::string out;
    std::string err;
};

class ProgramHome {
public:
    ProgramHome();

    // The child's environment: PATH, the folders, QT_QPA_PLATFORM and `extra`, without the
    // variables named in `without`.
    std::map<std::string, std::string> environment() const;
    std::map<std::string, std::string> extra;
    std::vector<std::string> without;
    // The per-user folders of Corvel in this home.
    std::filesystem::path dataFolder() const;
    std::filesystem::path settingsFile() const;
    const std::filesystem::path& root() const { return dir_.path(); }

    // Starts corvel with `arguments` in `workingFolder` (the home's root when empty).
    pid_t start(const std::vector<std::string>& arguments, const std::filesystem::path& workingFolder = {});
    // Waits for the child and reads what it wrote.
    ProgramRun finish(pid_t child);
    // The same for a child that might never end: one still running after `limit` is killed
    // (SIGKILL, status 137).
    ProgramRun finishWithin(pid_t child, std::chrono::milliseconds limit);
    // What the running child has written to its standard error so far.
    std::string errorSoFar(pid_t child) const;
    ProgramRun run(const std::vector<std::string>& arguments, const std::filesystem::path& workingFolder = {}) {
        return finish(start(arguments, workingFolder));
    }

private:
    TempDir dir_;
    int runs_ = 0;
    std::map<pid_t, int> runOf_;
};

// Waits until the running child catches `signal` (its handler is installed), up to `limit`. False
// when the child ended first or the limit passed.
bool waitUntilCatching(pid_t child, int signal, std::chrono::milliseconds limit);

}  // namespace corvel::test
