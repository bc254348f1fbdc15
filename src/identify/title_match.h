// Comparison of a title read from a file with a title from a catalogue: a normal form, a word-set
// similarity and a leading-words test.
#pragma once

#include <string>
#include <string_view>

namespace corvel::TitleMatch {

// Folded, articles and punctuation gone: ‘The Café & Bar’ gives ‘cafe and bar’.
std::string normalise(std::string_view title);
// Dice coefficient of the two normal forms' word sets, 0.0 to 1.0; 0.0 when either is empty.
double similarity(std::string_view a, std::string_view b);
// True when `shorter`'s words lead `longer`'s and `longer` has more words.
bool isPrefix(std::string_view shorter, std::string_view longer);

}  // namespace corvel::TitleMatch
