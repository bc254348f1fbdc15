// Proof that an in-place edit, applied to a candidate copy, changed nothing but the metadata list
// inside the region the plan rewrites.
#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "foundation/copy_compare.h"
#include "foundation/fd.h"
#include "foundation/file_ops.h"
#include "foundation/metadata_list.h"
#include "foundation/mp4_box.h"
#include "foundation/run_control.h"
#include "tagging/ilst_editor.h"
#include "tagging/tag_writer.h"

namespace corvel {
namespace {

ByteView view(const Bytes& bytes) { return ByteView(bytes.data(), bytes.size()); }

// Copies the box with its header, since boxStart lies before the payload. Comparing two such
// copies therefore covers size and type as well as content.
Bytes wholeBox(const Bytes& bytes, const Box& box) {
    return Bytes(bytes.begin() + box.boxStart, bytes.begin() + box.end);
}

// Borrows the same span that wholeBox copies. The view points into `bytes`, so that buffer must
// outlive it and stay unchanged; requireTwins keeps such views in a set for its whole run.
std::string_view bytesOf(const Bytes& bytes, const Box& box) {
    return {reinterpret_cast<const char*>(bytes.data()) + box.boxStart, static_cast<size_t>(box.size())};
}

// Each child of `original` within [from, to) other than `except` must have a twin of the same
// type and bytes among the candidate's children within [cFrom, cTo).
void requireTwins(const Bytes& o, int64_t from, int64_t to, const Bytes& c, int64_t cFrom, int64_t cTo,
                  std::string_view except, const std::string& label, std::vector<std::string>& lines) {
    // A box's bytes hold its type, so equal bytes are a twin; a set keeps the check linear in the
    // number of boxes, however many a file puts side by side.
    std::unordered_set<std::string_view> theirs;
    // Only content is matched, not position, so a child that moved among its siblings still finds
    // its twin.
    for (const auto& other : children(view(c), cFrom, cTo)) theirs.insert(bytesOf(c, other));
    for (const auto& child : children(view(o), from, to)) {
        if (child.type == except) continue;
        if (!theirs.contains(bytesOf(o, child))) lines.push_back(label + child.type + " differs");
    }
}

// The candidate's metadata list as items, when it has one.
std::optional<std::vector<IlstEditor::Atom>> candidateItems(const Bytes& moov) {
    // `moov` begins with its own box header, so the search starts at 8, past the size and type
    // fields.
    const auto list = userDataList(view(moov), 8, static_cast<int64_t>(moov.size()));
    if (!list || !list->ilst) return std::nullopt;
    return IlstEditor::parse(wholeBox(moov, *list->ilst));
}

}  // namespace

bool TagWriter::sameRange(const std::filesystem::path& a, const std::filesystem::path& b, uint64_t from, uint64_t count,
                          RunControl& control) {
    return FileOps::rangesEqual(a, b, from, count, control);
}

Bytes TagWriter::readRange(const std::filesystem::path& file, uint64_t offset, uint64_t count) {
    const Fd fd = openForReading(file);
    const uint64_t size = FileOps::size(file);
    // Never allocate more than the file can give.
    const uint64_t available = offset < size ? size - offset : 0;
    // The count is cut to what lies behind the offset: with 100 bytes in the file, offset 90 and
    // count 50 request 10 bytes, and offset 120 requests none. A caller that needs the full count
    // must check the size of the result.
    return readBytesAt(fd.get(), offset, std::min(count, available));
}

// Returns one line per difference found, and an empty list means the candidate passed. A wrong
// size or a different box structure ends the check early, because later steps build on both; other
// differences are collected together.
std::vector<std::string> TagWriter::verifyRegionEdit(const std::filesystem::path& original,
                                                     const std::filesystem::path& candidate,
                                                     const IlstEditor::Plan& plan,
                                                     const std::vector<IlstEditor::Atom>& target, RunControl& control) {
    std::vector<std::string> lines;
    const uint64_t candidateSize = FileOps::size(candidate);
    if (candidateSize != plan.newTotal)
        return {"new size " + std::to_string(candidateSize) + " is not the expected " + std::to_string(plan.newTotal)};

    const auto& layout = plan.layout;
    // With the index in front, the media data must keep its exact position. For gapStart 32,
    // mdatPos 5000 and total 90000, bytes 0 to 31 and 5000 to 89999 must match, while those
    // between may change. In the other layout everything before the index box must match.
    if (layout.kind == IlstEditor::Layout::Kind::front) {
        if (!sameRange(original, candidate, 0, layout.gapStart, control)) lines.push_back("the file header differs");
        if (!sameRange(original, candidate, layout.mdatPos, layout.total - layout.mdatPos, control))
            lines.push_back("media data differs");
    } else if (!sameRange(original, candidate, 0, layout.moovPos, control)) {
        lines.push_back("bytes before the index box differ");
    }

    // Each file's layout is read afresh, so the candidate's index is found from its own bytes and
    // not from what the plan predicted.
    const Bytes o = IlstEditor::readMoov(original, IlstEditor::layout(original));
    const Bytes c = IlstEditor::readMoov(candidate, IlstEditor::layout(candidate));
    const auto oKids = children(view(o), 8, static_cast<int64_t>(o.size()));
    const auto cKids = children(view(c), 8, static_cast<int64_t>(c.size()));
    auto hasUdta = [](const std::vector<Box>& boxes) {
        return std::any_of(boxes.begin(), boxes.end(), [](const Box& b) { return b.type == "udta"; });
    };
    // A file without a user-data box gains one at the end of its index box.
    bool sameShape = cKids.size() == oKids.size() ||
                     (cKids.size() == oKids.size() + 1 && cKids.back().type == "udta" && !hasUdta(oKids));
    // Returning here also protects the loop below, which uses the original's indexes on the
    // candidate's boxes and needs at least as many of them.
    if (!sameShape) {
        lines.push_back("the index boxes differ in structure");
        return lines;
    }
    // Boxes are compared by position. A user-data box added at the end lies past the original's
    // count and is not visited.
    for (size_t i = 0; i < oKids.size(); ++i) {
        if (oKids[i].type != cKids[i].type) {
            lines.push_back("index box order differs");
        } else if (oKids[i].type != "udta" && wholeBox(o, oKids[i]) != wholeBox(c, cKids[i])) {
            lines.push_back("index box " + oKids[i].type + " differs");
        }
    }

    auto oUdta = find(view(o), 8, static_cast<int64_t>(o.size()), {"udta"});
    auto cUdta = find(view(c), 8, static_cast<int64_t>(c.size()), {"udta"});
    if (oUdta && cUdta) {
        // "meta" is left out because it encloses the tag list and so may change; its header and
        // other children are compared separately below.
        requireTwins(o, oUdta->start, oUdta->end, c, cUdta->start, cUdta->end, "meta", "udta item ", lines);
        const auto oList = userDataList(view(o), 8, static_cast<int64_t>(o.size()));
        const auto cList = userDataList(view(c), 8, static_cast<int64_t>(c.size()));
        if (oList && cList) {
            const Box& oMeta = oList->meta;
            const Box& cMeta = cList->meta;
            if (u32(view(o), oMeta.start) != u32(view(c), cMeta.start) || oMeta.payloadSize() < 4 ||
                cMeta.payloadSize() < 4)
                lines.push_back("meta header differs");
            // The children of "meta" start after its four bytes of version and flags. "ilst" is
            // exempt here because its items are compared with the target below.
            requireTwins(o, oMeta.start + 4, oMeta.end, c, cMeta.start + 4, cMeta.end, "ilst", "meta item ", lines);
        }
    }

    auto items = candidateItems(c);
    if (!items) {
        // This comparison covers order and count too: the same items in another sequence, or one
        // item twice, do not match the target.
        lines.push_back("no tag block in the result");
    } else if (*items != target) {
        lines.push_back("the tag block isn't exactly the intended one");
    }
    const auto& personal = IlstEditor::personal();
    bool targetHasAccount =
        std::any_of(target.begin(), target.end(), [&](const auto& a) { return personal.count(a.name); });
    // Skipped when the target itself carries such a tag. If the items equal the target this cannot
    // fire, so it only adds a more specific line to a mismatch already reported.
    if (!targetHasAccount && items &&
        std::any_of(items->begin(), items->end(), [&](const auto& a) { return personal.count(a.name); }))
        lines.push_back("an account tag is present");
    return lines;
}

}  // namespace corvel
