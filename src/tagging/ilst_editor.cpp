#include "tagging/ilst_editor.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "foundation/fd.h"
#include "foundation/file_ops.h"
#include "foundation/metadata_list.h"
#include "foundation/run_control.h"
#include "foundation/text.h"
#include "tagging/top_level.h"

namespace corvel::IlstEditor {

namespace {

constexpr std::string_view kITunesMean = "com.apple.iTunes";
// The reader refuses larger index boxes, so no region this editor writes may exceed it either.
constexpr uint64_t kMaxIndexBox = 0x3FFFFFFF;

void append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

Bytes utf8(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A "data" box: type indicator (1 text, 21 integer, 13 JPEG, 14 PNG), locale 0, the value.
Bytes dataBox(uint32_t type, const Bytes& value) {
    Bytes payload = be32(type);
    append(payload, be32(0));
    append(payload, value);
    return box("data", payload);
}

Bytes fullBox(std::string_view type, const Bytes& body) {
    Bytes payload = be32(0);
    append(payload, body);
    return box(type, payload);
}

// Adds `growth` to the 32-bit size of the box at `at`. Sizes 0 and 1 stand for "to the end of the
// file" and a 64-bit size, neither of which can be grown here.
void grow(Bytes& bytes, int64_t at, int64_t growth) {
    if (at < 0 || at + 4 > static_cast<int64_t>(bytes.size()) || u32(bytes, at) < 8)
        throw MFError("a tag container uses a 64-bit size; not edited");
    const int64_t size = static_cast<int64_t>(u32(bytes, at)) + growth;
    if (size < 8 || size > static_cast<int64_t>(std::numeric_limits<uint32_t>::max()))
        throw MFError("the new details do not fit a 32-bit box size");
    const Bytes field = be32(static_cast<uint64_t>(size));
    std::copy(field.begin(), field.end(), bytes.begin() + at);
}

Bytes metaBox(const Bytes& ilst) {
    // "hdlr": version and flags, pre-defined, handler "mdir", reserved bytes beginning "appl", and
    // an empty name with its terminating zero.
    Bytes hdlr = be32(0);
    append(hdlr, be32(0));
    append(hdlr, utf8("mdirappl"));
    hdlr.resize(hdlr.size() + 9, 0);
    Bytes body = box("hdlr", hdlr);
    append(body, ilst);
    return fullBox("meta", body);
}

struct Containers {
    std::optional<Box> udta;
    std::optional<Box> meta;
    std::optional<Box> ilst;
};

// What a user is told of a file whose items lie directly in its index box: every reader shows those
// over the ones the editor writes, so an edit would seem not to take.
constexpr const char* kItemsOutsideUserData =
    "this file keeps its details directly in its index box, where Corvel doesn't change them, so it was left "
    "untouched";

// The list the editor writes, found as every reader finds it. Positions are in the whole index box,
// header included.
Containers containers(const Bytes& moov) {
    const auto end = static_cast<int64_t>(moov.size());
    if (itemsOutsideUserData(moov, 8, end) > 0) throw MFError(kItemsOutsideUserData);
    Containers found;
    found.udta = find(moov, 8, end, {"udta"});
    if (const auto list = userDataList(moov, 8, end)) {
        found.meta = list->meta;
        found.ilst = list->ilst;
    }
    return found;
}

bool isPadding(const TagRestore::Top& top) { return top.type == "free" || top.type == "skip"; }

Bytes readExactly(const Fd& fd, uint64_t offset, uint64_t count, const char* failure) {
    // A box that claims more bytes than the file holds is refused before any memory is taken for it.
    const uint64_t fileSize = lengthOf(fd.get());
    if (offset > fileSize || count > fileSize - offset) throw MFError(failure);
    Bytes bytes = readBytesAt(fd.get(), offset, count);
    if (bytes.size() != count) throw MFError(failure);
    return bytes;
}

// The most bytes a plan reads and writes as one region. The plan holds the region twice (before
// and after), so this bounds its memory too.
constexpr uint64_t kMaxRegion = 256ull << 20;
// A new "udta" box around the new list adds its header, the "meta" full box and its "hdlr" box.
constexpr uint64_t kNewContainers = 53;

// A region too large to rewrite is refused before anything is read into memory.
void checkRegionSize(uint64_t regionLength, uint64_t moovSize) {
    if (moovSize > kMaxRegion)
        throw MFError(fmt::format("the index box is too large to rewrite in place ({} bytes)", moovSize));
    if (regionLength > kMaxRegion)
        throw MFError(fmt::format("the padding beside the index box is too large to rewrite in place ({} bytes)",
                                  regionLength - moovSize));
}

// Appends a "free" box of `size` bytes (at least 8) without building it apart first.
void appendFree(Bytes& to, uint64_t size) {
    append(to, be32(size));
    const char type[] = {'f', 'r', 'e', 'e'};
    to.insert(to.end(), type, type + 4);
    to.resize(to.size() + static_cast<size_t>(size) - 8, 0);
}

// replaceIlst on the index box in `moov` itself.
void replaceIlstIn(Bytes& moov, const Bytes& newIlst) {
    const Containers found = containers(moov);
    if (!found.udta) {
        const Bytes udta = box("udta", metaBox(newIlst));
        append(moov, udta);
        grow(moov, 0, static_cast<int64_t>(udta.size()));
        return;
    }
    int64_t growth = 0;
    if (!found.meta) {
        const Bytes meta = metaBox(newIlst);
        moov.insert(moov.begin() + found.udta->end, meta.begin(), meta.end());
        growth = static_cast<int64_t>(meta.size());
    } else if (!found.ilst) {
        moov.insert(moov.begin() + found.meta->end, newIlst.begin(), newIlst.end());
        growth = static_cast<int64_t>(newIlst.size());
    } else {
        moov.erase(moov.begin() + found.ilst->boxStart, moov.begin() + found.ilst->end);
        moov.insert(moov.begin() + found.ilst->boxStart, newIlst.begin(), newIlst.end());
        growth = static_cast<int64_t>(newIlst.size()) - found.ilst->size();
    }
    grow(moov, found.udta->boxStart, growth);
    if (found.meta) grow(moov, found.meta->boxStart, growth);
    grow(moov, 0, growth);
}

}  // namespace

const std::set<std::string>& personal() {
    static const std::set<std::string> types{"apID", "ownr", "purd", "akID"};
    return types;
}

Bytes be32(uint64_t value) {
    return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value)};
}

