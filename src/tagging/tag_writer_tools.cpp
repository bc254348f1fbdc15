// The two operations of the tag writer that run other programs: the remux tool for rebuilds and
// the question which processes are writing a file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string_view>

#include "foundation/child_process.h"
#include "foundation/run_control.h"
#include "foundation/text.h"
#include "foundation/tool_runner.h"
#include "tagging/tag_writer.h"

namespace corvel {
namespace {

// Characters of the remux tool's output kept for its failure message.
constexpr size_t remuxKeptCharacters = 1500;
// lsof's answer for one file is a few lines; more than this is not an answer worth reading.
constexpr size_t lsofOutputLimit = 1 << 20;

// Walks lsof's field output ("p" process ID, "c" command name, then "f" descriptor and "a" access
// mode per open file). This process is left out by its ID, not its name: a second running Corvel
// writing the file must be seen.
std::vector<std::string> writersFromLsof(const std::string& output) {
    std::vector<std::string> names;
    std::string command;
    bool ownProcess = false;
    const std::string ownPid = std::to_string(::getpid());
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string_view line(output.data() + start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        auto rest = line.substr(1);
        switch (line[0]) {
        case 'p':
            command.clear();
            ownProcess = rest == ownPid;
            break;
        case 'c':
            command = rest;
            break;
        case 'a':
            if ((rest == "w" || rest == "u") && !ownProcess) names.push_back(command);
            break;
        default:
            break;
        }
    }
    return names;
}

std::optional<std::vector<std::string>> askLsof(const std::filesystem::path& file) {
    auto lsof = findOnPath("lsof");
    if (lsof.empty()) return std::nullopt;
    std::string output;
    try {
        // Standard error goes to the null device: a tool that complains a lot must never block
        // on a pipe nobody reads.
        ChildProcess child(
            lsof, {"-F", "ac", "--", file.string()},
            [&](std::string_view bytes) {
                if (output.size() < lsofOutputLimit) output.append(bytes);
            },
            ChildProcess::Output::stdoutOnly);
        child.wait();
    } catch (const std::exception&) {
        return std::vector<std::string>{};
    }
    return writersFromLsof(Text::sanitizeUtf8(output));
}

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

// The same question answered from /proc: every descriptor of every process that names the file,
// opened for writing or for reading and writing.
std::vector<std::string> scanProc(const std::filesystem::path& file) {
    std::vector<std::string> names;
    struct stat target {};
    if (::stat(file.c_str(), &target) != 0) return names;
    const pid_t own = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc) return names;
    while (dirent* entry = ::readdir(proc)) {
        char* endOfNumber = nullptr;
        long pid = std::strtol(entry->d_name, &endOfNumber, 10);
        if (pid <= 0 || *endOfNumber != '\0' || pid == own) continue;
        const std::string base = std::string("/proc/") + entry->d_name;
        DIR* fds = ::opendir((base + "/fd").c_str());
        if (!fds) continue;  // another user's process, or one that just ended
        std::string command;
        while (dirent* fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.') continue;
            struct stat info {};
            if (::stat((base + "/fd/" + fd->d_name).c_str(), &info) != 0) continue;
            if (info.st_dev != target.st_dev || info.st_ino != target.st_ino) continue;
            std::ifstream fdinfo(base + "/fdinfo/" + fd->d_name);
            std::string key;
            std::string value;
            while (fdinfo >> key >> value) {
                if (key != "flags:") continue;
                long flags = std::strtol(value.c_str(), nullptr, 8);
                if ((flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR) {
                    if (command.empty()) command = firstLine(base + "/comm");
                    names.push_back(command);
                }
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return names;
}

}  // namespace

void TagWriter::runMP4Box(const std::filesystem::path& tool, const std::filesystem::path& input,
                          const std::filesystem::path& output, const std::filesystem::path& tmp, int64_t pad, int inter,
                          const std::vector<int>& remove, RunControl& control,
                          const std::function<void(double)>& progress) const {
    std::vector<std::string> arguments = {"-tmp", tmp.string(), "-inter", std::to_string(inter), "-moovpad",
                                          std::to_string(pad)};
    for (int id : remove) {
        arguments.push_back("-rem");
        arguments.push_back(std::to_string(id));
    }
    arguments.push_back(input.string());
    arguments.push_back("-out");
    arguments.push_back(output.string());
    auto [status, kept] = ToolRunner::collect(tool, arguments, control, progress, remuxKeptCharacters);
    if (status == 0) return;
    throw MFError(tool.filename().string() + " failed (exit " + std::to_string(status) + "): " + Text::trim(kept));
}

std::vector<std::string> TagWriter::openForWriting(const std::filesystem::path& file) {
    if (auto names = askLsof(file)) return *names;
    return scanProc(file);
}

}  // namespace corvel
