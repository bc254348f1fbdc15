/*
 * Turns the index box of an MP4 file into lines of text in three ways: each track's sample
 * descriptions, the items of the metadata lists, and the tree of boxes. The public functions pass
 * a lambda to `dumped`, which loads the box and holds its bytes while the lambda walks them by
 * offset. The recursive walks append to one vector in file order, and share a depth limit that
 * bounds the recursion on deeply nested boxes.
 */
#include "foundation/moov_dump.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <set>
#include <span>
#include <string_view>

#include "foundation/metadata_list.h"
#include "foundation/mp4_box.h"
#include "foundation/tag_items.h"
#include "foundation/text.h"

namespace corvel {

namespace {

namespace fs = std::filesystem;

// The lines `dump` makes of the file's index box; none when the box can't be read or holds more
// boxes than are listed.
std::vector<std::string> dumped(const fs::path& path, const std::function<std::vector<std::string>(ByteView)>& dump) {
    // The try covers the walk as well as the loading, so an exception halfway drops the lines
    // already made: a caller gets a full dump or an empty one.
    try {
        const Bytes moov = loadMoov(path);
        return dump(moov);
    } catch (const std::exception&) {
        return {};
    }
}

std::string hex(ByteView bytes, int64_t from, int64_t count) {
    std::string out;
    for (int64_t at = from; at < from + count; ++at) out += fmt::format("{:02x}", u8(bytes, at));
    return out;
}

std::string indent(int depth) { return std::string(static_cast<size_t>(2 * depth), ' '); }

// True, after adding the line that says so, when the boxes of [from, to) lie too deep to list.
bool tooDeep(int depth, int64_t from, int64_t to, std::vector<std::string>& lines) {
    if (depth < dumpDepth) return false;
    // A box header takes 8 bytes, so a shorter rest can't hold a box and earns no line, though the
    // walk stops here all the same.
    if (to - from >= 8) lines.push_back(indent(depth) + deeperNotShown);
    return true;
}

// Sample entries whose fixed header is shown whole, with the boxes after it listed below.
int64_t sampleEntryHeader(const std::string& type) {
    // Counted from the start of the payload: 28 bytes of fields in an audio entry, 78 in a video
    // entry, then the child boxes. The 0 below makes stsdLines print the box as plain hex.
    if (type == "mp4a" || type == "ec-3" || type == "ac-3") return 28;
    if (type == "avc1" || type == "hvc1" || type == "hev1") return 78;
    return 0;
}

void stsdLines(ByteView moov, int64_t from, int64_t to, int depth, std::vector<std::string>& lines) {
    if (tooDeep(depth, from, to, lines)) return;
    for (const Box& box : children(moov, from, to)) {
        const int64_t header = sampleEntryHeader(box.type);
        if (header > 0) {
            // An entry cut short is shown as far as it goes: with a 50-byte payload "avc1" prints
            // 50 bytes, and the recursion below gets an empty range.
            const int64_t shown = std::min(header, box.payloadSize());
            lines.push_back(fmt::format("{}{} size={} header={}", indent(depth), box.type, box.size(),
                                        hex(moov, box.start, shown)));
            stsdLines(moov, box.start + shown, box.end, depth + 1, lines);
        } else {
            const int64_t shown = std::min<int64_t>(64, box.payloadSize());
            lines.push_back(fmt::format("{}{} size={} {}{}", indent(depth), box.type, box.size(),
                                        hex(moov, box.start, shown), box.payloadSize() > 64 ? "…" : ""));
        }
    }
}

std::string describeData(ByteView moov, const Box& item, const Box& data) {
    // The low 24 bits hold the type; the mask drops the top byte, so 0x00000001 gives 1, which is
    // UTF-8 text.
    const uint32_t typeIndicator = u32(moov, data.start) & 0xFFFFFF;
    const uint32_t locale = u32(moov, data.start + 4);
    // The value follows 4 bytes of type and 4 of locale. Clamping to the end keeps `length` from
    // going negative when the payload is shorter than 8 bytes.
    const int64_t from = std::min(data.start + 8, data.end);
    const int64_t length = data.end - from;
    std::string text = fmt::format("data[flags={} locale={} len={}] ", typeIndicator, locale, length);
    const ByteView value = moov.subspan(static_cast<size_t>(from), static_cast<size_t>(length));
    if (item.type == "covr") return text + imageInfo(value);
    if (typeIndicator == 1) {
        // The limit is in bytes and may split a multi-byte character, so the text is sanitized
        // after the cut, not before.
        const auto head = value.first(static_cast<size_t>(std::min<int64_t>(80, length)));
        std::string shown = Text::sanitizeUtf8(std::string_view(reinterpret_cast<const char*>(head.data()), head.size()));
        std::string escaped;
        // Written out as a backslash and an n, a line break in the value can't split the item's
        // line.
        for (char c : shown) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
        return text + "\"" + escaped + (length > 80 ? "…" : "") + "\"";
    }
    return text + "0x" + hex(moov, from, std::min<int64_t>(24, length)) + (length > 24 ? "…" : "");
}

void treeLines(ByteView moov, int64_t from, int64_t to, int depth, std::vector<std::string>& lines) {
    static const std::set<std::string> containers{"moov", "trak", "mdia", "minf", "stbl",
                                                  "udta", "dinf", "edts", "tref", "mvex"};
    if (tooDeep(depth, from, to, lines)) return;
    for (const Box& box : children(moov, from, to)) {
        std::string line = fmt::format("{}{} [{}]", indent(depth), box.type, box.size());
        if (containers.count(box.type)) {
            lines.push_back(line);
            treeLines(moov, box.start, box.end, depth + 1, lines);
        } else if (box.type == "meta") {
            lines.push_back(line);
            // The children start after 4 bytes of version and flags; walking from the payload's
            // start would read those as a box size.
            treeLines(moov, box.start + 4, box.end, depth + 1, lines);
        } else if (box.type == "stsd" || box.type == "ilst") {
            // Name and size only, since stsdDump and ilstDump list the contents of these two.
            lines.push_back(line);
        } else {
            const int64_t payload = box.payloadSize();
            // A payload of 120 bytes is printed whole, as 240 digits; one of 121 gives only its
            // size.
            lines.push_back(line + " " + (payload > 120 ? fmt::format("({} bytes)", payload)
                                                        : hex(moov, box.start, payload)));
        }
    }
}

}  // namespace

std::vector<std::string> stsdDump(const fs::path& path) {
    return dumped(path, [](ByteView moov) {
        std::vector<std::string> blocks;
        for (const Box& trak : children(moov, 0, static_cast<int64_t>(moov.size()))) {
            if (trak.type != "trak") continue;
            std::vector<std::string> lines;
            if (const auto stsd = find(moov, trak, {"mdia", "minf", "stbl", "stsd"}))
                stsdLines(moov, stsd->start + 8, stsd->end, 1, lines);
            // A track without an "stsd" still adds a block, holding just this line break, so the
            // blocks stay in step with the tracks. Lines "a" and "b" give "\na\nb".
            std::string block = "\n";
            for (size_t i = 0; i < lines.size(); ++i) block += (i ? "\n" : "") + lines[i];
            blocks.push_back(std::move(block));
        }
        return blocks;
    });
}

std::vector<std::string> ilstDump(const fs::path& path) {
    return dumped(path, [](ByteView moov) {
        const int64_t end = static_cast<int64_t>(moov.size());
        std::vector<std::string> lines;
        for (const auto& list : metadataLists(moov, 0, end)) {
            const Box& meta = list.meta;
            std::string line = "meta at " + std::string(list.place) + ": children =";
            for (const Box& child : children(moov, meta.start + 4, meta.end))
                line += fmt::format(" {}({})", child.type, child.size());
            lines.push_back(std::move(line));

            const auto& ilst = list.ilst;
            // The line of children is already added, so a "meta" box without a list still shows up
            // in the dump.
            if (!ilst) continue;
            for (const Box& item : children(moov, ilst->start, ilst->end)) {
                std::string itemLine = fmt::format("  {}  boxSize={}  ", item.type, item.size());
                bool first = true;
                for (const Box& child : children(moov, item.start, item.end)) {
                    itemLine += first ? "" : " | ";
                    first = false;
                    itemLine += child.type == "data" ? describeData(moov, item, child)
                                                     : fmt::format("{}({}B)", child.type, child.size());
                }
                lines.push_back(std::move(itemLine));
            }
        }
        return lines;
    });
}

std::vector<std::string> moovTree(const fs::path& path) {
    return dumped(path, [](ByteView moov) {
        std::vector<std::string> lines;
        // The loaded bytes are the index box's payload, so its children start at 0 and stand
        // unindented, with no line for the index box itself.
        treeLines(moov, 0, static_cast<int64_t>(moov.size()), 0, lines);
        return lines;
    });
}

}  // namespace corvel