Bytes box(std::string_view type, const Bytes& payload) {
    Bytes bytes = be32(payload.size() + 8);
    const std::string typeCode = typeBytes(type);
    bytes.insert(bytes.end(), typeCode.begin(), typeCode.end());
    append(bytes, payload);
    return bytes;
}

Bytes ilstBox(const std::vector<Atom>& atoms) {
    Bytes payload;
    for (const Atom& atom : atoms) append(payload, atom.bytes);
    return box("ilst", payload);
}

Atom text(std::string_view type, std::string_view value) {
    return {std::string(type), box(type, dataBox(1, utf8(value)))};
}

Atom integer(std::string_view type, int64_t value, int width) {
    Bytes number(static_cast<size_t>(width));
    for (int i = width - 1, shift = 0; i >= 0; --i, shift += 8)
        number[static_cast<size_t>(i)] = static_cast<uint8_t>(shift < 64 ? value >> shift : value >> 63);
    return {std::string(type), box(type, dataBox(21, number))};
}

Atom freeform(std::string_view name, std::string_view value) {
    Bytes payload = fullBox("mean", utf8(kITunesMean));
    append(payload, fullBox("name", utf8(name)));
    append(payload, dataBox(1, utf8(value)));
    return {"----", box("----", payload)};
}

Atom covers(const std::vector<CoverImage>& images) {
    Bytes payload;
    for (const CoverImage& image : images) append(payload, dataBox(image.isPNG ? 14 : 13, image.bytes));
    return {"covr", box("covr", payload)};
}

std::optional<std::string> textValue(const Atom& atom) {
    const Bytes& bytes = atom.bytes;
    for (const Box& b : children(bytes, 8, static_cast<int64_t>(bytes.size()))) {
        if (b.type != "data") continue;
        if (b.payloadSize() < 8) return std::nullopt;
        if ((u32(bytes, b.start) & 0xFFFFFF) != 1) return std::nullopt;
        const auto* first = reinterpret_cast<const char*>(bytes.data() + b.start + 8);
        return Text::sanitizeUtf8(std::string_view(first, static_cast<size_t>(b.end - b.start - 8)));
    }
    return std::nullopt;
}

std::vector<Atom> parse(const Bytes& ilst) {
    std::vector<Atom> atoms;
    for (const Box& b : children(ilst, 8, static_cast<int64_t>(ilst.size())))
        atoms.push_back({b.type, Bytes(ilst.begin() + b.boxStart, ilst.begin() + b.end)});
    return atoms;
}

std::vector<Atom> currentIlst(const std::filesystem::path& file) {
    const Layout found = layout(file);
    const Bytes moov = readMoov(file, found);
    const Containers boxes = containers(moov);
    if (!boxes.ilst) return {};
    return parse(Bytes(moov.begin() + boxes.ilst->boxStart, moov.begin() + boxes.ilst->end));
}

