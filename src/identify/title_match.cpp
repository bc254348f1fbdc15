/*
 * Both comparisons bring their two titles to one normal form, lower-case ASCII letters and digits
 * with single spaces, and then compare whole words, never the raw text.
 */
#include "identify/title_match.h"

#include <algorithm>
#include <set>

#include "foundation/text.h"
#include "identify/comparison_fold.h"
#include "identify/text_pieces.h"

namespace corvel::TitleMatch {

std::string normalise(std::string_view title) {
    static const Regex apostrophes("['’`]");
    static const Regex versus("\\bversus\\b");
    static const Regex other("[^a-z0-9 ]");
    static const Regex article("^(the|a|an) ");
    static const Regex spaces("\\s+");

    std::string text = ComparisonFold::fold(title);
    // These replacements run before `other`, which would blank the signs out; the added spaces
    // keep the new words apart, so "Tom&Jerry" becomes "tom and jerry".
    text = TextPieces::replacePlain(text, "&", " and ");
    text = TextPieces::replacePlain(text, "¹", " 1");
    text = TextPieces::replacePlain(text, "²", " 2");
    text = TextPieces::replacePlain(text, "³", " 3");
    // Apostrophes go without a space so that ‘Don't’ stays one word.
    text = apostrophes.replaceAll(text, "");
    text = versus.replaceAll(text, "vs");
    text = other.replaceAll(text, " ");
    text = article.replaceAll(text, "");
    text = spaces.replaceAll(text, " ");
    return Text::trimSpaces(text);
}

double similarity(std::string_view a, std::string_view b) {
    const std::string left = normalise(a);
    const std::string right = normalise(b);
    // Without this, two titles that both lose everything would count as equal and score 1.0.
    if (left.empty() || right.empty()) return 0.0;
    if (left == right) return 1.0;
    const auto leftWords = TextPieces::words(left);
    const auto rightWords = TextPieces::words(right);
    const std::set<std::string> setA(leftWords.begin(), leftWords.end());
    const std::set<std::string> setB(rightWords.begin(), rightWords.end());
    size_t shared = 0;
    for (const auto& word : setA) shared += setB.count(word);
    // Order and repeats don't count: {big, short} against {big, short, story} gives 2 * 2 / (2 +
    // 3) = 0.8.
    return 2.0 * static_cast<double>(shared) / static_cast<double>(setA.size() + setB.size());
}

bool isPrefix(std::string_view shorter, std::string_view longer) {
    const auto head = TextPieces::words(normalise(shorter));
    const auto whole = TextPieces::words(normalise(longer));
    // Titles of equal length are refused, and std::equal can't run past the end of `whole`.
    if (head.empty() || head.size() >= whole.size()) return false;
    return std::equal(head.begin(), head.end(), whole.begin());
}

}  // namespace corvel::TitleMatch
