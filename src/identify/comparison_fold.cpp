/*
 * Turns a text into a form in which spellings that differ only in case or diacritics compare
 * equal. The text is decomposed, stripped of its marks, recomposed and then folded. When ICU
 * cannot normalize, that step is skipped and the rest still runs.
 */
#include "identify/comparison_fold.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace corvel::ComparisonFold {

std::string fold(std::string_view text) {
    icu::UnicodeString input =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(input, status) : input;
    if (U_FAILURE(status)) decomposed = input;

    icu::UnicodeString bare;
    // Steps by code point: i moves by two units for a character outside the basic plane.
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
        i += U16_LENGTH(c);
    }
    // Recompose so that a letter without a diacritic-free form keeps a single code point.
    status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status)) {
        icu::UnicodeString composed = nfc->normalize(bare, status);
        if (U_SUCCESS(status)) bare = composed;
    }
    // Case folding goes further than lower-casing: ‘ß’ becomes ‘ss’.
    bare.foldCase();
    bare.toLower();
    std::string out;
    bare.toUTF8String(out);
    return out;
}

}  // namespace corvel::ComparisonFold