Layout layout(const std::filesystem::path& file) {
    const std::vector<TagRestore::Top> tops = TagRestore::topLevel(file);
    Layout result;
    if (!tops.empty()) result.total = tops.back().offset + tops.back().size;

    const TagRestore::Top* moov = nullptr;
    size_t moovIndex = 0;
    int moovCount = 0;
    for (size_t i = 0; i < tops.size(); ++i)
        if (tops[i].type == "moov") {
            moov = &tops[i];
            moovIndex = i;
            ++moovCount;
        }
    if (moovCount != 1) throw MFError("the file has no single index box (moov)");
    if (moov->header != 8) throw MFError("the index box uses a 64-bit size");
    result.moovPos = moov->offset;
    result.moovSize = moov->size;

    std::optional<size_t> firstMdat;
    bool mdatAfterMoov = false;
    bool mdatBeforeMoov = false;
    for (size_t i = 0; i < tops.size(); ++i) {
        if (tops[i].type != "mdat") continue;
        if (!firstMdat) firstMdat = i;
        (tops[i].offset < result.moovPos ? mdatBeforeMoov : mdatAfterMoov) = true;
    }
    if (!firstMdat) throw MFError("the file has no media data box");
    result.mdatPos = tops[*firstMdat].offset;

    bool onlyPaddingAfter = true;
    for (size_t i = moovIndex + 1; i < tops.size(); ++i)
        if (!isPadding(tops[i])) onlyPaddingAfter = false;
    if (!mdatAfterMoov && onlyPaddingAfter) {
        result.kind = Layout::Kind::last;
        result.trailingFree = result.total - (result.moovPos + result.moovSize);
        return result;
    }

    if (tops.front().type != "ftyp" || mdatBeforeMoov || moovIndex > *firstMdat)
        throw MFError("unusual box order; not edited in place");
    for (size_t i = 1; i < *firstMdat; ++i)
        if (i != moovIndex && !isPadding(tops[i]))
            throw MFError("unexpected boxes beside the index; not edited in place");
    result.kind = Layout::Kind::front;
    result.gapStart = tops.front().offset + tops.front().size;
    result.leadingFree = result.moovPos - result.gapStart;
    return result;
}

Bytes readMoov(const std::filesystem::path& file, const Layout& layout) {
    if (layout.moovSize > kMaxIndexBox) throw MFError("could not read the index box");
    const Fd fd = openForReading(file);
    return readExactly(fd, layout.moovPos, layout.moovSize, "could not read the index box");
}

Bytes replaceIlst(const Bytes& moov, const Bytes& newIlst) {
    Bytes result = moov;
    replaceIlstIn(result, newIlst);
    return result;
}

Plan plan(const std::filesystem::path& file, const Bytes& newIlst) {
    Plan result;
    result.layout = layout(file);
    const Layout& at = result.layout;
    const bool last = at.kind == Layout::Kind::last;
    const uint64_t regionStart = last ? at.moovPos : at.gapStart;
    const uint64_t regionLength = last ? at.moovSize + at.trailingFree : at.mdatPos - at.gapStart;
    checkRegionSize(regionLength, at.moovSize);

    // The region is read once; the index box in it is copied out and edited where it lies, in a
    // buffer with room for all the new region will be, so that the plan never holds more than the
    // old region and the new one.
    const Fd fd = openForReading(file);
    const uint64_t moovAt = at.moovPos - regionStart;
    const uint64_t fileSize = lengthOf(fd.get());
    if (at.moovPos > fileSize || at.moovSize > fileSize - at.moovPos) throw MFError("could not read the index box");
    result.oldRegion = readExactly(fd, regionStart, regionLength, "could not read the tag region");
    Bytes& region = result.region;
    region.reserve(std::max<uint64_t>(regionLength, at.moovSize + newIlst.size() + kNewContainers));
    const auto moovBegin = result.oldRegion.begin() + static_cast<int64_t>(moovAt);
    region.assign(moovBegin, moovBegin + static_cast<int64_t>(at.moovSize));
    replaceIlstIn(region, newIlst);
    const auto newLength = static_cast<int64_t>(region.size());
    result.newMoovSize = region.size();

    if (last) {
        const int64_t spare = static_cast<int64_t>(regionLength) - newLength;
        result.offset = at.moovPos;
        if (at.trailingFree == 0 || (spare != 0 && spare < 8)) {
            result.newTotal = at.moovPos + region.size();
        } else {
            if (spare >= 8) appendFree(region, static_cast<uint64_t>(spare));
            result.newTotal = at.total;
        }
        return result;
    }

    uint64_t leadLength = at.leadingFree;
    int64_t spare = static_cast<int64_t>(regionLength - leadLength) - newLength;
    if (spare < 0) {
        // The index box does not fit after the leading padding: it moves up to the end of "ftyp".
        leadLength = 0;
        spare = static_cast<int64_t>(regionLength) - newLength;
    }
    if (spare != 0 && spare < 8)
        throw NoRoom(fmt::format("the tag block grew by {} bytes and the padding beside it is {} bytes",
                                 newLength - static_cast<int64_t>(at.moovSize),
                                 static_cast<int64_t>(regionLength) - static_cast<int64_t>(at.moovSize)));
    region.insert(region.begin(), result.oldRegion.begin(),
                  result.oldRegion.begin() + static_cast<int64_t>(leadLength));
    if (spare >= 8) appendFree(region, static_cast<uint64_t>(spare));
    result.newTotal = at.total;
    result.offset = at.gapStart;
    return result;
}

std::optional<uint64_t> finalLength(const Plan& plan) {
    return plan.layout.kind == Layout::Kind::last ? std::optional<uint64_t>(plan.newTotal) : std::nullopt;
}

void apply(const Plan& plan, const std::filesystem::path& file, const FileOps::Flush& flush,
           const FileOps::Guard& guard) {
    FileOps::patch(file, {{plan.offset, plan.region, "short write of the tag region"}},
                   "cannot open the file to write the tags", finalLength(plan), flush, guard);
}

}  // namespace corvel::IlstEditor
