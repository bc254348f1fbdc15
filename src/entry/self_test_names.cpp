// Self-test areas 1 to 5: reading file names, the guard over the model's answer, title comparison,
// the Matroska header reader and the model switched off.
#include <cmath>
#include <thread>

#include "entry/self_test.h"
#include "foundation/matroska_header.h"
#include "identify/ai_guard.h"
#include "identify/ai_guesser.h"
#include "identify/filename_rules.h"
#include "identify/title_match.h"

namespace corvel::SelfTest::Areas {

namespace {

// What a name case demands of a reading; fields left unset are not looked at.
struct Expect {
    // Designated initialisers must follow declaration order, so moving a member here breaks the
    // case tables below. A member left out of a case takes its default, which means no demand.
    std::optional<MediaKind> kind{};
    std::optional<std::string> title{};
    std::optional<int64_t> year{};
    // An unset `year` already means "not looked at", so demanding that a reading has no year needs
    // a flag of its own. episodeTitleNone does the same for the episode title.
    bool yearNone = false;
    std::optional<int64_t> season{};
    std::optional<int64_t> episode{};
    std::optional<std::string> episodeTitle{};
    bool episodeTitleNone = false;
    bool compact = false;
    std::optional<bool> messy{};
    std::optional<bool> confident{};
};

// The path is an owned string because some cases use one built at run time; the label is a
// literal.
struct NameCase {
    const char* name;
    std::string path;
    Expect expect;
};

// Compares one reading with one case and stops at the first mismatch. `messy` and `confident`
// belong to the parse itself, so they are tested before any guess is needed.
bool holds(const FilenameRules::Parse& parse, const Expect& e) {
    if (e.messy && parse.messy != *e.messy) return false;
    if (e.confident && parse.confident != *e.confident) return false;
    // A case such as {.messy = true} asks nothing of the guess and passes here even when the
    // parser made none. As soon as one guess field is named, a missing guess is a failure.
    const bool asksGuess = e.kind || e.title || e.year || e.yearNone || e.season || e.episode || e.episodeTitle ||
                           e.episodeTitleNone || e.compact;
    if (!asksGuess) return true;
    if (!parse.guess) return false;
    const Guess& g = *parse.guess;
    if (e.kind && g.kind != *e.kind) return false;
    if (e.title && g.title != *e.title) return false;
    // Both sides are optionals here, so a reading without a year differs from a demanded 2017 and
    // fails; the same holds for season, episode and episode title below.
    if (e.year && g.year != e.year) return false;
    if (e.yearNone && g.year) return false;
    if (e.season && g.season != e.season) return false;
    if (e.episode && g.episode != e.episode) return false;
    if (e.episodeTitle && g.episodeTitle != e.episodeTitle) return false;
    if (e.episodeTitleNone && g.episodeTitle) return false;
    // Compact numbering can only be demanded, not ruled out: false is the default and so means
    // "not looked at".
    if (e.compact && !g.compact) return false;
    return true;
}

// Empty existing tags leave the path as the only source, so a case cannot pass on the strength of
// tags.
FilenameRules::Parse parseName(const std::string& path) { return FilenameRules::parse(path, ExistingTags{}); }

constexpr MediaKind tv = MediaKind::tv;
constexpr MediaKind movie = MediaKind::movie;

void readingFileNames(Checker& checker, Context&) {
    // The same messy name appears in both tables, first for its messy flag and then for being
    // confident as well; modelGuard uses it again as a bare file name.
    const std::string messyPath = "/dl/" + releaseName();
    // These cases pin how folders and names share the work. "01 She's the Boss" takes show and
    // season from its folders and only the episode from the name. "3_10 to Yuma" gets its colon
    // back from the underscore. "1917" stays a title and must not be read as a year, while "Blade
    // Runner 2049 (2017)" keeps the first number in the title and takes the second as the year.
    const NameCase before[] = {
        {"season folder + leading number", "/lib/TV Shows/Frasier/Season 3/01 She's the Boss.mp4",
         {.kind = tv, .title = "Frasier", .season = 3, .episode = 1, .episodeTitle = "She's the Boss"}},
        {"quality suffix stripped", "/lib/TV Shows/The Dropout/Season 1/02 Satori (1080p HD).mp4",
         {.title = "The Dropout", .episode = 2, .episodeTitle = "Satori"}},
        {"season-episode 2-07 with a Season 2 folder", "/lib/TV Shows/The Office/Season 2/2-07 The Client.mp4",
         {.title = "The Office", .season = 2, .episode = 7, .episodeTitle = "The Client"}},
        {"a leading episode number still reads as the episode", "/lib/TV Shows/Frasier/Season 3/02 - Title.mp4",
         {.season = 3, .episode = 2}},
        {"s02e05 dotted", "/dl/Show.Name.S02E05.720p.WEB-DL.x264.mkv",
         {.kind = tv, .title = "Show Name", .season = 2, .episode = 5}},
        {"1x05", "/dl/Some Show 1x05 Title.mp4", {.title = "Some Show", .season = 1, .episode = 5}},
        {"underscore colon", "/lib/Movies/2001_ A Space Odyssey/2001_ A Space Odyssey.m4v",
         {.kind = movie, .title = "2001: A Space Odyssey"}},
        {"digit underscore", "/lib/Movies/3_10 to Yuma/3_10 to Yuma (1080p HD).mp4", {.title = "3:10 to Yuma"}},
        {"number title kept", "/lib/Movies/1917/1917 (1080p HD).m4v", {.title = "1917", .yearNone = true}},
        {"year in name", "/lib/Movies/Blade Runner 2049 (2017)/Blade Runner 2049 (2017).mkv",
         {.title = "Blade Runner 2049", .year = 2017}},
        {"messy name flagged", messyPath, {.messy = true}},
        {"tidy name not flagged", "/lib/Movies/12 Angry Men/12 Angry Men (1080p HD).mp4", {.messy = false}},
    };
    // Each row is reported as its own check under its label, so one bad reading does not hide the
    // others.
    for (const NameCase& c : before) checker.check(c.name, holds(parseName(c.path), c.expect));

    // The two titles differ by a single comma, which may cost almost nothing.
    checker.check("title similarity", TitleMatch::similarity("Where There's Smoke There's Fired",
                                                             "Where There's Smoke, There's Fired") > 0.9);

    // These cases pin what happens when numbers and noise compete. "Dropout 106" splits into
    // season 1 and episode 06, and such a reading is marked compact and not confident. In "frasier
    // ep13 final" the season comes from the folder, the episode from the name, and "final" is
    // dropped instead of becoming a title. In "2001 a space odyssey 1968" the leading number stays
    // and the trailing one is the year. "DDP5.1" and "H.264" must not disturb the title or the
    // year 2021.
    const NameCase after[] = {
        {"2049 stays in title, 2017 is the year", "/dl/Blade_Runner_2049_2017_UHD_HDR.mkv",
         {.title = "Blade Runner 2049", .year = 2017}},
        {"leading 2001 kept, trailing year read", "/dl/2001 a space odyssey 1968.mp4",
         {.title = "2001 a space odyssey", .year = 1968}},
        {"bracket year + quality", "/dl/13 Hours (2016) 1080p.mp4", {.title = "13 Hours", .year = 2016}},
        {"edition words after year", "/dl/Gladiator.2000.Extended.Cut.1080p.mkv", {.title = "Gladiator", .year = 2000}},
        {"1x05 with no folders", "/dl/the dropout 1x05.mp4",
         {.kind = tv, .title = "the dropout", .season = 1, .episode = 5}},
        {"ep13 + season folder, 'final' is not a title", "/lib/Frasier/Season 3/frasier ep13 final.mp4",
         {.kind = tv, .title = "frasier", .season = 3, .episode = 13, .episodeTitleNone = true}},
        {"noise-only episode title dropped", "/lib/Frasier/Season 3/13 final.mp4",
         {.episode = 13, .episodeTitleNone = true}},
        {"show - number - title", "/lib/Frasier/Season 1/Frasier - 01 - The Good Son.m4v",
         {.kind = tv, .title = "Frasier", .season = 1, .episode = 1, .episodeTitle = "The Good Son"}},
        {"compact numbering", "/dl/Dropout 106 Iron Sisters.mp4",
         {.kind = tv, .season = 1, .episode = 6, .episodeTitle = "Iron Sisters", .compact = true, .confident = false}},
        {"year-bearing name is a movie, not compact", "/lib/Movies/Blade Runner 2049/Blade Runner 2049 (2017).mkv",
         {.kind = movie, .title = "Blade Runner 2049"}},
        {"title + year is confident even when messy", messyPath, {.messy = true, .confident = true}},
        {"messy with no year is not confident", "/dl/Some.Obscure.Film.1080p.BluRay.x264.mkv",
         {.messy = true, .confident = false}},
        {"SxxEyy is confident", "/dl/Frasier.S03E07.720p.WEB-DL.x264.mkv", {.confident = true}},
        {"underscore-separated SxxEyy", "/dl/FRASIER_S08E03_HDTV.mp4",
         {.title = "FRASIER", .season = 8, .episode = 3}},
        {"audio channel tags are not numbers", "/dl/Dune.2021.1080p.WEB-DL.DDP5.1.Atmos.H.264.mkv",
         {.title = "Dune", .year = 2021}},
    };
    for (const NameCase& c : after) checker.check(c.name, holds(parseName(c.path), c.expect));
}

// True when the guard accepts a film reading of `fileName` with this title and year.
bool guardAccepts(const std::string& fileName, const std::string& title, std::optional<int64_t> year) {
    // The guess is marked as coming from the model and given a fixed parent folder, so the file
    // name, title and year decide the outcome. No conflicts means accepted.
    Guess guess;
    guess.kind = MediaKind::movie;
    guess.title = title;
    guess.year = year;
    guess.source = Guess::Source::ai;
    return AIGuard::conflicts(fileName, "/dl", guess).empty();
}

void modelGuard(Checker& checker, Context&) {
    // The file name is an owned string because one row takes it from releaseName(); the year is
    // optional because an answer may lack one.
    struct GuardCase {
        const char* name;
        std::string fileName;
        const char* title;
        std::optional<int64_t> year;
        bool accepted;
    };
    // The guard works in both directions. Numbers in the name must be accounted for: "Blade
    // Runner" loses 2049 and is rejected although its year 2017 is right, and "Heat" without a
    // year leaves 1995 unexplained. Words in the answer must come from the name: "Reloaded" does
    // not. Release words and the digits of H.264 or DDP5.1 need no explanation.
    const GuardCase cases[] = {
        {"guard rejects dropped number (Blade Runner 2049)", "Blade_Runner_2049_2017_UHD_HDR.mkv", "Blade Runner",
         2017, false},
        {"guard accepts the full title", "Blade_Runner_2049_2017_UHD_HDR.mkv", "Blade Runner 2049", 2017, true},
        {"guard rejects a wrong year", "The.Matrix.1999.1080p.mkv", "The Matrix", 2003, false},
        {"guard rejects invented words", "The.Matrix.1999.mkv", "The Matrix Reloaded", 1999, false},
        {"guard ignores release junk", releaseName(), "The Matrix", 1999, true},
        {"guard rejects a dropped year", "Heat 1995.mp4", "Heat", std::nullopt, false},
        {"guard ignores H.264", "Dune.1984.1080p.WEB-DL.DDP5.1.Atmos.H.264.mkv", "Dune", 1984, true},
    };
    // Accepting a row marked false fails just as rejecting one marked true does.
    for (const GuardCase& c : cases) checker.check(c.name, guardAccepts(c.fileName, c.title, c.year) == c.accepted);
    checker.check("nameYear", FilenameRules::nameYear("Heat 1995.mp4") == 1995);
}

void titleComparison(Checker& checker, Context&) {
    // Case, apostrophes and stray quotes all differ here, yet the score has to reach 0.95, a
    // stricter bar than the 0.9 used for a missing comma.
    checker.check("apostrophes join words",
                  TitleMatch::similarity("Aint Nobodys Business If I Do", "Ain't Nobody's Business if 'I Do'") >= 0.95);
    checker.check("versus = vs.", TitleMatch::similarity("Crane Versus Crane", "Crane vs. Crane") >= 0.95);
    // The two escaped bytes are the UTF-8 form of superscript three, which has to compare like the
    // plain digit.
    checker.check("superscript digits", TitleMatch::similarity("Alien 3", "Alien\xC2\xB3") >= 0.95);
    // The shorter title goes first. The colon right after "13 Hours" in the longer one must not
    // stop the match.
    checker.check("prefix title", TitleMatch::isPrefix("13 Hours", "13 Hours: The Secret Soldiers of Benghazi"));
}

}  // namespace

std::vector<Area> names() {
    return {{"reading file and folder names", readingFileNames},
            {"the guard over the model's answer", modelGuard},
            {"title comparison", titleComparison}};
}

// A separate area list from names(), so a caller can place the header reader on its own; the
// header is built into the lambda and no file is opened.
std::vector<Area> matroska() {
    return {{"the Matroska header reader", [](Checker& checker, Context&) {
                 // An empty EBML header, a Segment of unknown size, Info with a 4-byte float
                 // Duration of 90000 ticks of 1 ms, and one English AAC track.
                 static constexpr uint8_t header[60] = {
                     0x1A, 0x45, 0xDF, 0xA3, 0x80, 0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                     0xFF, 0xFF, 0x15, 0x49, 0xA9, 0x66, 0x8E, 0x2A, 0xD7, 0xB1, 0x83, 0x0F, 0x42, 0x40, 0x44,
                     0x89, 0x84, 0x47, 0xAF, 0xC8, 0x00, 0x16, 0x54, 0xAE, 0x6B, 0x93, 0xAE, 0x91, 0x83, 0x81,
                     0x02, 0x86, 0x85, 0x41, 0x5F, 0x41, 0x41, 0x43, 0x22, 0xB5, 0x9C, 0x83, 0x65, 0x6E, 0x67};
                 const auto info = EBML::parse(header);
                 // 90000 ticks of 1 ms make 90 seconds, the unit of the parsed duration. The small
                 // tolerance allows for the value having been stored as a 4-byte float.
                 checker.check("mkv duration", info && info->duration && std::abs(*info->duration - 90.0) < 0.01);
                 // The empty test guards the index, so a header whose track was not found fails
                 // the check instead of reading past the list.
                 const bool trackRead = info && !info->tracks.empty() &&
                                        info->tracks[0].kind == TrackInfo::Kind::audio &&
                                        info->tracks[0].codec == "A_AAC" && info->tracks[0].language == "eng";
                 checker.check("mkv track", trackRead);
             }}};
}

std::vector<Area> modelOff() {
    // The Checker is unnamed because nothing is checked here; the outcome travels out through the
    // Context.
    return {{"the model switched off", [](Checker&, Context& context) {
                 // Stays on through the matcher cases, which must run without the model.
                 AIGuesser::forceUnavailable = true;
                 // Becomes true only when the call returns no value. The switch is set before the
                 // thread starts, so the call cannot run ahead of it.
                 bool fellBack = false;
                 std::thread task([&] {
                     // The gate inside the call refuses while the switch is on.
                     fellBack = !ModelCall::run({"x.mkv", "/", {}}).has_value();
                 });
                 // The thread writes `fellBack` through a reference, so it has to finish before
                 // the value is read and before the variable goes out of scope.
                 task.join();
                 context.modelFallsBackToNil = fellBack;
             }}};
}

}  // namespace corvel::SelfTest::Areas
