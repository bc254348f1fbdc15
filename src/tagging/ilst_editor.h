// Builds and reads iTunes-style metadata items, and rewrites a file's metadata list ("ilst" in
// "meta" in "udta" in "moov") in place without moving a byte of its media data. Writing is split
// into plan (read only, can refuse) and apply, so the write flow checks everything on a copy first.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/file_ops.h"
#include "foundation/mp4_box.h"

namespace corvel::IlstEditor {

// One metadata item. `name` is the item type read as ISO 8859-1 ("©nam", "covr", "----" for every
// freeform item); `bytes` is the whole item box.
struct Atom {
    std::string name;
    Bytes bytes;

    bool operator==(const Atom&) const = default;
};

// One picture of a cover item.
struct CoverImage {
    Bytes bytes;
    bool isPNG = false;  // else JPEG
};

struct Layout {
    // last: the index box follows the media data; front: it precedes it.
    enum class Kind { last, front };
    Kind kind = Kind::last;
    uint64_t moovPos = 0;
    uint64_t moovSize = 0;
    // End of the last top-level box.
    uint64_t total = 0;
    // last only: bytes from the end of the index box to `total`.
    uint64_t trailingFree = 0;
    // front only: end of the leading "ftyp" box.
    uint64_t gapStart = 0;
    // front only: bytes from `gapStart` to the index box.
    uint64_t leadingFree = 0;
    // First "mdat" in file order.
    uint64_t mdatPos = 0;

    bool operator==(const Layout&) const = default;
};

// One planned in-place edit, bound to the bytes of the file it was made from. An undo is the same
// plan with `region` and `oldRegion` swapped.
struct Plan {
    uint64_t offset = 0;
    Bytes region;
    Bytes oldRegion;
    // last: the size apply gives the file; front: `total`, which never changes.
    uint64_t newTotal = 0;
    Layout layout;
    uint64_t newMoovSize = 0;
};

// The new index box does not fit where it has to go.
class NoRoom : public std::exception {
public:
    explicit NoRoom(std::string description) : description_(std::move(description)) {}
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string description_;
};

// Account items: never written by a details job, never stored in a restore point.
const std::set<std::string>& personal();

// Builders. Box sizes are always the 32-bit form.
Bytes be32(uint64_t value);
// `type` is four characters, written as ISO 8859-1 ("©" becomes the byte 0xA9).
Bytes box(std::string_view type, const Bytes& payload);
Bytes ilstBox(const std::vector<Atom>& atoms);
Atom text(std::string_view type, std::string_view value);
// Big-endian two's complement in exactly `width` bytes.
Atom integer(std::string_view type, int64_t value, int width);
// Mean "com.apple.iTunes".
Atom freeform(std::string_view name, std::string_view value);
Atom covers(const std::vector<CoverImage>& images);

// Readers.
// The text of the item's first "data" box when it is typed UTF-8 text.
std::optional<std::string> textValue(const Atom& atom);
std::vector<Atom> parse(const Bytes& ilstBox);
// The file's present items; empty when it has no "udta", "meta" or "ilst". Throws as layout(), and
// MFError for a file with items in a list directly in its index box (see metadata_list.h): those
// would show over anything written here, so such a file is not edited.
std::vector<Atom> currentIlst(const std::filesystem::path& file);

// Planning and writing.
Layout layout(const std::filesystem::path& file);
// The whole index box.
Bytes readMoov(const std::filesystem::path& file, const Layout& layout);
// The index box with `newIlst` in place of its list, containers created or grown as needed. Refuses as
// currentIlst does.
Bytes replaceIlst(const Bytes& moov, const Bytes& newIlst);
// Throws NoRoom when a front index box can't be placed without moving media data, and MFError for a
// region over 256 MiB. Holds the old and the new region, never a third copy.
Plan plan(const std::filesystem::path& file, const Bytes& newIlst);
// The length a file has once `plan` is applied, when applying it sets one: a `last` index box's.
std::optional<uint64_t> finalLength(const Plan& plan);
// Writes the region, sets a `last` file's size and flushes to the device through `flush`
// (FileOps::patch, asking `guard` first); a failed flush is a failed write.
void apply(const Plan& plan, const std::filesystem::path& file, const FileOps::Flush& flush = {},
           const FileOps::Guard& guard = {});

}  // namespace corvel::IlstEditor
