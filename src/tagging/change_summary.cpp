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
    std::map<std::string, const Atom*> index;
    for (const Atom& atom : atoms) index.emplace(keyOf(atom), &atom);
    return index;
}

const Atom* lookup(const std::map<std::string, const Atom*>& index, const std::string& key) {
    auto found = index.find(key);
    return found == index.end() ? nullptr : found->second;
}

std::string valueText(const Atom* atom, const ItemKind& kind) {
    if (!atom) return "none";
    const std::string text = IlstEditor::textValue(*atom).value_or("");
    if (kind.value == ItemKind::Value::rating) return text;
    if (text.empty()) return "(set)";
    if (Text::graphemeCount(text) >= 61) return Text::graphemePrefix(text, 57) + "\u2026";
    return text;
}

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
        if (!newIndex.contains(key) && std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    }
    // UTF-8 byte order is code-point order.
    std::sort(keys.begin(), keys.end());

    std::vector<std::string> lines;
    for (const std::string& key : keys) {
        const Atom* o = lookup(oldIndex, key);
        const Atom* n = lookup(newIndex, key);
        if (o && n && *o == *n) continue;
        const ItemKind* kind = writtenItemKind(key);
        if (!kind) continue;
        const std::string label(kind->changeLabel);
        switch (kind->value) {
            case ItemKind::Value::image:
                lines.push_back(label + ": " + sizeText(o) + std::string(kArrow) + sizeText(n));
                break;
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

