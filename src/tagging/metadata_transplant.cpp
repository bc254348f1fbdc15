/*
 * Writes a copy of a rebuilt MP4 in which the metadata list is the original file's, byte for byte.
 * restore() finds both lists, stops early if there is nothing to change, and prepares the new
 * index box in memory: chunk offsets first, then the splice, then the sizes of the enclosing
 * boxes. Only then does it create the output and stream the bytes before the index box, the new
 * box and the bytes after it. The difference in length between the two lists drives all of these
 * adjustments.
 */
#include "tagging/metadata_transplant.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "foundation/fd.h"
#include "foundation/file_ops.h"
#include "foundation/metadata_list.h"
#include "foundation/mp4_box.h"
#include "foundation/run_control.h"
#include "foundation/tag_items.h"
#include "tagging/top_level.h"

namespace corvel::TagRestore {
namespace fs = std::filesystem;

namespace {

// Also sets how often a copy passes a checkpoint and reports progress: once per block at most this
// long.
constexpr uint64_t copyBlock = 8 * 1024 * 1024;

// Big-endian, highest byte first. Bits above the low 32 are dropped, so the chunk offset and index
// header code check the range before calling.
void put32(Bytes& bytes, size_t at, uint64_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

void put64(Bytes& bytes, size_t at, uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (56 - 8 * i));
}

ByteView view(const Bytes& bytes) { return ByteView(bytes.data(), bytes.size()); }

// The "ilst" box of an index-box payload: udta, then meta, then ilst after meta's version and flags.
struct ListPath {
    Box udta;
    Box meta;
    Box ilst;
};

// All three boxes must be present, otherwise there is no place to take a list from or put one
// into. Positions count from the start of the payload, without the index box header.
std::optional<ListPath> findList(const Bytes& payload) {
    const auto end = static_cast<int64_t>(payload.size());
    const auto udta = find(view(payload), 0, end, {"udta"});
    const auto list = userDataList(view(payload), 0, end);
    if (!udta || !list || list->meta.payloadSize() < 4 || !list->ilst) return std::nullopt;
    return ListPath{*udta, list->meta, *list->ilst};
}

// Moves every chunk offset at or after `moovEnd` by `growth`.
void moveChunkOffsets(Bytes& payload, uint64_t moovEnd, int64_t growth) {
    for (const auto& trak : children(view(payload), 0, static_cast<int64_t>(payload.size()))) {
        if (trak.type != "trak") continue;
        auto stbl = find(view(payload), trak, {"mdia", "minf", "stbl"});
        if (!stbl) continue;
        for (const auto& table : children(view(payload), stbl->start, stbl->end)) {
            if (table.type != "stco" && table.type != "co64") continue;
            const size_t width = table.type == "stco" ? 4 : 8;
            // The entry count follows 4 bytes of version and flags, and the entries start 8 bytes
            // into the table.
            const uint64_t count = u32(view(payload), table.start + 4);
            const uint64_t first = static_cast<uint64_t>(table.start) + 8;
            // Checked before any entry is touched. The count has 32 bits and the width is at most
            // 8, so the product can't overflow 64 bits.
            if (first + count * width > payload.size()) throw MFError("bad chunk offset table");
            for (uint64_t i = 0; i < count; ++i) {
                const size_t at = first + i * width;
                uint64_t value = width == 4 ? u32(view(payload), static_cast<int64_t>(at))
                                            : u64(view(payload), static_cast<int64_t>(at));
                // Data ahead of the end of the index box stays where it is. With `moovEnd` 5000
                // and a growth of -200, an offset of 1200 is kept and 5040 becomes 4840.
                if (value < moovEnd) continue;
                value = static_cast<uint64_t>(static_cast<int64_t>(value) + growth);
                if (width == 4) {
                    // A 4-byte entry can't hold more, and wrapping would point at the wrong data.
                    // Throwing here comes before the output exists.
                    if (value > 0xFFFFFFFFull) throw MFError("chunk offset would exceed 4 GB");
                    put32(payload, at, value);
                } else {
                    put64(payload, at, value);
                }
            }
        }
    }
}

// Grows the size field of the box whose header starts at `at`.
void growBox(Bytes& payload, const Box& box, int64_t growth) {
    const auto at = static_cast<size_t>(box.boxStart);
    // A 32-bit size of 1 means the real size is the 64-bit field after the type, 8 bytes into the
    // box.
    if (u32(view(payload), box.boxStart) == 1) {
        put64(payload, at + 8, static_cast<uint64_t>(static_cast<int64_t>(u64(view(payload), box.boxStart + 8)) + growth));
    } else {
        put32(payload, at, static_cast<uint64_t>(static_cast<int64_t>(u32(view(payload), box.boxStart)) + growth));
    }
}

void writeAllOrThrow(int fd, const uint8_t* bytes, size_t count) {
    // write() may take fewer bytes than asked, so the loop goes on from where it stopped; a call
    // interrupted by a signal is simply repeated.
    while (count > 0) {
        ssize_t n = ::write(fd, bytes, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw MFError(std::string("write failed: ") + std::strerror(errno));
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
}

}  // namespace

// Returns false, with no output created, when either file lacks a list, when the items already
// compare equal or when no index box is found. True means the whole copy was written and flushed.
bool restore(const fs::path& original, const fs::path& rebuilt, const fs::path& output, RunControl& control,
             const std::function<void(double)>& progress, const FileOps::Flush& flush) {
    const Bytes wanted = loadMoov(original);
    Bytes payload = loadMoov(rebuilt);
    auto wantedList = findList(wanted);
    auto list = findList(payload);
    if (!wantedList || !list) return false;
    if (compareTags(tagItems(view(wanted), wantedList->ilst), tagItems(view(payload), list->ilst)).empty()) return false;

    std::optional<Top> moov;
    for (const auto& top : topLevel(rebuilt))
        if (top.type == "moov") {
            moov = top;
            break;
        }
    if (!moov) return false;
    // The end in the rebuilt file, before any growth: both the threshold for moving chunk offsets
    // and the point where copying resumes.
    const uint64_t moovEnd = moov->offset + moov->size;
    // Signed, as the original's list may be shorter. A list of 900 bytes replacing one of 300
    // gives 600, which is added to the sizes of "udta", "meta" and "moov" and to the offsets of
    // data behind them.
    const int64_t growth = wantedList->ilst.size() - list->ilst.size();
    // Done before the splice, while `list` still describes `payload`; offsets are overwritten at
    // their own width, so no box moves.
    if (growth != 0) moveChunkOffsets(payload, moovEnd, growth);

    // The list is exchanged as a whole box, header included, so it brings its own correct size and
    // only its containers need growing.
    Bytes newPayload(payload.begin(), payload.begin() + list->ilst.boxStart);
    newPayload.insert(newPayload.end(), wanted.begin() + wantedList->ilst.boxStart, wanted.begin() + wantedList->ilst.end);
    newPayload.insert(newPayload.end(), payload.begin() + list->ilst.end, payload.end());
    // Both containers start before the list, so their headers sit where they were.
    growBox(newPayload, list->udta, growth);
    growBox(newPayload, list->meta, growth);

    const uint64_t newSize = static_cast<uint64_t>(static_cast<int64_t>(moov->size) + growth);
    Bytes header;
    // The header keeps its length, 16 or 8 bytes. Changing it would shift the media data by 8 more
    // bytes than the chunk offsets were moved.
    if (moov->header == 16) {
        header = {0, 0, 0, 1, 'm', 'o', 'o', 'v', 0, 0, 0, 0, 0, 0, 0, 0};
        put64(header, 8, newSize);
    } else {
        if (newSize >= (1ull << 32)) throw MFError("moov too large");
        header = {0, 0, 0, 0, 'm', 'o', 'o', 'v'};
        put32(header, 0, newSize);
    }

    std::error_code error;
    const Fd in = openRegular(rebuilt, O_RDONLY, error);
    if (!in.valid()) throw MFError("cannot open rebuilt file");
    // O_EXCL makes an existing output an error, so no file is overwritten.
    Fd out(::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (out.get() < 0) throw MFError("cannot create " + output.filename().string());

    const uint64_t rebuiltSize = FileOps::size(rebuilt);
    const double total = static_cast<double>(static_cast<int64_t>(rebuiltSize) + growth);
    uint64_t written = 0;
    std::vector<uint8_t> buffer(copyBlock);
    // Copies from `from` up to but not including `to`, at explicit read positions. A short read
    // just advances by what came; a read of 0 before `to` means the file ended early and is an
    // error, not a shorter copy.
    auto copyRange = [&](uint64_t from, uint64_t to) {
        for (uint64_t at = from; at < to;) {
            control.checkpoint();
            const size_t want = static_cast<size_t>(std::min<uint64_t>(copyBlock, to - at));
            const size_t n = readAt(in.get(), buffer.data(), want, at);
            if (n == 0) throw MFError("read failed while restoring tags");
            try {
                writeAllOrThrow(out.get(), buffer.data(), n);
            } catch (const MFError&) {
                throw MFError("write failed");
            }
            at += n;
            written += n;
            if (progress) progress(static_cast<double>(written) / total);
        }
    };
    copyRange(0, moov->offset);
    writeAllOrThrow(out.get(), header.data(), header.size());
    writeAllOrThrow(out.get(), newPayload.data(), newPayload.size());
    // Counted without a progress call of its own; the next copied block, if there is one, reports
    // it.
    written += header.size() + newPayload.size();
    // Copies nothing when the index box is the last thing in the file.
    copyRange(moovEnd, rebuiltSize);
    FileOps::flushAndClose(out, output.filename().string(), flush);
    return true;
}

}  // namespace corvel::TagRestore
