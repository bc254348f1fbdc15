// Languages: the many ways a language is written (ISO 639 two- and three-letter codes, English
// names) turned into one canonical three-letter code and back into an English name, and track names
// cleaned of language and subtitle-format words.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvel::Lang {

struct Row {
    std::vector<std::string> codes;  // the first is the canonical three-letter code
    std::string name;                // English name
};

// The 27 known languages, in lookup order; the last is "und" ("Unknown").
const std::vector<Row>& table();
// Words by which languages name themselves ("français", "deutsch", "日本語"…).
const std::vector<std::string>& nativeNames();
// Subtitle-format noise in track names ("srt", "pgs", "subtitles"…).
const std::vector<std::string>& formatWords();

// The canonical three-letter code of a code or English name ("English", " en ", "fra" → "eng",
// "eng", "fre"); any other three-character text passes through lower-cased; else none.
std::optional<std::string> code(std::string_view text);
// The English name of a code ("UND" → "Unknown"), or the input in upper case.
std::string name(std::string_view code);
// Whether two texts mean the same language.
bool same(std::string_view a, std::string_view b);
// The languages of a list the user wrote ("English, French; deu"), split at ",", ";" and "/".
std::vector<std::string> parseList(std::string_view text);
// What a track name says beyond its language and format ("English (Director's Commentary)" →
// "Director's Commentary"); "SDH (for the hard of hearing)" for subtitles for the deaf; none when
// nothing is left or the track is forced. The result depends on the name alone.
std::optional<std::string> descriptor(const std::optional<std::string>& name, std::string_view language = {});

}  // namespace corvel::Lang
