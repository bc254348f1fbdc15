/*
 * Compares two item lists key by key and words each difference for the user. Both lists are
 * indexed by key, the keys of both are merged and sorted, and each key whose item was added,
 * removed or altered goes through its written kind, which supplies the label and decides how much
 * of the value is shown. Values are shown as text where the item has any, else as a number read
 * from its data box.
 */
#include "tagging/change_summary.h"

#include <algorithm>
#include <map>

#include "foundation/byte_format.h"
#include "foundation/details_text.h"
#include "foundation/item_kinds.h"
#include "foundation/text.h"
#include "tagging/tag_builder.h"

namespace corvel::ChangeSummary {

using IlstEditor::Atom;

namespace {

constexpr std::string_view kArrow = " \u2192 ";

std::string keyOf(const Atom& atom) { return TagBuilder::freeformName(atom).value_or(atom.name); }

// The first item of each key.
std::map<std::string, const Atom*> byKey(const std::vector<Atom>& atoms) {
    // The map points into the caller's vector, so it must not outlive or see changes to it.
    // emplace leaves an existing key alone, which is what keeps the first of several items with
    // one key.
    std::map<std::string, const Atom*> index;
    for (const Atom& atom : atoms) index.emplace(keyOf(atom), &atom);
    return index;
}

const Atom* lookup(const std::map<std::string, const Atom*>& index, const std::string& key) {
    auto found = index.find(key);
    return found == index.end() ? nullptr : found->second;
}

// The bytes of the item's first "data" box after its type indicator and locale; none without one.
std::optional<ByteView> dataValue(const Atom& atom) {
    // The search for child boxes starts at 8, past the item's own size and type fields.
    const Bytes& bytes = atom.bytes;
    for (const Box& b : children(bytes, 8, static_cast<int64_t>(bytes.size()))) {
        if (b.type != "data") continue;
        if (b.payloadSize() < 8) return std::nullopt;
        return ByteView(bytes).subspan(static_cast<size_t>(b.start + 8), static_cast<size_t>(b.end - b.start - 8));
    }
    return std::nullopt;
}

uint64_t bigEndian(ByteView bytes) {
    uint64_t value = 0;
    // Each byte pushes the earlier ones up by eight bits: 01 02 gives 258. Beyond eight bytes the
    // first ones would be lost, so callers limit the length.
    for (const uint8_t byte : bytes) value = (value << 8) | byte;
    return value;
}

// What a number item holds, as the user knows it: "2", "3 of 10", "TV show"; empty for a value
// that is no number of these.
std::string numberText(const Atom& atom, const ItemKind& kind) {
    const auto value = dataValue(atom);
    if (!value) return {};
    if (kind.value == ItemKind::Value::numberPair) {
        // Two reserved bytes, the number and the total in 16 bits each.
        if (value->size() < 6) return {};
        const uint64_t number = bigEndian(value->subspan(2, 2));
        const uint64_t total = bigEndian(value->subspan(4, 2));
        // A total of zero means none was given: 00 00 00 03 00 0A reads "3 of 10", and 00 00 00 03
        // 00 00 just "3".
        return total == 0 ? std::to_string(number) : std::to_string(number) + " of " + std::to_string(total);
    }
    if (value->empty() || value->size() > 8) return {};
    const uint64_t number = bigEndian(*value);
    if (kind.code == "stik") {
        if (number == 9) return "Movie";
        if (number == 10) return "TV show";
    }
    return std::to_string(number);
}

std::string valueText(const Atom* atom, const ItemKind& kind) {
    if (!atom) return "none";
    std::string text = IlstEditor::textValue(*atom).value_or("");
    // A rating returns before the steps below, so it is neither shortened nor replaced by "(set)",
    // even when empty.
    if (kind.value == ItemKind::Value::rating) return text;
    if (text.empty() && (kind.value == ItemKind::Value::integer || kind.value == ItemKind::Value::numberPair))
        text = numberText(*atom, kind);
    // The item exists but neither reading gave words for it; "none" is kept for an item that is
    // absent.
    if (text.empty()) return "(set)";
    // Counted in graphemes so that no visible character is split: 60 are shown whole, while 61
    // become the first 57 and an ellipsis.
    if (Text::graphemeCount(text) >= 61) return Text::graphemePrefix(text, 57) + "\u2026";
    return text;
}

// The size is that of the whole item with its box headers, slightly more than the picture alone.
std::string sizeText(const Atom* atom) { return atom ? formatBytes(atom->bytes.size()) : "none"; }

}  // namespace

std::vector<std::string> describe(const std::vector<Atom>& before, const std::vector<Atom>& after) {
    const auto oldIndex = byKey(before);
    const auto newIndex = byKey(after);

    std::vector<std::string> newKeys;
    for (const Atom& atom : after) newKeys.push_back(keyOf(atom));
    std::vector<std::string> keys = DetailsLoader::unique(newKeys);
    for (const Atom& atom : before) {
        std::string key = keyOf(atom);
        // Keys found only in the old list are added too, so removals get a line; the search of
        // keys stops a key repeated in that list from being added twice.
        if (!newIndex.contains(key) && std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    }
    // UTF-8 byte order is code-point order.
    std::sort(keys.begin(), keys.end());

    std::vector<std::string> lines;
    for (const std::string& key : keys) {
        const Atom* o = lookup(oldIndex, key);
        const Atom* n = lookup(newIndex, key);
        // Only the first item of each key is compared; a change in a later duplicate gives no
        // line.
        if (o && n && *o == *n) continue;
        const ItemKind* kind = writtenItemKind(key);
        if (!kind) continue;
        const std::string label(kind->changeLabel);
        switch (kind->value) {
            case ItemKind::Value::image:
                lines.push_back(label + ": " + sizeText(o) + std::string(kArrow) + sizeText(n));
                break;
            // Property lists and long texts get the same words whether the item was added, removed
            // or edited.
            case ItemKind::Value::propertyList:
                lines.push_back(label + " updated");
                break;
            case ItemKind::Value::longText:
                lines.push_back(label + " changed");
                break;
            default:
                lines.push_back(label + ": " + valueText(o, *kind) + std::string(kArrow) + valueText(n, *kind));
        }
    }
    return lines;
}

}  // namespace corvel::ChangeSummary

