#include "foundation/text.h"

#include <fmt/format.h>
#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "foundation/run_control.h"

namespace corvel {

namespace {

icu::UnicodeString fromUtf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// A UTF-8 UText over `text`: ICU reports positions in it as byte offsets into `text`. It lives on
// the stack, so opening one costs no allocation.
struct Utf8Text {
    UText text = UTEXT_INITIALIZER;
    UText* handle = nullptr;
    explicit Utf8Text(std::string_view bytes) {
        UErrorCode status = U_ZERO_ERROR;
        handle = utext_openUTF8(&text, bytes.data(), static_cast<int64_t>(bytes.size()), &status);
        if (U_FAILURE(status)) throw MFError(std::string("cannot read text: ") + u_errorName(status));
    }
    ~Utf8Text() { utext_close(handle); }
    Utf8Text(const Utf8Text&) = delete;
    Utf8Text& operator=(const Utf8Text&) = delete;
};

}  // namespace

std::optional<std::string> RegexMatch::group(size_t index) const {
    if (!has(index)) return std::nullopt;
    const Group& g = groups[index];
    return std::string(source.substr(g.begin, g.end - g.begin));
}

struct Regex::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;

    // A RegexPattern is immutable once built and may hand out matchers on any thread. Each thread
    // keeps one matcher per pattern and resets it for every search: making a matcher allocates its
    // stacks, which cost more than a search over a file name. Compiled patterns are never freed, so
    // their addresses stay valid keys.
    icu::RegexMatcher& matcher() const {
        thread_local std::unordered_map<const Compiled*, std::unique_ptr<icu::RegexMatcher>> matchers;
        std::unique_ptr<icu::RegexMatcher>& m = matchers[this];
        if (!m) {
            UErrorCode status = U_ZERO_ERROR;
            m.reset(pattern->matcher(status));
            if (U_FAILURE(status)) {
                m.reset();
                throw MFError(std::string("cannot use regular expression: ") + u_errorName(status));
            }
        }
        return *m;
    }
};

namespace {

using PatternKey = std::tuple<std::string, bool, bool, bool>;

std::mutex patternLock;

std::vector<RegexMatch::Group> groupsOf(const icu::RegexMatcher& matcher) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t count = matcher.groupCount();
    std::vector<RegexMatch::Group> groups(static_cast<size_t>(count) + 1);
    for (int32_t i = 0; i <= count; ++i) {
        const int64_t b = matcher.start64(i, status);
        const int64_t e = matcher.end64(i, status);
        if (U_FAILURE(status) || b < 0 || e < 0) continue;
        groups[static_cast<size_t>(i)] = {static_cast<size_t>(b), static_cast<size_t>(e), true};
    }
    return groups;
}

}  // namespace

Regex::Regex(std::string_view pattern, Options options) : pattern_(pattern) {
    PatternKey key{pattern_, options.caseInsensitive, options.multiline, options.dotAll};
    // Rule tables build the same expressions over and over; each is compiled once per process.
    static std::map<PatternKey, std::shared_ptr<const Compiled>> table;
    std::lock_guard guard(patternLock);
    if (auto it = table.find(key); it != table.end()) {
        compiled_ = it->second;
        return;
    }
    uint32_t flags = 0;
    if (options.caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options.multiline) flags |= UREGEX_MULTILINE;
    if (options.dotAll) flags |= UREGEX_DOTALL;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    auto compiled = std::make_shared<Compiled>();
    compiled->pattern.reset(icu::RegexPattern::compile(fromUtf8(pattern_), flags, parseError, status));
    if (U_FAILURE(status) || !compiled->pattern)
        throw MFError("invalid regular expression \"" + pattern_ + "\": " + u_errorName(status));
    compiled_ = compiled;
    table.emplace(std::move(key), std::move(compiled));
}

bool Regex::search(std::string_view text) const { return firstMatch(text).has_value(); }

std::optional<RegexMatch> Regex::firstMatch(std::string_view text) const {
    Utf8Text input(text);
    icu::RegexMatcher& matcher = compiled_->matcher();
    UErrorCode status = U_ZERO_ERROR;
    matcher.reset(input.handle);
    if (!matcher.find(status) || U_FAILURE(status)) return std::nullopt;
    return RegexMatch{groupsOf(matcher), text};
}

