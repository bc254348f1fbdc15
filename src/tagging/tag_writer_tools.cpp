// The two operations of the tag writer that run other programs: the remux tool for rebuilds and
// the question which processes are writing a file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <optional>
#include <string_view>

#include "foundation/child_process.h"
#include "foundation/run_control.h"
#include "foundation/text.h"
#include "foundation/tool_location.h"
#include "foundation/tool_runner.h"
#include "tagging/tag_writer.h"

namespace corvel {
namespace {

// Characters of the remux tool's output kept for its failure message.
constexpr size_t remuxKeptCharacters = 1500;
// No field line of lsof comes near this; a longer one is not lsof's and is dropped.
constexpr size_t lsofLineLimit = 64 * 1024;

// Reads lsof's field output for every open file as it arrives ("p" process ID, "c" command name,
// then per open file "f" descriptor, "a" access mode, "D" device in hex, "i" inode) and keeps the
// command of each descriptor that holds the target for writing. lsof is asked for every file, not
// for the path: with -b it cannot look a path up, so the match is by device and inode. This
// process is left out by its ID, not its name: a second running Corvel writing the file must be
// seen.
class LsofWriters {
public:
    explicit LsofWriters(const struct stat& target)
        : device_(static_cast<uint64_t>(target.st_dev)), inode_(static_cast<uint64_t>(target.st_ino)) {}

    void feed(std::string_view bytes) {
        while (!bytes.empty()) {
            const size_t end = bytes.find('\n');
            if (end == std::string_view::npos) {
                if (partial_.size() + bytes.size() <= lsofLineLimit) partial_.append(bytes);
                return;
            }
            if (partial_.size() + end <= lsofLineLimit) {
                partial_.append(bytes.substr(0, end));
                line(partial_);
            }
            partial_.clear();
            bytes.remove_prefix(end + 1);
        }
    }

    std::vector<std::string> finish() {
        if (!partial_.empty()) line(partial_);
        partial_.clear();
        endFile();
        return names_;
    }

private:
    static std::optional<uint64_t> number(std::string_view text, int base) {
        if (base == 16) {
            if (!text.starts_with("0x")) return std::nullopt;
            text.remove_prefix(2);
        }
        uint64_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
        if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return value;
    }

    void endFile() {
        if (writing_ && !ownProcess_ && device_ == fileDevice_ && inode_ == fileInode_) names_.push_back(command_);
        writing_ = false;
        fileDevice_.reset();
        fileInode_.reset();
    }

    void line(std::string_view text) {
        if (text.empty()) return;
        const std::string_view rest = text.substr(1);
        switch (text[0]) {
        case 'p':
            endFile();
            command_.clear();
            ownProcess_ = rest == ownPid_;
            break;
        case 'c':
            command_ = Text::sanitizeUtf8(rest);
            break;
        case 'f':
            endFile();
            break;
        case 'a':
            writing_ = rest == "w" || rest == "u";
            break;
        case 'D':
            fileDevice_ = number(rest, 16);
            break;
        case 'i':
            fileInode_ = number(rest, 10);
            break;
        default:
            break;
        }
    }

    const uint64_t device_;
    const uint64_t inode_;
    const std::string ownPid_ = std::to_string(::getpid());
    std::string partial_;
    std::string command_;
    bool ownProcess_ = false;
    bool writing_ = false;
    std::optional<uint64_t> fileDevice_;
    std::optional<uint64_t> fileInode_;
    std::vector<std::string> names_;
};

// None when lsof is not installed or gave no answer in time; the /proc scan answers then.
std::optional<std::vector<std::string>> askLsof(const struct stat& target, RunControl& control,
                                                std::chrono::milliseconds limit) {
    auto lsof = ToolLocation::find("lsof");
    if (!lsof) return std::nullopt;
    LsofWriters writers(target);
    try {
        // -b: no kernel call that can hang on a network mount; -w: no warnings. Standard error
        // goes to the null device: a tool that complains a lot must never block on a pipe nobody
        // reads.
        ChildProcess child(*lsof, {"-b", "-w", "-F", "pcfaDi"}, [&](std::string_view bytes) { writers.feed(bytes); },
                           ChildProcess::Output::stdoutOnly);
        if (!waitWithin(child, control, limit)) return std::nullopt;
    } catch (const CancelError&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return writers.finish();
}

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

// The same question answered from /proc: every descriptor of every process that names the file,
// opened for writing or for reading and writing.
std::vector<std::string> scanProc(const struct stat& target) {
    std::vector<std::string> names;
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

void TagWriter::runRemux(const std::filesystem::path& tool, const std::filesystem::path& input,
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

std::vector<std::string> TagWriter::openForWriting(const std::filesystem::path& file, RunControl& control,
                                                   std::chrono::milliseconds lsofLimit) {
    struct stat target {};
    if (::stat(file.c_str(), &target) != 0) return {};
    if (auto names = askLsof(target, control, lsofLimit)) return *names;
    return scanProc(target);
}

}  // namespace corvel
