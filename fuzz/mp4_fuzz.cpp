// Arbitrary bytes read as an MP4 file: the box reader, the summary with and without detail, the
// item descriptions and the sound-layout measure must neither crash, read out of bounds nor ask
// for memory out of proportion to the input.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "foundation/mp4_summary.h"
#include "foundation/run_control.h"
#include "foundation/sound_layout.h"

namespace {

// The input as a file, so loadMoov reads it the way it reads a user's file.
class MemFile {
public:
    MemFile(const uint8_t* data, size_t size) : fd_(memfd_create("mp4", MFD_CLOEXEC)) {
        size_t done = 0;
        while (fd_ >= 0 && done < size) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }
    ~MemFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

void touch(const corvel::MP4Summary& s) {
    size_t total = 0;
    for (const auto& t : s.tracks) {
        total += t.handler.size() + t.codec.size() + t.stsd.size() + t.sync.size() + t.chapRefs.size();
        if (!t.sizes.empty()) total += t.sizes[t.sizes.size() - 1];
        if (!t.durations.empty()) total += t.durations[t.durations.size() / 2];
        if (!t.ctts.empty()) total += static_cast<size_t>(t.ctts[0]);
    }
    for (const auto& item : s.tags) total += corvel::describe(item.raw, item.key == "covr").size();
    total += corvel::compareTags(s.tags, {}).size();
    for (const auto& c : s.chpl) total += c.title.size();
    volatile size_t sink = total;
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemFile file(data, size);
    if (!file.ok()) return 0;
    try {
        const corvel::Bytes moov = corvel::loadMoov(file.path());
        for (bool detail : {false, true}) {
            try {
                const auto summary = corvel::parseSummary(moov, file.path(), detail);
                touch(summary);
                volatile double layout = corvel::measure(summary);
                (void)layout;
            } catch (const corvel::MFError&) {
            }
        }
    } catch (const std::exception&) {
    }
    return 0;
}
