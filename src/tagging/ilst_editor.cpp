#include "tagging/ilst_editor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include <fmt/format.h>

#include "foundation/file_ops.h"
#include "foundation/run_control.h"
#include "foundation/text.h"
#include "tagging/file_reader.h"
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

Bytes freeBox(uint64_t size) {
    Bytes bytes = be32(size);
    const char type[] = {'f', 'r', 'e', 'e'};
    bytes.insert(bytes.end(), type, type + 4);
    bytes.resize(size, 0);
    return bytes;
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

// Only the first box of each type counts; positions are in the whole index box, header included.
Containers containers(const Bytes& moov) {
    Containers found;
    for (const Box& b : children(moov, 8, static_cast<int64_t>(moov.size())))
        if (b.type == "udta") {
            found.udta = b;
            break;
        }
    if (!found.udta) return found;
    for (const Box& b : children(moov, found.udta->start, found.udta->end))
        if (b.type == "meta") {
            found.meta = b;
            break;
        }
    if (!found.meta) return found;
    for (const Box& b : children(moov, found.meta->start + 4, found.meta->end))
        if (b.type == "ilst") {
            found.ilst = b;
            break;
        }
    return found;
}

bool isPadding(const TagRestore::Top& top) { return top.type == "free" || top.type == "skip"; }

Bytes readExactly(const FileReader& reader, uint64_t offset, uint64_t count, const char* failure) {
    Bytes bytes = reader.readAt(offset, count);
    if (bytes.size() != count) throw MFError(failure);
    return bytes;
}

// An index box followed by a padding box so large that the region could no more be read back as one
// index box is refused before anything is read into memory.
void checkRegionSize(uint64_t regionLength, uint64_t moovSize) {
    if (regionLength > kMaxIndexBox)
        throw MFError(fmt::format("the padding beside the index box is too large to rewrite in place ({} bytes)",
                                  regionLength - moovSize));
}

// Writes all of `bytes` at `offset`, going on after a signal or a short count. Any failure, or a
// write that writes nothing, is the one error the caller knows.
void writeRegion(int fd, const Bytes& bytes, uint64_t offset) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw MFError("short write of the tag region");
        done += static_cast<size_t>(n);
    }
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
    const FileReader reader(file);
    return readExactly(reader, layout.moovPos, layout.moovSize, "could not read the index box");
}

Bytes replaceIlst(const Bytes& moov, const Bytes& newIlst) {
    const Containers found = containers(moov);
    Bytes result = moov;
    if (!found.udta) {
        const Bytes udta = box("udta", metaBox(newIlst));
        append(result, udta);
        grow(result, 0, static_cast<int64_t>(udta.size()));
        return result;
    }
    int64_t growth = 0;
    if (!found.meta) {
        const Bytes meta = metaBox(newIlst);
        result.insert(result.begin() + found.udta->end, meta.begin(), meta.end());
        growth = static_cast<int64_t>(meta.size());
    } else if (!found.ilst) {
        result.insert(result.begin() + found.meta->end, newIlst.begin(), newIlst.end());
        growth = static_cast<int64_t>(newIlst.size());
    } else {
        result.erase(result.begin() + found.ilst->boxStart, result.begin() + found.ilst->end);
        result.insert(result.begin() + found.ilst->boxStart, newIlst.begin(), newIlst.end());
        growth = static_cast<int64_t>(newIlst.size()) - found.ilst->size();
    }
    grow(result, found.udta->boxStart, growth);
    if (found.meta) grow(result, found.meta->boxStart, growth);
    grow(result, 0, growth);
    return result;
}

Plan plan(const std::filesystem::path& file, const Bytes& newIlst) {
    Plan result;
    result.layout = layout(file);
    const Layout& at = result.layout;
    const Bytes newMoov = replaceIlst(readMoov(file, at), newIlst);
    const auto newLength = static_cast<int64_t>(newMoov.size());
    result.newMoovSize = newMoov.size();
    const FileReader reader(file);

    if (at.kind == Layout::Kind::last) {
        const uint64_t regionLength = at.moovSize + at.trailingFree;
        checkRegionSize(regionLength, at.moovSize);
        result.oldRegion = readExactly(reader, at.moovPos, regionLength, "could not read the tag region");
        const int64_t spare = static_cast<int64_t>(regionLength) - newLength;
        result.offset = at.moovPos;
        result.region = newMoov;
        if (at.trailingFree == 0 || (spare != 0 && spare < 8)) {
            result.newTotal = at.moovPos + newMoov.size();
        } else {
            if (spare >= 8) append(result.region, freeBox(static_cast<uint64_t>(spare)));
            result.newTotal = at.total;
        }
        return result;
    }

    const uint64_t regionLength = at.mdatPos - at.gapStart;
    checkRegionSize(regionLength, at.moovSize);
    result.oldRegion = readExactly(reader, at.gapStart, regionLength, "could not read the tag region");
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
    result.region.assign(result.oldRegion.begin(), result.oldRegion.begin() + static_cast<int64_t>(leadLength));
    append(result.region, newMoov);
    if (spare >= 8) append(result.region, freeBox(static_cast<uint64_t>(spare)));
    result.newTotal = at.total;
    result.offset = at.gapStart;
    return result;
}

void apply(const Plan& plan, const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) FileOps::throwSystem("cannot open the file to write the tags", errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    writeRegion(fd, plan.region, plan.offset);
    if (plan.layout.kind == Layout::Kind::last && ::ftruncate(fd, static_cast<off_t>(plan.newTotal)) != 0)
        throw MFError("cannot set the final size");
    // fsync is Linux's full device flush; fdatasync is the lighter fall-back.
    if (::fsync(fd) != 0) ::fdatasync(fd);
}

}  // namespace corvel::IlstEditor
