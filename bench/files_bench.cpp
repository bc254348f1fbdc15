// Times the file primitives on a 2 GiB file against the system tools doing the same work, with the
// page cache dropped for the files before every run. Run by hand:
//   corvel_bench_files [folder] [size in MiB]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "foundation/file_ops.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace corvel;

namespace {

void dropCache(const std::vector<fs::path>& files) {
    ::sync();
    for (const auto& file : files) {
        int fd = ::open(file.c_str(), O_RDONLY);
        if (fd < 0) continue;
        fdatasync(fd);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

int run(const std::vector<std::string>& argv, bool quiet = true) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) return -1;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void makeFile(const fs::path& path, uint64_t bytes) {
    std::vector<uint64_t> block(FileOps::blockSize / 8);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (uint64_t done = 0; done < bytes; done += FileOps::blockSize) {
        for (auto& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        FileOps::writeAll(fd, block.data(), static_cast<int64_t>(std::min<uint64_t>(FileOps::blockSize, bytes - done)),
                          static_cast<int64_t>(done));
    }
    fsync(fd);
    ::close(fd);
}

void line(const char* what, double ours, const char* baselineName, double baseline, uint64_t bytes) {
    const double mb = static_cast<double>(bytes) / 1e6;
    fmt::print("{:<12} {:7.2f} s {:7.0f} MB/s | {:<44} {:7.2f} s {:7.0f} MB/s | ratio {:.2f}\n", what, ours, mb / ours,
               baselineName, baseline, mb / baseline, ours / baseline);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::current_path();
    const uint64_t mib = argc > 2 ? std::stoull(argv[2]) : 2048;
    const uint64_t bytes = mib * 1024 * 1024;
    const fs::path src = folder / "corvel-bench-src.bin";
    const fs::path ours = folder / "corvel-bench-ours.bin";
    const fs::path theirs = folder / "corvel-bench-theirs.bin";
    const fs::path staged = folder / "corvel-bench-staged.bin";
    RunControl control;

    fmt::print("making {} MiB in {}\n", mib, folder.string());
    makeFile(src, bytes);
    const std::vector<fs::path> all{src, ours, theirs, staged};

    dropCache(all);
    double copyOurs = seconds([&] { FileOps::copy(src, ours, control); });
    dropCache(all);
    double copyTheirs = seconds([&] {
        run({"cp", "--reflink=never", src.string(), theirs.string()});
        run({"sync"});
    });
    line("copy", copyOurs, "cp --reflink=never + sync", copyTheirs, bytes);

    dropCache(all);
    std::string digest;
    double hashOurs = seconds([&] { digest = FileOps::hashFile(src, true, control); });
    dropCache(all);
    double hashTheirs = seconds([&] { run({"sha256sum", src.string()}); });
    line("hashFile", hashOurs, "sha256sum", hashTheirs, bytes);

    dropCache(all);
    bool equal = false;
    double equalOurs = seconds([&] { equal = FileOps::filesEqual(src, ours, control); });
    dropCache(all);
    double equalTheirs = seconds([&] {
        run({"dd", "if=" + src.string(), "of=/dev/null", "bs=16M", "iflag=direct"});
        run({"dd", "if=" + ours.string(), "of=/dev/null", "bs=16M", "iflag=direct"});
    });
    line("filesEqual", equalOurs, "dd iflag=direct of both (reads only)", equalTheirs, 2 * bytes);

    fs::remove(theirs);
    dropCache(all);
    FileOps::Staged result;
    double stageOurs = seconds([&] { result = FileOps::stage(src, staged, control); });
    dropCache(all);
    double stageTheirs = seconds([&] {
        run({"cp", "--reflink=never", src.string(), theirs.string()});
        run({"sha256sum", src.string()});
    });
    line("stage", stageOurs, "cp --reflink=never + sha256sum (cache hit)", stageTheirs, bytes);

    fmt::print("checks: digest {} equal {} staged digest matches {}\n", digest.substr(0, 16), equal,
               result.digest == digest);
    for (const auto& file : all) fs::remove(file);
    return 0;
}
