/*
 * Cuts descriptions to length, picks the user's language from the environment, and trims lists of
 * names and catalogue text. Lengths in shorten are counted in graphemes while cuts are made at
 * byte offsets, so lastSentenceEnd hands back both. The functions keep no state between calls.
 */
#include "foundation/details_text.h"

#include <cctype>
#include <optional>

#include "foundation/process_env.h"
#include "foundation/text.h"

namespace corvel::DetailsLoader {

namespace {

// The byte offset of the last sentence mark in `head` that stands as a character of its own (a
// mark carrying a combining accent is another character), and the characters before it.
struct Mark {
    size_t charactersBefore;
    size_t end;
};

// Searches backwards, so the first mark accepted is the last in the text. The two prefix checks
// make sure a character starts at the mark and ends one byte later. In "Hi. Yes" the mark has 2
// characters before it and ends at byte 3.
std::optional<Mark> lastSentenceEnd(const std::string& head) {
    for (size_t pos = head.size(); pos-- > 0;) {
        const char c = head[pos];
        if (c != '.' && c != '!' && c != '?') continue;
        const size_t before = Text::graphemeCount(std::string_view(head).substr(0, pos));
        if (Text::graphemePrefix(head, before).size() != pos) continue;
        if (Text::graphemePrefix(head, before + 1).size() != pos + 1) continue;
        return Mark{before, pos + 1};
    }
    return std::nullopt;
}

std::optional<std::string> language(std::string value) {
    // "C.UTF-8" and its like name no language, so the caller goes on to its next variable;
    // "pt_BR.UTF-8" gives "pt".
    if (value.empty() || value == "C" || value == "POSIX" || value.starts_with("C.")) return std::nullopt;
    std::string code = value.substr(0, 2);
    for (char& c : code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return code;
}

}  // namespace

std::string shorten(std::string_view text, size_t limit) {
    if (Text::graphemeCount(text) <= limit) return std::string(text);
    // One character is left for the ellipsis; a limit of 0 would wrap round here. With a limit of
    // 10 the head has 9 characters, and a sentence end counts only with at least 6 before it.
    std::string head = Text::graphemePrefix(text, limit - 1);
    if (auto mark = lastSentenceEnd(head); mark && mark->charactersBefore > limit / 2) return head.substr(0, mark->end);
    return head + "\u2026";
}

std::string userLanguage() {
    std::optional<std::string> first;
    // Only the first entry is tried: "de:fr" gives "de", while "C:fr" falls through to LC_ALL.
    if (auto list = ProcessEnv::get("LANGUAGE")) first = list->substr(0, list->find(':'));
    if (first)
        if (auto code = language(*first)) return *code;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (auto value = ProcessEnv::get(name))
            if (auto code = language(*value)) return *code;
    return "en";
}

std::vector<std::string> unique(const std::vector<std::string>& texts) {
    std::unordered_set<std::string> seen;
    std::vector<std::string> result;
    // The set holds the normalized forms, but the result keeps each text as it was first spelled.
    for (const auto& text : texts)
        if (seen.insert(Text::nfc(text)).second) result.push_back(text);
    return result;
}

std::vector<std::string> firstNames(std::vector<std::string> names) {
    if (names.size() > namesKept) names.resize(namesKept);
    return names;
}

}  // namespace corvel::DetailsLoader

namespace corvel::CatalogueText {

std::string line(std::string_view text) { return Text::plainText(text, lineLimit, Text::LineBreaks::toSpaces); }

std::string description(std::string_view text) {
    return Text::plainText(text, descriptionLimit, Text::LineBreaks::kept);
}

}  // namespace corvel::CatalogueText
