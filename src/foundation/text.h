// Unicode text over ICU: UTF-8 in and out. Regular expressions (ICU syntax, with replacement
// templates "$1"), grapheme counts, case mapping and folding, canonical equivalence and the
// numeric, case-ignoring collation used for sorting titles.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvel {

// One match of a Regex. Offsets are UTF-8 byte offsets into the searched text.
struct RegexMatch {
    struct Group {
        size_t begin = 0;
        size_t end = 0;
        bool matched = false;
    };
    std::vector<Group> groups;  // groups[0] is the whole match
    std::string_view source;

    bool has(size_t index) const { return index < groups.size() && groups[index].matched; }
    // The group's text, or none when the group took no part in the match.
    std::optional<std::string> group(size_t index) const;
    size_t begin() const { return groups[0].begin; }
    size_t end() const { return groups[0].end; }
};

struct RegexOptions {
    bool caseInsensitive = false;
    bool multiline = false;
    bool dotAll = false;
};

// A compiled ICU regular expression. Compiled patterns are kept in a process-wide, thread-safe
// table keyed by expression text and flags; every search makes its own matcher, so one Regex may
// be used from several threads at once.
class Regex {
public:
    // Outside the class because g++ cannot use a nested type's member initialisers in a default argument.
    using Options = RegexOptions;

    // Throws MFError when the expression does not compile.
    explicit Regex(std::string_view pattern, Options options = {});
    Regex(std::string_view pattern, bool caseInsensitive) : Regex(pattern, Options{caseInsensitive}) {}

    bool search(std::string_view text) const;
    std::optional<RegexMatch> firstMatch(std::string_view text) const;
    std::vector<RegexMatch> allMatches(std::string_view text) const;
    // Replaces every match; `replacement` is an ICU template ("$1", "\\$" for a dollar sign).
    std::string replaceAll(std::string_view text, std::string_view replacement) const;
    // Escapes every character that has a meaning in a pattern.
    static std::string escape(std::string_view literal);

    const std::string& pattern() const { return pattern_; }

private:
    struct Compiled;
    std::string pattern_;
    std::shared_ptr<const Compiled> compiled_;
};

namespace Text {

bool isValidUtf8(std::string_view text);
// Invalid sequences become U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);

// What plainText makes of line breaks.
enum class LineBreaks { toSpaces, kept };

// Text from outside the program made fit to show, print and write. Invalid sequences become
// U+FFFD; a line break (CR LF, a lone CR or LF, VT, FF, NEL, the line and paragraph separators
// U+2028 and U+2029) becomes "\n" when breaks are kept and a space otherwise; a tab becomes a
// space; every other C0 or C1 control character and DEL goes, and so do the explicit direction
// embeddings, overrides and isolates, so that the text reads in the order it was written and
// cannot turn around what is shown after it.
// At most `limit` code points are kept: the cut falls between two characters, never inside one.
std::string plainText(std::string_view text, size_t limit, LineBreaks breaks);

// Outside text as a terminal or a report shows it: every control character (C0, DEL, C1) but the
// tab, the line and paragraph separators, every explicit direction embedding, override and
// isolate, and every byte that is not UTF-8 is written as an escape, "\x1b" for a byte or a C0
// control and DEL, "\u202e" for any other character, so that nothing reaches a terminal that it
// would act on and every character stands where it was written.
std::string escapedControls(std::string_view text);
// The same for a field of one line: a tab or a line break (as plainText counts them) becomes a
// space first.
std::string oneLineEscaped(std::string_view text);

std::string lower(std::string_view text);
std::string upper(std::string_view text);
// The text with its first user-perceived character upper-cased as `upper` does it (a first byte
// that is not UTF-8 becomes U+FFFD) and the rest as it was.
std::string upperFirst(std::string_view text);
// The same, lower-cased as `lower` does it: a sentence that goes on after a name ("Name: the …").
std::string lowerFirst(std::string_view text);
// Full Unicode case folding, for case-ignoring comparisons.
std::string fold(std::string_view text);

// Trims white space of any kind, line ends included.
std::string trim(std::string_view text);
// Trims horizontal space only (spaces, tabs, other Unicode spaces), not line ends.
std::string trimSpaces(std::string_view text);

// User-perceived characters.
size_t graphemeCount(std::string_view text);
// The first `count` user-perceived characters.
std::string graphemePrefix(std::string_view text, size_t count);

// Unicode normalisation form C.
std::string nfc(std::string_view text);
// Canonical equivalence: "é" (precomposed) equals "e" + combining acute.
bool canonicallyEqual(std::string_view a, std::string_view b);

// Localized standard comparison: numbers compared by value ("Film 9" before "Film 10"), letter case
// ignored. Negative, zero or positive.
int compareNumeric(std::string_view a, std::string_view b);

// Decimal number text that never depends on the locale ("%.2f" → "0.50").
std::string fixed(double value, int decimals);

}  // namespace Text
}  // namespace corvel
