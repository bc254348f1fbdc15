// What the benchmark programs share: running an outside program and timing a piece of work.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace corvel::bench {

// Runs a program found on PATH with its arguments, no shell; true when it exits 0. With `quiet` its
// output and errors go nowhere.
inline bool run(std::vector<std::string> args, bool quiet = false) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Wall-clock seconds that `work` takes.
inline double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A figure of several samples: its median and its range.
struct Spread {
    double median = 0;
    double low = 0;
    double high = 0;
};

inline Spread spread(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

// Times Corvel's work and its baseline in turn, `pairs` times each (A B A B …), with `prepare`
// before every single run, and returns both sides' seconds and the ratio of each pair, so that a
// drift of the machine's speed hits both sides of a pair alike and one noisy sample cannot decide
// the figure.
struct Pairs {
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> ratios;
};

inline Pairs alternate(int pairs, const std::function<void()>& prepare, const std::function<void()>& ours,
                       const std::function<void()>& theirs) {
    Pairs out;
    for (int i = 0; i < pairs; ++i) {
        prepare();
        out.ours.push_back(seconds(ours));
        prepare();
        out.theirs.push_back(seconds(theirs));
        out.ratios.push_back(out.ours.back() / out.theirs.back());
    }
    return out;
}

// Asks the kernel to forget the file's pages, so the next read comes from the disk.
inline void dropCache(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) return;
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Reads the whole file once, so the next read finds it in the page cache.
inline void warmCache(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) return;
    std::vector<char> buffer(1 << 20);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when it can't be read.
inline long statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// Starts the peak resident size ("VmHWM") afresh from the present size.
inline void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace corvel::bench
