/*
 * Maps the spellings of a language onto one table and cleans track names with the same table.
 * code() does the normalising that same() and parseList() build on, while descriptor() strips
 * words with patterns made once from the table and the two word lists. The lists are built on
 * first use and live for the whole run, so the references stay valid. A change to the table
 * therefore alters both the lookups and what is cut from track names.
 */
#include "foundation/lang.h"

#include "foundation/text.h"

namespace corvel::Lang {

// Lookups take the first row that matches. "nob" shares Norwegian's row and comes back as "nor",
// while the unlisted "nno" passes through code() as a language of its own.
const std::vector<Row>& table() {
    static const std::vector<Row> rows{
        {{"eng", "en"}, "English"},          {{"fre", "fra", "fr"}, "French"},  {{"ger", "deu", "de"}, "German"},
        {{"spa", "es"}, "Spanish"},          {{"ita", "it"}, "Italian"},        {{"por", "pt"}, "Portuguese"},
        {{"jpn", "ja"}, "Japanese"},         {{"kor", "ko"}, "Korean"},         {{"chi", "zho", "zh"}, "Chinese"},
        {{"rus", "ru"}, "Russian"},          {{"dut", "nld", "nl"}, "Dutch"},   {{"swe", "sv"}, "Swedish"},
        {{"nor", "no", "nob"}, "Norwegian"}, {{"dan", "da"}, "Danish"},         {{"fin", "fi"}, "Finnish"},
        {{"pol", "pl"}, "Polish"},           {{"tur", "tr"}, "Turkish"},        {{"ara", "ar"}, "Arabic"},
        {{"heb", "he"}, "Hebrew"},           {{"hin", "hi"}, "Hindi"},          {{"cze", "ces", "cs"}, "Czech"},
        {{"hun", "hu"}, "Hungarian"},        {{"gre", "ell", "el"}, "Greek"},   {{"tha", "th"}, "Thai"},
        {{"ukr", "uk"}, "Ukrainian"},        {{"vie", "vi"}, "Vietnamese"},     {{"und"}, "Unknown"},
    };
    return rows;
}

const std::vector<std::string>& nativeNames() {
    static const std::vector<std::string> names{
        "francais", "français", "espanol", "español", "deutsch", "italiano", "portugues",
        "português", "nederlands", "svenska", "norsk", "dansk", "suomi", "polski",
        "turkce", "türkçe", "русский", "日本語", "한국어", "中文"};
    return names;
}

const std::vector<std::string>& formatWords() {
    static const std::vector<std::string> words{"srt", "ass",    "ssa",  "pgs",   "bd",        "sub",     "subrip",
                                                "vobsub", "utf8", "utf-8", "text", "subtitles", "subtitle"};
    return words;
}

std::optional<std::string> code(std::string_view text) {
    const std::string key = Text::lower(Text::trimSpaces(text));
    if (key.empty()) return std::nullopt;
    for (const Row& row : table()) {
        for (const std::string& c : row.codes)
            if (key == c) return row.codes.front();
        if (key == Text::lower(row.name)) return row.codes.front();
    }
    // Counted in graphemes, not bytes: an unlisted "XYZ" comes back as "xyz", while "en-us" has
    // five and gives none.
    if (Text::graphemeCount(key) == 3) return key;
    return std::nullopt;
}

// Unlike code(), this neither trims nor matches English names: "fr" gives "French", but "English"
// matches no code and comes back as "ENGLISH".
std::string name(std::string_view code) {
    const std::string key = Text::lower(code);
    for (const Row& row : table())
        for (const std::string& c : row.codes)
            if (key == c) return row.name;
    return Text::upper(code);
}

// "fr" and "French" both become "fre" and match. A text without a code is compared as it was
// given, so two such texts match only when they are identical, case included.
bool same(std::string_view a, std::string_view b) {
    const std::string left = code(a).value_or(std::string(a));
    const std::string right = code(b).value_or(std::string(b));
    return left == right;
}

std::vector<std::string> parseList(std::string_view text) {
    std::vector<std::string> codes;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of(",;/", start);
        if (end == std::string_view::npos) end = text.size();
        // Empty pieces, as between the separators in "en,,fr", are skipped, and pieces code()
        // doesn't know are dropped silently. The order is kept and so are repeats: "en, English"
        // gives "eng" twice.
        if (end > start)
            if (auto c = code(text.substr(start, end - start))) codes.push_back(*c);
        start = end + 1;
    }
    return codes;
}

namespace {

// Format words first, then each language's English name and three-letter codes, then the native
// names: the order in which they are taken out of a track name.
const std::vector<Regex>& removableWords() {
    static const std::vector<Regex> patterns = [] {
        std::vector<std::string> words = formatWords();
        for (const Row& row : table()) {
            words.push_back(row.name);
            // Two-letter codes stay out, because "no", "it" or "he" would be cut from ordinary
            // English titles.
            for (const std::string& c : row.codes)
                if (c.size() == 3) words.push_back(c);
        }
        for (const std::string& native : nativeNames()) words.push_back(native);
        std::vector<Regex> result;
        result.reserve(words.size());
        // The word boundaries keep "sub" from biting into "subrip", and escaping makes each word
        // match literally.
        for (const std::string& word : words) result.emplace_back("\\b" + Regex::escape(word) + "\\b", true);
        return result;
    }();
    return patterns;
}

}  // namespace

std::optional<std::string> descriptor(const std::optional<std::string>& name, std::string_view /*language*/) {
    if (!name) return std::nullopt;
    std::string text = Text::trimSpaces(*name);
    if (text.empty()) return std::nullopt;

    for (const Regex& word : removableWords()) text = word.replaceAll(text, "");
    // Separators go only at the two ends, after the words are out: "English (Director's
    // Commentary)" leaves " (Director's Commentary)" and then "Director's Commentary". Those
    // between remaining words stay.
    static const Regex separators("^[\\s\\-\u2013:\u00B7|/()\\[\\]]+|[\\s\\-\u2013:\u00B7|/()\\[\\]]+$");
    text = separators.replaceAll(text, "");

    const std::string lowered = Text::lower(text);
    if (lowered.empty()) return std::nullopt;
    // "cc" must be all that is left, since as a mere part it would also match "accent". This test
    // runs before the one for forced tracks, so a name with both "SDH" and "forced" is described
    // as SDH.
    if (lowered.find("sdh") != std::string::npos || lowered.find("hearing") != std::string::npos || lowered == "cc" ||
        lowered.find("closed caption") != std::string::npos)
        return "SDH (for the hard of hearing)";
    if (lowered.find("forced") != std::string::npos || lowered.find("foreign") != std::string::npos) return std::nullopt;
    return text;
}

}  // namespace corvel::Lang
