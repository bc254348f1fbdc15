/*
 * Reduces a file name and a model's reading of it to folded words and reports where the two
 * differ. Name, title and folder path go through the same FilenameRules::tokens, so they are cut
 * into words alike. One pass looks for name words the model dropped, a second for title words it
 * made up, and a last test compares the years. Nothing is kept between calls.
 */
#include "identify/ai_guard.h"

#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "identify/filename_rules.h"
#include "identify/text_pieces.h"

namespace corvel::AIGuard {

namespace {

const std::set<std::string>& articles() {
    static const std::set<std::string> words{"the", "a", "an"};
    return words;
}

void addNumber(std::set<std::string>& words, const std::optional<int64_t>& number) {
    if (!number) return;
    words.insert(fmt::format("{}", *number));
    // ‘05’ in a name is the model's episode 5.
    words.insert(fmt::format("{:02d}", *number));
}

}  // namespace

std::vector<std::string> conflicts(std::string_view fileName, std::string_view folderPath, const Guess& guess) {
    std::string stem = std::filesystem::path(std::string(fileName)).stem().string();
    // Dots and underscores count as separators only in a name without spaces, the same rule as in
    // FilenameRules::parse.
    if (stem.find(' ') == std::string::npos) {
        stem = TextPieces::replacePlain(stem, "_", " ");
        stem = TextPieces::replacePlain(stem, ".", " ");
    }
    const auto nameWords = FilenameRules::tokens(stem);
    const auto nameYear = FilenameRules::splitYear(FilenameRules::clean(stem)).year;

    const auto titleWords = FilenameRules::tokens(guess.title);
    std::set<std::string> modelWords(titleWords.begin(), titleWords.end());
    if (guess.year) modelWords.insert(fmt::format("{}", *guess.year));
    // The episode title can excuse a word of the name, but its own words are not checked for
    // additions below.
    if (guess.episodeTitle)
        for (auto& word : FilenameRules::tokens(*guess.episodeTitle)) modelWords.insert(std::move(word));
    addNumber(modelWords, guess.season);
    addNumber(modelWords, guess.episode);

    const auto& junk = FilenameRules::junkTokens();
    std::vector<std::string> sentences;

    std::vector<std::string> leftOut;
    for (const auto& word : nameWords)
        if (!junk.count(word) && !articles().count(word) && !modelWords.count(word)) leftOut.push_back(word);
    if (!leftOut.empty())
        sentences.push_back("The model left out “" + TextPieces::join(leftOut, " ") + "” from the file name");

    // Built from the unfiltered name words, so ‘1080p’ in a title passes only when the name or the
    // folder path holds it too.
    std::set<std::string> allowed(nameWords.begin(), nameWords.end());
    for (auto& word : FilenameRules::tokens(folderPath)) allowed.insert(std::move(word));
    // Junk is not excused here: a model that adds ‘1080p’ to a title has invented it.
    std::vector<std::string> added;
    for (const auto& word : titleWords)
        if (!allowed.count(word) && !articles().count(word)) added.push_back(word);
    if (!added.empty())
        sentences.push_back("The model added “" + TextPieces::join(added, " ") + "”, which isn't in the name");

    // A year missing on either side is no disagreement.
    if (nameYear && guess.year && *nameYear != *guess.year)
        sentences.push_back(fmt::format("File says {}, model says {}", *nameYear, *guess.year));
    return sentences;
}

}  // namespace corvel::AIGuard
