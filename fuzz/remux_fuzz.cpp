// Arbitrary bytes as corvel-remux's input: reading the file and laying the new one out must fail
// cleanly, never crash, hang or ask for memory out of proportion to the input. The first byte
// picks the slice length, so short and long slices are both exercised.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "corvel-remux/remux.h"
#include "memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int fd = corvel::fuzz::memoryFile(data + 1, size - 1);
    if (fd < 0) return 0;
    corvel::Remux::Arguments args;
    args.tmpDir = "/tmp";
    args.interMs = 1 + data[0] * 4;
    args.moovPad = 4096;
    args.inputs.push_back({"/proc/self/fd/" + std::to_string(fd), std::nullopt});
    args.output = "/dev/null";
    try {
        const auto plan = corvel::Remux::makePlan(args);
        volatile size_t sink = plan.header.size() + plan.chunks.size() + plan.extents.size();
        (void)sink;
    } catch (const std::exception&) {
    }
    ::close(fd);
    return 0;
}
