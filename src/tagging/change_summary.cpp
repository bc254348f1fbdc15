#include "tagging/change_summary.h"

#include <algorithm>
#include <map>
#include <optional>

#include "foundation/byte_format.h"
#include "foundation/text.h"
#include "foundation/details_text.h"
#include "tagging/tag_builder.h"

namespace corvel::ChangeSummary {

using IlstEditor::Atom;

namespace {

constexpr std::string_view kArrow = " \u2192 ";

const std::map<std::string, std::string>& labels() {
    static const std::map<std::string, std::string> table{
        {"\u00A9nam", "title"},        {"\u00A9ART", "director"},       {"\u00A9wrt", "writer"},
        {"\u00A9gen", "genre"},        {"\u00A9day", "release date"},   {"desc", "description"},
        {"ldes", "long description"},  {"stik", "media kind"},          {"tvsh", "show"},
        {"tvsn", "season"},            {"tves", "episode"},             {"\u00A9alb", "album"},
        {"aART", "album artist"},      {"trkn", "track number"},        {"iTunEXTC", "content rating"},
        {"iTunMOVI", "cast and crew"}};
    return table;
}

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

std::string valueText(const Atom* atom, const std::string& key) {
    if (!atom) return "none";
    const std::string text = IlstEditor::textValue(*atom).value_or("");
    if (key == "iTunEXTC") return text;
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
        if (key == "covr") {
            lines.push_back("cover art: " + sizeText(o) + std::string(kArrow) + sizeText(n));
            continue;
        }
        auto label = labels().find(key);
        if (label == labels().end()) continue;
        if (key == "iTunMOVI") lines.emplace_back("cast and crew updated");
        else if (key == "desc" || key == "ldes") lines.push_back(label->second + " changed");
        else lines.push_back(label->second + ": " + valueText(o, key) + std::string(kArrow) + valueText(n, key));
    }
    return lines;
}

}  // namespace corvel::ChangeSummary

