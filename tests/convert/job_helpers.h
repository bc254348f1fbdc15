// What the conversion-job tests share: the environment a job reads, changed for one test; the
// job's seams put back afterwards; the media tool processes still running for a work root.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "convert/converter.h"
#include "foundation/key_store.h"
#include "foundation/process_env.h"
#include "foundation/tool_location.h"
#include "support/test_support.h"

extern char** environ;

namespace corvel::test {

// Variables to set (a value) or remove (none).
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// This process's environment with `changes` applied (an absent value removes the variable), as the
// job sees it until the object goes.
class JobEnvironment {
public:
    explicit JobEnvironment(const EnvironmentChanges& changes) {
        std::map<std::string, std::string> env;
        for (char** entry = environ; entry && *entry; ++entry) {
            const std::string text(*entry);
            const auto eq = text.find('=');
            if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
        }
        for (const auto& [name, value] : changes) {
            if (value) {
                env[name] = *value;
            } else {
                env.erase(name);
            }
        }
        ProcessEnv::setForTests(ProcessEnv::arguments(), env);
        KeyStore::resetForTests();
    }
    ~JobEnvironment() {
        ProcessEnv::reset();
        KeyStore::resetForTests();
    }
    JobEnvironment(const JobEnvironment&) = delete;
    JobEnvironment& operator=(const JobEnvironment&) = delete;
};

// Puts the converter's seams and the tool folder back when a test ends.
struct ResetSeams {
    ResetSeams() = default;
    ResetSeams(const ResetSeams&) = delete;
    ResetSeams& operator=(const ResetSeams&) = delete;
    ~ResetSeams() {
        Converter::testHooks = {};
        ToolLocation::setHelpersDirForTests(std::nullopt);
    }
};

// The names in `folder`, sorted; none when it does not exist.
inline std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Processes other than this one whose command line names something under `root`.
inline std::vector<pid_t> processesUsing(const fs::path& root) {
    std::vector<pid_t> found;
    const std::string needle = root.string();
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (pid == ::getpid()) continue;
        std::string cmdline;
        try {
            cmdline = readFile(fs::path("/proc") / name / "cmdline");
        } catch (...) {
            continue;
        }
        if (cmdline.find(needle) != std::string::npos && processState(pid) != "Z") found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

}  // namespace corvel::test