std::vector<RegexMatch> Regex::allMatches(std::string_view text) const {
    Utf8Text input(text);
    icu::RegexMatcher& matcher = compiled_->matcher();
    UErrorCode status = U_ZERO_ERROR;
    matcher.reset(input.handle);
    std::vector<RegexMatch> matches;
    while (matcher.find(status) && U_SUCCESS(status)) matches.push_back(RegexMatch{groupsOf(matcher), text});
    return matches;
}

std::string Regex::replaceAll(std::string_view text, std::string_view replacement) const {
    icu::RegexMatcher& matcher = compiled_->matcher();
    const icu::UnicodeString input = fromUtf8(text);
    matcher.reset(input);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString result = matcher.replaceAll(fromUtf8(replacement), status);
    if (U_FAILURE(status)) throw MFError(std::string("invalid replacement template: ") + u_errorName(status));
    return toUtf8(result);
}

std::string Regex::escape(std::string_view literal) {
    std::string out;
    out.reserve(literal.size() * 2);
    for (char c : literal) {
        const auto u = static_cast<unsigned char>(c);
        // A backslash before any ASCII punctuation makes it literal in ICU; letters after a backslash
        // would become escapes, so they stay bare, as does everything outside ASCII.
        if (u < 0x80 && !std::isalnum(u) && u > 0x20) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

namespace Text {

bool isValidUtf8(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        // Eight bytes of ASCII, most of many texts, are passed at once; else the next eight bytes'
        // worth of characters are read one by one before eight are tried again.
        uint64_t word = 0;
        if (length - i >= 8) std::memcpy(&word, s + i, sizeof word);
        if (length - i >= 8 && (word & 0x8080808080808080ull) == 0) {
            i += 8;
            continue;
        }
        for (const int32_t stop = std::min(i + 8, length); i < stop;) {
            // Two bytes, as Latin, Greek, Cyrillic, Hebrew and Arabic letters take, are told at once.
            if (s[i] >= 0xC2 && s[i] < 0xE0 && i + 1 < length && (s[i + 1] & 0xC0) == 0x80) {
                i += 2;
                continue;
            }
            UChar32 c;
            U8_NEXT(s, i, length, c);
            if (c < 0) return false;
        }
    }
    return true;
}

std::string sanitizeUtf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    std::string out;
    out.reserve(bytes.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(bytes.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
    return out;
}

namespace {

// The explicit embeddings, overrides and isolates and their ends (U+202A–U+202E, U+2066–U+2069).
// The marks U+200E and U+200F change no order of their own and are not among them.
bool isDirectionalFormatting(UChar32 c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

bool isLineBreak(UChar32 c) {
    return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::string plainText(std::string_view text, size_t limit, LineBreaks breaks) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    std::string out;
    out.reserve(std::min(text.size(), limit));
    size_t kept = 0;
    auto keep = [&](std::string_view character) {
        out += character;
        ++kept;
    };
    for (int32_t i = 0; i < length && kept < limit;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            keep("\xEF\xBF\xBD");
        } else if (isLineBreak(c)) {
            // CR LF is one break.
            if (c == '\r' && i < length && s[i] == '\n') ++i;
            keep(breaks == LineBreaks::kept ? "\n" : " ");
        } else if (c == '\t') {
            keep(" ");
        } else if (isDirectionalFormatting(c)) {
            // Left unbalanced, one would turn the text after it around, into the next field too.
        } else if (c >= 0x20 && (c < 0x7F || c > 0x9F)) {
            keep(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
        }
    }
    return out;
}

namespace {

std::string escaped(std::string_view text, bool breaksToSpaces) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    std::string out;
    out.reserve(text.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            // Each byte of a sequence that is no UTF-8 on its own.
            i = start + 1;
            fmt::format_to(std::back_inserter(out), "\\x{:02x}", s[start]);
        } else if (breaksToSpaces && (c == '\t' || isLineBreak(c))) {
            out += ' ';
        } else if (c == '\t' || (c >= 0x20 && c < 0x7F) ||
                   (c > 0x9F && !isDirectionalFormatting(c) && !isLineBreak(c))) {
            out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
        } else if (c < 0x80) {
            fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
        } else {
            fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
        }
    }
    return out;
}

}  // namespace

std::string escapedControls(std::string_view text) { return escaped(text, false); }

std::string oneLineEscaped(std::string_view text) { return escaped(text, true); }

std::string lower(std::string_view text) {
    // Most texts have no letter beyond ASCII's A to Z that lower-casing changes: those are lowered
    // byte by byte to the same result, and only the others go through ICU.
    std::string result(text);
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    bool simple = length == static_cast<int64_t>(text.size());
    for (int32_t i = 0; simple && i < length;) {
        if (s[i] < 0x80) {
            if (s[i] >= 'A' && s[i] <= 'Z') result[static_cast<size_t>(i)] = static_cast<char>(s[i] - 'A' + 'a');
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(s, i, length, c);
        simple = c >= 0 && !u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_LOWERCASED);
    }
    return simple ? result : toUtf8(fromUtf8(text).toLower(icu::Locale::getRoot()));
}

std::string upper(std::string_view text) { return toUtf8(fromUtf8(text).toUpper(icu::Locale::getRoot())); }

std::string upperFirst(std::string_view text) {
    const std::string first = graphemePrefix(text, 1);
    if (!text.starts_with(first)) return std::string(text);  // a prefix read from bytes that are not UTF-8
    return upper(first) + std::string(text.substr(first.size()));
}

std::string lowerFirst(std::string_view text) {
    const std::string first = graphemePrefix(text, 1);
    if (!text.starts_with(first)) return std::string(text);  // a prefix read from bytes that are not UTF-8
    return lower(first) + std::string(text.substr(first.size()));
}

std::string fold(std::string_view text) { return toUtf8(fromUtf8(text).foldCase()); }

namespace {

template <typename IsSpace>
std::string trimWith(std::string_view text, IsSpace isSpace) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !isSpace(c)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(s, 0, previous, c);
        if (c < 0 || !isSpace(c)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

icu::BreakIterator& characterBreaks() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !it) throw MFError(std::string("cannot count characters: ") + u_errorName(status));
        return it;
    }();
    return *iterator;
}

const icu::Normalizer2& nfcNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !normalizer) throw MFError(std::string("cannot normalise text: ") + u_errorName(status));
    return *normalizer;
}

