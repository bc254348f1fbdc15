/*
 * Finds the index box in a file on disk, then walks the boxes inside the loaded bytes. loadMoov
 * has walkTopLevel read box headers until the first "moov" turns up, and reads that payload into
 * memory. From there children lists one level of a byte range, and find calls it once per path
 * step to go deeper. Box positions are offsets into the walked bytes, so a Box has meaning only
 * together with them. The number readers give 0 outside their range, which lets the walkers read a
 * size first and judge it afterwards.
 */
#include "foundation/mp4_box.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include "foundation/fd.h"
#include "foundation/huge_pages.h"
#include "foundation/run_control.h"

namespace corvel {
namespace {

bool inside(ByteView bytes, int64_t at, int64_t count) {
    // Compares by subtraction because at + count could overflow when `at` comes from a damaged
    // box.
    return at >= 0 && at <= static_cast<int64_t>(bytes.size()) && count <= static_cast<int64_t>(bytes.size()) - at;
}

constexpr int64_t kMaxMoovPayload = 0x3FFFFFFF;

}  // namespace

std::string latin1(ByteView fourBytes) {
    std::string out;
    out.reserve(fourBytes.size() + 2);
    for (uint8_t b : fourBytes) {
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            // Two UTF-8 bytes carry the upper two and lower six bits: 0xA9 becomes C2 A9.
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

std::string typeBytes(std::string_view type) {
    std::string out;
    for (size_t i = 0; i < type.size(); ++i) {
        auto c = static_cast<uint8_t>(type[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < type.size()) {
            // Undoes latin1: C2 A9 gives (2 << 6) | 0x29 = A9. Lead bytes other than C2 and C3
            // would stand for characters above 0xFF, which have no single byte.
            out.push_back(static_cast<char>(((c & 0x03) << 6) | (static_cast<uint8_t>(type[++i]) & 0x3F)));
        } else {
            return {};
        }
    }
    return out.size() == 4 ? out : std::string();
}

std::string fourCC(ByteView bytes, int64_t at) {
    if (!inside(bytes, at, 4)) return {};
    return latin1(bytes.subspan(static_cast<size_t>(at), 4));
}

uint8_t u8(ByteView bytes, int64_t at) { return inside(bytes, at, 1) ? bytes[static_cast<size_t>(at)] : 0; }

uint16_t u16(ByteView bytes, int64_t at) {
    if (!inside(bytes, at, 2)) return 0;
    const uint8_t* p = bytes.data() + at;
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t u32(ByteView bytes, int64_t at) {
    if (!inside(bytes, at, 4)) return 0;
    const uint8_t* p = bytes.data() + at;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

uint64_t u64(ByteView bytes, int64_t at) {
    const uint64_t high = u32(bytes, at);
    // Keeps at + 4 from overflowing for a position near the largest int64_t.
    const uint64_t low = at <= std::numeric_limits<int64_t>::max() - 4 ? u32(bytes, at + 4) : 0;
    return (high << 32) | low;
}

void walkTopLevel(int fd, uint64_t length, const std::function<bool(const TopBox&)>& visit) {
    uint64_t offset = 0;
    uint8_t header[16];
    // The subtraction can't wrap: offset grows only by sizes already checked against the bytes
    // left.
    while (length - offset >= 8) {
        const size_t got = readAtOrThrow(fd, header, sizeof header, offset);
        if (got < 8) break;
        // A header cut short reads its 64-bit size below 16 and ends the walk.
        const ByteView head(header, got);
        uint64_t size = u32(head, 0);
        int headerLength = 8;
        // Size 0 means the box runs to the end of the file; size 1 means the real size is in the 8
        // bytes after the type.
        if (size == 0) {
            size = length - offset;
        } else if (size == 1) {
            size = u64(head, 8);
            headerLength = 16;
        }
        if (size < static_cast<uint64_t>(headerLength)) break;
        if (!visit(TopBox{fourCC(head, 4), offset, size, headerLength})) break;
        // The size is unsigned; one that carries past the end of the file ends the walk.
        if (size > length - offset) break;
        offset += size;
    }
}

Bytes loadMoov(const std::filesystem::path& path) {
    std::error_code error;
    const Fd fd = openRegular(path, O_RDONLY, error);
    if (!fd.valid()) throw std::system_error(error);
    const uint64_t length = lengthOf(fd.get());
    std::optional<TopBox> moov;
    walkTopLevel(fd.get(), length, [&](const TopBox& box) {
        if (box.type == "moov") moov = box;
        return !moov;
    });
    if (!moov) throw MFError(notAnMP4);
    // A "moov" cut off by the end of the file is still loaded, as far as its bytes go.
    const uint64_t available = std::min(moov->size, length - moov->offset);
    const int64_t payload = static_cast<int64_t>(available) - moov->header;
    if (payload < 1 || payload > kMaxMoovPayload) throw MFError("moov box has an odd size");
    Bytes bytes;
    // Reserving first gives preferHugePages the final address; the resize below stays within that
    // capacity, so the buffer doesn't move.
    bytes.reserve(static_cast<size_t>(payload));
    preferHugePages(bytes.data(), bytes.capacity());
    bytes.resize(static_cast<size_t>(payload));
    // A read that comes back short shrinks the list to the bytes really read.
    bytes.resize(readAtOrThrow(fd.get(), bytes.data(), bytes.size(), moov->offset + moov->header));
    return bytes;
}

std::vector<Box> children(ByteView bytes, int64_t from, int64_t to) {
    std::vector<Box> boxes;
    int64_t p = from;
    while (p <= to - 8) {
        const uint32_t s = u32(bytes, p);
        int64_t size = 0;
        int64_t header = 8;
        if (s == 0) {
            size = to - p;
        } else if (s == 1) {
            // A 64-bit size above the int64_t range turns negative here and so fails the check
            // against 16.
            size = static_cast<int64_t>(u64(bytes, p + 8));
            header = 16;
            if (size < 16) break;
        } else {
            size = s;
            if (size < 8) break;
        }
        if (boxes.size() == maxChildBoxes) throw MFError(tooManyBoxes);
        Box box;
        box.type = fourCC(bytes, p + 4);
        box.boxStart = p;
        box.start = p + header;
        // p + size is formed only when it can't overflow. Otherwise the box is cut at `to` and is
        // the last one listed.
        const bool overflows = size > std::numeric_limits<int64_t>::max() - p;
        box.end = overflows ? to : std::min(p + size, to);
        boxes.push_back(std::move(box));
        if (overflows) break;
        p += size;
    }
    return boxes;
}

// Does not backtrack: the first box of each wanted type decides. With two "mdia" boxes and "hdlr"
// only in the second, the path mdia, hdlr finds nothing.
std::optional<Box> find(ByteView bytes, int64_t from, int64_t to, std::span<const std::string_view> path) {
    if (path.empty()) return std::nullopt;
    for (Box& box : children(bytes, from, to)) {
        if (box.type != path.front()) continue;
        if (path.size() == 1) return std::move(box);
        return find(bytes, box.start, box.end, path.subspan(1));
    }
    return std::nullopt;
}

std::optional<Box> find(ByteView bytes, int64_t from, int64_t to, std::initializer_list<std::string_view> path) {
    return find(bytes, from, to, std::span<const std::string_view>(path.begin(), path.size()));
}

std::optional<Box> find(ByteView bytes, const Box& in, std::initializer_list<std::string_view> path) {
    return find(bytes, in.start, in.end, path);
}

}  // namespace corvel
