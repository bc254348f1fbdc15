// The ordered table of name patterns: TV markers, season-folder numbering, compact numbers, stored
// tags, and finally the name read as a film.
#include "identify/filename_rules.h"

#include "foundation/text.h"
#include "foundation/text_decoding.h"
#include "identify/text_pieces.h"

namespace corvel::FilenameRules {

namespace {

// What the patterns share for one file. stem stays as written because film counts its dots and
// underscores, while name may have had them replaced. tags is a reference, so a Context must not
// outlive the call to parse.
struct Context {
    std::string stem;
    std::string name;
    std::vector<std::string> folders;  // nearest first, the root last
    std::optional<int64_t> folderYear;
    std::optional<int64_t> season;  // the folder's season, else the stored one
    const ExistingTags& tags;
};

// Unlike nullopt, which passes the name on to the next pattern, this is a result: it ends the
// search without a guess.
Parse noReading() { return Parse{std::nullopt, true, false}; }

// Builds the confident, tidy reading; compactNumber lowers the confidence afterwards. The year
// comes in separately because stripYear takes it off the title.
Parse episode(const std::string& showText, std::optional<int64_t> year, int64_t season, int64_t episodeNumber,
              std::optional<std::string> episodeTitle) {
    Guess guess;
    guess.kind = MediaKind::tv;
    guess.title = stripYear(showText);
    guess.year = year;
    guess.season = season;
    guess.episode = episodeNumber;
    guess.episodeTitle = std::move(episodeTitle);
    guess.source = Guess::Source::rules;
    return Parse{std::move(guess), false, true};
}

// Year rule of the season-and-episode markers: the show text's own year, else the folder's.
std::optional<int64_t> yearRuleA(const Context& c, const std::string& showText) {
    if (auto year = bracketYear(showText)) return year;
    return c.folderYear;
}

// Year rule of the folder-numbered patterns, which may fall back on the stored year.
std::optional<int64_t> yearRuleB(const Context& c, const std::string& showText) {
    if (auto year = yearRuleA(c, showText)) return year;
    return c.tags.year;
}

// The patterns capture at most four digits, so the value stays small.
int64_t number(const std::string& digits) { return TextPieces::digitsValue(digits); }

// Patterns 1 and 2: ‘S02E05’ or ‘1x05’ anywhere in the name.
std::optional<Parse> seasonEpisodeMarker(const Context& c) {
    static const Regex marker("(?i)\\b[sS](\\d{1,2})[ ._-]?[eE](\\d{1,3})\\b");
    // The episode needs two or three digits. ‘1920x1080’ does not match, since only one or two
    // digits may stand between a word boundary and the x.
    static const Regex crossed("(?i)\\b(\\d{1,2})x(\\d{2,3})\\b");
    auto found = marker.firstMatch(c.name);
    if (!found) found = crossed.firstMatch(c.name);
    if (!found) return std::nullopt;
    const size_t begin = found->begin();
    const size_t end = found->end();
    // The text before the marker is the show and the text after it the episode title: ‘Show S02E05
    // Pilot’ gives Show, 2, 5 and Pilot.
    std::string show = clean(c.name.substr(0, begin));
    if (show.empty()) show = showFromFolders(c.folders, c.tags);
    // A marker without a show name settles the matter; the later patterns are not tried.
    if (show.empty()) return noReading();
    return episode(show, yearRuleA(c, show), number(*found->group(1)), number(*found->group(2)),
                   meaningful(clean(c.name.substr(end))));
}

// Patterns 3 to 6, which number episodes within the season known from the folder or the tags.
std::optional<Parse> withinSeason(const Context& c, int64_t season) {
    static const Regex seasonDashEpisode("^\\s*(\\d{1,2})\\s*-\\s*(\\d{2,3})(?:\\s*[-._)]\\s*|\\s+)(.*)$");
    // At most three digits followed by a separator, so a name starting with ‘2001 ’ is not taken
    // for an episode.
    static const Regex leadingEpisode("^\\s*(?:E|Ep\\.?|Episode\\s*)?(\\d{1,3})(?:\\s*[-._)]\\s*|\\s+)(.*)$");
    static const Regex episodeWord("(?i)\\b(?:ep|episode)[ ._-]?(\\d{1,3})\\b");
    static const Regex showNumberTitle("^(.+?)\\s*[-._]\\s*(\\d{1,3})\\s*[-._]\\s*(.+)$");

    // 3: ‘2-07 The Client’ in ‘Show/Season 2’.
    if (auto m = seasonDashEpisode.firstMatch(c.name); m && number(*m->group(1)) == season) {
        // The first number had to equal the season: in a ‘Season 3’ folder, ‘2-07 The Client’
        // falls to pattern 4 and reads as episode 2. Without a show name, pattern 4 matches as
        // well and ends with no reading.
        const std::string show = showFromFolders(c.folders, c.tags);
        if (!show.empty())
            return episode(show, yearRuleB(c, show), season, number(*m->group(2)), meaningful(clean(m->group(3).value_or(""))));
    }
    // 4: ‘01 Pilot’.
    auto leading = leadingEpisode.firstMatch(c.name);
    if (leading && number(*leading->group(1)) <= 1899) {
        const std::string show = showFromFolders(c.folders, c.tags);
        if (show.empty()) return noReading();
        return episode(show, yearRuleB(c, show), season, number(*leading->group(1)),
                       meaningful(clean(leading->group(2).value_or(""))));
    }
    // 5: ‘show ep13’.
    if (auto m = episodeWord.firstMatch(c.name)) {
        std::string show = clean(c.name.substr(0, m->begin()));
        if (show.empty()) show = showFromFolders(c.folders, c.tags);
        if (show.empty()) return noReading();
        // Text after the number is not kept as an episode title.
        return episode(show, yearRuleB(c, show), season, number(*m->group(1)), std::nullopt);
    }
    // 6: ‘Show - 01 - Title’.
    if (auto m = showNumberTitle.firstMatch(c.name)) {
        // Here the show comes from the name alone; if nothing is left after cleaning, the search
        // goes on with the compact numbers.
        const std::string show = clean(*m->group(1));
        if (number(*m->group(2)) <= 1899 && !show.empty())
            return episode(show, yearRuleB(c, show), season, number(*m->group(2)), meaningful(clean(*m->group(3))));
    }
    return std::nullopt;
}

// Pattern 7: ‘Show Name 203 Title’ for season 2, episode 3, kept beside its reading as a film.
std::optional<Parse> compactNumber(const Context& c) {
    static const Regex compact("^(.+?)[ ._-]+(\\d{3,4})(?:[ ._-]+(.+))?$");
    auto m = compact.firstMatch(c.name);
    if (!m) return std::nullopt;
    const int64_t n = number(*m->group(2));
    // Leaves out numbers that look like years, those with a leading zero such as 012, and full
    // hundreds, which would give episode 0.
    if ((n >= 1900 && n <= 2027) || n < 100 || n % 100 == 0) return std::nullopt;
    // A name that yields a year when read as a film is left to the later patterns.
    const TitleYear film = splitYear(clean(c.name));
    if (film.year) return std::nullopt;
    const std::string show = clean(*m->group(1));
    if (show.empty()) return std::nullopt;
    // 203 splits into 203 / 100 = 2 and 203 % 100 = 3; 1012 gives season 10, episode 12.
    Parse parse = episode(show, std::nullopt, n / 100, n % 100, meaningful(clean(m->group(3).value_or(""))));
    parse.guess->compact = true;
    // movieYear stays unset, because a film reading with a year has already returned above.
    parse.guess->movieTitle = film.title;
    parse.confident = false;
    return parse;
}

// Pattern 8: the stored tags name a show, season and episode.
std::optional<Parse> storedTags(const Context& c) {
    // All three are required. The values are taken as stored, without cleaning.
    if (!c.tags.show || !c.tags.season || !c.tags.episode) return std::nullopt;
    Guess guess;
    guess.kind = MediaKind::tv;
    guess.title = *c.tags.show;
    guess.year = c.tags.year;
    guess.season = c.tags.season;
    guess.episode = c.tags.episode;
    guess.episodeTitle = c.tags.title;
    guess.source = Guess::Source::rules;
    return Parse{std::move(guess), false, true};
}

// Pattern 9: the name, or the nearest folder when the name is only release tags, read as a film.
Parse film(const Context& c) {
    static const Regex bracketed("[\\(\\[][^\\)\\]]*[\\)\\]]");
    std::string text = clean(c.name);
    if (text.empty() && !c.folders.empty()) text = cleanFolder(c.folders[0]);
    TitleYear reading = splitYear(text);
    // The name's own year comes first, then the folder's, then the stored one; hasYear below is
    // true for each of them.
    if (!reading.year) reading.year = c.folderYear ? c.folderYear : c.tags.year;
    if (reading.title.empty()) return noReading();

    Guess guess;
    guess.kind = MediaKind::movie;
    guess.title = reading.title;
    guess.year = reading.year;
    guess.source = Guess::Source::rules;
    const bool hasYear = guess.year.has_value();

    size_t junk = 0;
    const auto& junkWords = junkTokens();
    // Bracketed parts are blanked first, so tags inside them do not count as junk. A repeated junk
    // word counts each time.
    for (const auto& word : tokens(bracketed.replaceAll(c.name, " "))) junk += junkWords.count(word);
    size_t separators = 0;
    for (char ch : c.stem) separators += (ch == '.' || ch == '_') ? 1 : 0;

    // The order matters: two junk words make a name messy even if it has spaces, while a space
    // outweighs dots and underscores. ‘Some_Film’ has one separator and is not messy;
    // ‘Some.Film.Name’ has two, is messy, and is confident only with a year.
    if (junk >= 2) return Parse{std::move(guess), true, hasYear};
    if (c.stem.find(' ') != std::string::npos) return Parse{std::move(guess), false, true};
    if (separators >= 2) return Parse{std::move(guess), true, hasYear};
    return Parse{std::move(guess), false, true};
}

// Folder names as text, innermost first.
std::vector<std::string> foldersOf(const std::filesystem::path& url) {
    std::vector<std::string> folders;
    for (const auto& part : url.parent_path())
        if (!part.empty()) folders.push_back(TextDecoding::nameText(part.native()));
    // Reversed, so ‘/media/Show/Season 2/a.mkv’ gives ‘Season 2’, ‘Show’, ‘media’, ‘/’.
    return {folders.rbegin(), folders.rend()};
}

}  // namespace

// Collects what the folders say, then tries the patterns in order until one returns a reading;
// film comes last and always returns a Parse.
Parse parse(const std::filesystem::path& url, const ExistingTags& tags) {
    Context c{TextDecoding::nameText(url.stem().native()), "", foldersOf(url), std::nullopt, std::nullopt, tags};
    c.name = c.stem;
    // An underscore is a word character to a regex, so ‘Show_S02E05’ has no boundary before the S
    // until it is replaced. A name with spaces keeps its dots and underscores.
    if (c.name.find(' ') == std::string::npos) {
        c.name = TextPieces::replacePlain(c.name, "_", " ");
        c.name = TextPieces::replacePlain(c.name, ".", " ");
    }
    std::optional<int64_t> folderSeason;
    if (!c.folders.empty()) folderSeason = seasonNumber(c.folders[0]);
    // Looks at the two nearest folders, the nearer one first: ‘Show (2005)/Season 2’ gives 2005
    // from the second.
    for (size_t i = 0; i < 2 && i < c.folders.size() && !c.folderYear; ++i) c.folderYear = bracketYear(c.folders[i]);
    c.season = folderSeason ? folderSeason : tags.season;

    // A marker carries its own season, so it goes before the patterns that rely on the folder's or
    // the stored one.
    if (auto reading = seasonEpisodeMarker(c)) return *reading;
    if (c.season)
        if (auto reading = withinSeason(c, *c.season)) return *reading;
    if (auto reading = compactNumber(c)) return *reading;
    if (auto reading = storedTags(c)) return *reading;
    return film(c);
}

}  // namespace corvel::FilenameRules