// Collators keep per-object state while comparing; one per thread keeps them unshared.
icu::Collator& numericCollator() {
    thread_local std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        // ICU maps the "C" locale to en_US_POSIX, whose collation is plain code-point order; titles
        // still sort the everyday way there.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status) || !c) throw MFError(std::string("cannot compare text: ") + u_errorName(status));
        c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        c->setStrength(icu::Collator::SECONDARY);
        return c;
    }();
    return *collator;
}

}  // namespace

std::string trim(std::string_view text) {
    return trimWith(text, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
}

std::string trimSpaces(std::string_view text) {
    return trimWith(text, [](UChar32 c) { return u_isblank(c) != 0; });
}

size_t graphemeCount(std::string_view text) {
    if (text.empty()) return 0;
    Utf8Text input(text);
    UErrorCode status = U_ZERO_ERROR;
    icu::BreakIterator& it = characterBreaks();
    it.setText(input.handle, status);
    size_t count = 0;
    it.first();
    while (it.next() != icu::BreakIterator::DONE) ++count;
    return count;
}

std::string graphemePrefix(std::string_view text, size_t count) {
    if (text.empty() || count == 0) return {};
    Utf8Text input(text);
    UErrorCode status = U_ZERO_ERROR;
    icu::BreakIterator& it = characterBreaks();
    it.setText(input.handle, status);
    int32_t end = it.first();
    for (size_t taken = 0; taken < count; ++taken) {
        const int32_t next = it.next();
        if (next == icu::BreakIterator::DONE) return std::string(text);
        end = next;
    }
    return std::string(text.substr(0, static_cast<size_t>(end)));
}

std::string nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString result = nfcNormalizer().normalize(fromUtf8(text), status);
    if (U_FAILURE(status)) return std::string(text);
    return toUtf8(result);
}

bool canonicallyEqual(std::string_view a, std::string_view b) { return a == b || nfc(a) == nfc(b); }

int compareNumeric(std::string_view a, std::string_view b) {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result =
        numericCollator().compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                      icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    return result == UCOL_LESS ? -1 : (result == UCOL_EQUAL ? 0 : 1);
}

std::string fixed(double value, int decimals) { return fmt::format("{:.{}f}", value, decimals < 0 ? 0 : decimals); }

}  // namespace Text
}  // namespace corvel
