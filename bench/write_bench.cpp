// Writes new details into a 2 GiB MP4 through the whole in-place write flow and reports the wall
// time, the bytes read and written by this process (from /proc/self/io), and the ratio of the wall
// time to what `dd` with direct I/O takes for the same amounts of reading and writing on the same
// disk right after it; several writes, each followed by its floor, and the median of the ratios with
// their range, and the time of each of the flow's steps. The flow reads the file several times and
// writes it twice by design.
// Run by hand: corvel_bench_write [folder on the disk to measure] [GiB] [pairs]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "foundation/process_env.h"
#include "foundation/run_control.h"
#include "tagging/ilst_editor.h"
#include "tagging/tag_writer.h"
// The synthetic file writer of the tests, compiled in, for its index box.
#include "../tests/support/mp4_builder.cpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace corvel::test::mp4;
using Clock = std::chrono::steady_clock;

// Picture and sound of a film whose samples add up to about `bytes`, sound in half-second chunks.
SynthFile film(uint64_t bytes) {
    const uint32_t frames = 25 * 7200;
    SynthTrack video = pictureTrack();
    video.sizes.assign(frames, static_cast<uint32_t>(bytes * 95 / 100 / frames));
    video.fixedSize = true;
    for (uint32_t i = 1; i <= frames; i += 25) video.sync.push_back(i);
    video.chunkSamples.assign(frames / 12, 12);

    SynthTrack sound;
    sound.id = 2;
    const uint32_t packets = 48000 * 7200 / 1024;
    sound.sizes.assign(packets, static_cast<uint32_t>(bytes * 5 / 100 / packets));
    sound.fixedSize = true;
    sound.chunkSamples.assign(packets / 23, 23);
    if (packets % 23) sound.chunkSamples.push_back(packets % 23);

    SynthFile f;
    f.tracks = {video, sound};
    f.items = {textItem("\xC2\xA9nam", "Old Title")};
    return f;
}

// ftyp, then a media-data box of pattern bytes, then the index box: written in blocks, never held.
void writeFilm(const fs::path& path, const SynthFile& file) {
    uint64_t media = 0;
    for (const auto& track : file.tracks)
        for (uint32_t size : track.sizes) media += size;
    const std::string ftyp = box("ftyp", "isom" + be32(512) + "isomiso2mp41");
    const std::string moov = moovBox(file, ftyp.size() + 8);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << ftyp << be32(static_cast<uint32_t>(media + 8)) << "mdat";
    std::string block(16 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 % 251);
    for (uint64_t left = media; left > 0;) {
        uint64_t n = std::min<uint64_t>(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    out << moov;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::map<std::string, uint64_t> processIo() {
    std::map<std::string, uint64_t> values;
    std::ifstream in("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (in >> key >> value) values[key.substr(0, key.size() - 1)] = value;
    return values;
}

double run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : const_cast<std::vector<std::string>&>(args)) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void dropCache(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path root = fs::absolute(argc > 1 ? argv[1] : "corvel-bench-write");
    const double gib = argc > 2 ? std::stod(argv[2]) : 2.0;
    fs::remove_all(root);
    fs::create_directories(root / "home");
    corvel::ProcessEnv::capture(argc, argv);
    // Work folders, restore points and the journal live on the same disk as the file.
    corvel::ProcessEnv::setForTests({argv[0]}, {{"HOME", (root / "home").string()},
                                                {"XDG_DATA_HOME", (root / "home/data").string()},
                                                {"XDG_CACHE_HOME", (root / "home/cache").string()},
                                                {"XDG_CONFIG_HOME", (root / "home/config").string()},
                                                {"PATH", "/usr/bin:/bin"}});
    const fs::path file = root / "film.mp4";
    std::printf("making a %.1f GiB file at %s\n", gib, file.c_str());
    writeFilm(file, film(static_cast<uint64_t>(gib * (1ull << 30))));
    const uint64_t size = fs::file_size(file);

    const int pairs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    std::vector<double> ratios, walls, floors;
    for (int pair = 1; pair <= pairs; ++pair) {
        corvel::RunControl control;
        corvel::WriteRequest request{file,
                                     corvel::WriteRequest::Details{{corvel::IlstEditor::text(
                                         "\xC2\xA9nam", "New Title " + std::to_string(pair))}},
                                     false,
                                     std::nullopt,
                                     std::nullopt,
                                     {}};
        dropCache(file);
        auto io0 = processIo();
        auto start = Clock::now();
        std::vector<std::pair<std::string, double>> steps;
        auto outcome = corvel::TagWriter().write(request, control, [&](double, const std::string& text) {
            const double at = std::chrono::duration<double>(Clock::now() - start).count();
            if (steps.empty() || steps.back().first != text) steps.emplace_back(text, at);
        });
        double wall = std::chrono::duration<double>(Clock::now() - start).count();
        auto io1 = processIo();
        if (outcome.status != corvel::WriteOutcome::Status::done) {
            std::printf("write failed: %s\n", outcome.message.c_str());
            return 1;
        }
        const double readBytes = static_cast<double>(io1["read_bytes"] - io0["read_bytes"]);
        const double writeBytes = static_cast<double>(io1["write_bytes"] - io0["write_bytes"]);
        const double rchar = static_cast<double>(io1["rchar"] - io0["rchar"]);
        const double wchar = static_cast<double>(io1["wchar"] - io0["wchar"]);

        // The disk's own pace with direct I/O: one full read of the file, one full write of its size.
        const auto blocks = std::to_string(size / (16 << 20));
        double ddRead = run({"dd", "if=" + file.string(), "of=/dev/null", "bs=16M", "iflag=direct"});
        double ddWrite = run({"dd", "if=/dev/zero", "of=" + (root / "dd.out").string(), "bs=16M", "count=" + blocks,
                              "oflag=direct", "conv=fsync"});
        fs::remove(root / "dd.out");
        const double ddBytes = static_cast<double>(std::stoull(blocks)) * (16 << 20);
        const double same = readBytes / (static_cast<double>(size) / ddRead) + writeBytes / (ddBytes / ddWrite);

        const double gb = 1e9;
        std::printf(
            "pair %d: write flow %.2f s (%s); read %.2f GB from storage (%.2f GB through read calls), "
            "wrote %.2f GB (%.2f GB); dd direct read %.0f MB/s, write %.0f MB/s; dd for same amounts %.2f s; "
            "ratio %.2f\n",
            pair, wall, outcome.message.c_str(), readBytes / gb, rchar / gb, writeBytes / gb, wchar / gb,
            static_cast<double>(size) / ddRead / 1e6, ddBytes / ddWrite / 1e6, same, wall / same);
        for (size_t i = 0; i < steps.size(); ++i)
            std::printf("  %-28s %6.2f s\n", steps[i].first.c_str(),
                        (i + 1 < steps.size() ? steps[i + 1].second : wall) - steps[i].second);
        ratios.push_back(wall / same);
        walls.push_back(wall);
        floors.push_back(same);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf(
        "file %.2f GB: write flow median %.2f s, dd for same amounts median %.2f s, ratio median %.2f "
        "(%.2f-%.2f) over %d pairs\n",
        static_cast<double>(size) / 1e9, corvel::bench::median(walls), corvel::bench::median(floors),
        ratios[ratios.size() / 2], ratios.front(), ratios.back(), pairs);
    fs::remove_all(root);
    return 0;
}
