/*
 * Turns the children of an "ilst" box into keyed items, puts their values into short text and
 * compares two lists of items. tagItems() copies each whole box into its item, so describe() can
 * later find the data boxes in those bytes alone. compareTags() pairs items by key and bytes and
 * calls describe() just for the ones it reports. Cover values go through imageInfo(), which reads
 * the dimensions from header fields and decodes no pixels.
 */
#include "foundation/tag_items.h"

#include <fmt/format.h>

#include <algorithm>

#include "foundation/item_kinds.h"
#include "foundation/sha256.h"
#include "foundation/text.h"

namespace corvel {
namespace {

std::string utf8Text(ByteView bytes, int64_t from, int64_t to) {
    // Clamping `from` first keeps the bounds of the second clamp in order; a box too short for the
    // bytes skipped gives an empty text.
    from = std::clamp<int64_t>(from, 0, static_cast<int64_t>(bytes.size()));
    to = std::clamp<int64_t>(to, from, static_cast<int64_t>(bytes.size()));
    return Text::sanitizeUtf8(
        std::string_view(reinterpret_cast<const char*>(bytes.data()) + from, static_cast<size_t>(to - from)));
}

ByteView payloadOf(ByteView bytes, const Box& box, int64_t skip) {
    // A box no longer than `skip`, or one that reaches beyond the buffer, gives an empty view.
    const int64_t from = std::min<int64_t>(box.start + skip, box.end);
    if (from < 0 || box.end > static_cast<int64_t>(bytes.size()) || from >= box.end) return {};
    return bytes.subspan(static_cast<size_t>(from), static_cast<size_t>(box.end - from));
}

std::string hexBytes(ByteView bytes, size_t limit) {
    std::string out;
    for (size_t i = 0; i < bytes.size() && i < limit; ++i) out += fmt::format("{:02x}", bytes[i]);
    return out;
}

std::string describeValue(uint32_t typeIndicator, ByteView value) {
    if (typeIndicator == 1) {
        std::string text = utf8Text(value, 0, static_cast<int64_t>(value.size()));
        // A text of 60 characters stays whole; from 61 on, the first 60 are kept and an ellipsis
        // follows. Counting graphemes keeps an accent with its letter.
        if (Text::graphemeCount(text) >= 61) text = Text::graphemePrefix(text, 60) + "\u2026";
        return "\"" + text + "\"";
    }
    // At most 16 bytes are shown: type 21 holding 00 05 reads "type 21 0x0005".
    return fmt::format("type {} 0x{}{}", typeIndicator, hexBytes(value, 16), value.size() > 16 ? "\u2026" : "");
}

}  // namespace

const std::map<std::string, std::string>& tagNames() {
    static const std::map<std::string, std::string> names = [] {
        std::map<std::string, std::string> table;
        // emplace keeps the first label when two kinds share a code.
        for (const ItemKind& kind : itemKinds())
            if (!kind.isFreeform) table.emplace(kind.code, kind.label);
        return table;
    }();
    return names;
}

std::vector<TagItem> tagItems(ByteView moov, const Box& ilst) {
    std::vector<TagItem> items;
    for (const Box& b : children(moov, ilst.start, ilst.end)) {
        TagItem item;
        const ItemKind* kind = plainItemKind(b.type);
        item.label = kind ? std::string(kind->label) : "item '" + b.type + "'";
        if (b.type == "----") {
            std::string mean;
            std::string name;
            bool hasMean = false;
            bool hasName = false;
            for (const Box& c : children(moov, b.start, b.end)) {
                if (c.type == "mean" && !hasMean) {
                    // The payload opens with four bytes of version and flags, which are no text.
                    // The flags make the first "mean" and the first "name" win over repeats.
                    mean = utf8Text(moov, c.start + 4, c.end);
                    hasMean = true;
                } else if (c.type == "name" && !hasName) {
                    name = utf8Text(moov, c.start + 4, c.end);
                    hasName = true;
                }
            }
            // A part that is absent stays empty but keeps its colon, as in
            // "----:com.apple.iTunes:".
            item.key = "----:" + mean + ":" + name;
            item.label = "custom item '" + name + "'";
            if (mean != "com.apple.iTunes") item.label += " (" + mean + ")";
        } else {
            item.key = b.type;
        }
        // Copies from boxStart, not start, so that the header is included; describe() counts on it
        // when it skips 8 bytes.
        const int64_t from = std::clamp<int64_t>(b.boxStart, 0, static_cast<int64_t>(moov.size()));
        const int64_t to = std::clamp<int64_t>(b.end, from, static_cast<int64_t>(moov.size()));
        item.raw.assign(moov.begin() + from, moov.begin() + to);
        items.push_back(std::move(item));
    }
    return items;
}

std::string describe(ByteView raw, bool isCover) {
    std::vector<std::string> parts;
    for (const Box& d : children(raw, 8, static_cast<int64_t>(raw.size()))) {
        if (d.type != "data") continue;
        // A data payload opens with a version byte, a 24-bit big-endian type and four locale
        // bytes, hence the 8 skipped for the value. The bytes 00 00 00 01 give type 1, shown as
        // text.
        const uint32_t typeIndicator = (uint32_t{u8(raw, d.start + 1)} << 16) | (uint32_t{u8(raw, d.start + 2)} << 8) |
                                       u8(raw, d.start + 3);
        const ByteView value = payloadOf(raw, d, 8);
        parts.push_back(isCover ? imageInfo(value) : describeValue(typeIndicator, value));
    }
    if (isCover) {
        // A cover without a data box reads "0 images []".
        return fmt::format("{} image{} [{}]", parts.size(), parts.size() == 1 ? "" : "s", fmt::join(parts, ", "));
    }
    return fmt::format("{}", fmt::join(parts, " + "));
}

std::string imageInfo(ByteView bytes) {
    const size_t n = bytes.size();
    std::string kind = "unknown";
    std::string size;
    if (n >= 25 && bytes[0] == 0x89 && bytes[1] == 'P') {
        kind = "PNG";
        // IHDR comes first in a PNG, which puts the width at byte 16 and the height at 20.
        size = fmt::format("{}x{}", u32(bytes, 16), u32(bytes, 20));
    } else if (n >= 5 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
        kind = "JPEG";
        if (n >= 12) {
            size_t p = 2;
            // The bound keeps the reads up to p + 8 inside the buffer. If no frame header turns
            // up, the size stays empty.
            while (p + 9 < n) {
                if (bytes[p] == 0xFF) {
                    const uint8_t m = bytes[p + 1];
                    // C0 to CF start a frame, except C4, C8 and CC. The frame stores its height at
                    // p + 5, before the width at p + 7, so the two are read in reverse.
                    if ((m & 0xF0) == 0xC0 && m != 0xC4 && m != 0xC8 && m != 0xCC) {
                        size = fmt::format("{}x{}", u16(bytes, static_cast<int64_t>(p + 7)),
                                           u16(bytes, static_cast<int64_t>(p + 5)));
                        break;
                    }
                    const int64_t lengthAt = static_cast<int64_t>(p + 2);
                    // The stored length counts its own two bytes but not the marker: a segment at
                    // 2 with length 16 leads to 2 + 2 + 16 = 20.
                    p += 2 + (lengthAt + 2 <= static_cast<int64_t>(n) ? u16(bytes, lengthAt) : 0);
                } else {
                    ++p;
                }
            }
        }
    }
    return fmt::format("{} {} {} bytes sha256={}", kind, size, n, sha256Hex(bytes).substr(0, 16));
}

std::vector<std::string> compareTags(const std::vector<TagItem>& before, const std::vector<TagItem>& after) {
    // Items are struck off this copy as they are paired, so duplicates count: two equal items
    // before and one after report the second as missing. A mere change of order reports nothing.
    std::vector<TagItem> rest = after;
    std::vector<std::string> sentences;
    auto describeItem = [](const TagItem& item) {
        const ItemKind* kind = plainItemKind(item.key);
        return describe(item.raw, kind && kind->value == ItemKind::Value::image);
    };
    for (const TagItem& a : before) {
        // Tried before the search by key alone, so that `a` is not paired with a changed item
        // while an identical one is still there.
        auto same = std::find_if(rest.begin(), rest.end(), [&](const TagItem& r) { return r.key == a.key && r.raw == a.raw; });
        if (same != rest.end()) {
            rest.erase(same);
            continue;
        }
        auto sameKey = std::find_if(rest.begin(), rest.end(), [&](const TagItem& r) { return r.key == a.key; });
        if (sameKey != rest.end()) {
            sentences.push_back(a.label + " differs: " + describeItem(a) + " vs " + describeItem(*sameKey));
            rest.erase(sameKey);
        } else {
            sentences.push_back(a.label + " missing in rebuilt file (original: " + describeItem(a) + ")");
        }
    }
    for (const TagItem& r : rest) sentences.push_back(r.label + " added in rebuilt file: " + describeItem(r));
    return sentences;
}

}  // namespace corvel
