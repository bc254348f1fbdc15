/*
 * Turns list and number values into the text of the form's fields and reads typed text back. A
 * text that is no acceptable number comes back as not valid, apart from an absent number, so the
 * caller can tell a mistake from an emptied field.
 */
#include "screens/review/details_form_presenter.h"

#include <fmt/format.h>

namespace corvel::DetailsFormPresenter {

std::string listText(const std::vector<std::string>& entries) { return fmt::format("{}", fmt::join(entries, ", ")); }

std::vector<std::string> listFrom(const std::string& text) {
    std::vector<std::string> entries;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t first = piece.find_first_not_of(" \t");
        // "Ann, , Bo" is cut into "Ann", " " and " Bo"; the middle piece has nothing but blanks
        // and adds no entry.
        if (first != std::string::npos)
            entries.push_back(piece.substr(first, piece.find_last_not_of(" \t") - first + 1));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return entries;
}

QString numberText(std::optional<int64_t> number, const QLocale& locale) {
    return number ? locale.toString(static_cast<qlonglong>(*number)) : QString();
}

NumberEntry numberFrom(const QString& text, const QLocale& locale) {
    // This stands before the parsing, since toLongLong reports an empty text as a failure.
    if (text.isEmpty()) return {true, std::nullopt};
    // The locale's reading takes a sign; a season or episode has none.
    for (const QString& sign : {locale.negativeSign(), locale.positiveSign(), QStringLiteral("-"), QStringLiteral("+")})
        if (text.contains(sign)) return {};
    bool ok = false;
    const qlonglong number = locale.toLongLong(text, &ok);
    // A failed conversion returns 0, which would pass the range test, so ok has to be tested too.
    if (!ok || number < 0 || number > largestNumber) return {};
    return {true, number};
}

QString numberProblem() { return QStringLiteral("Type a whole number from 0 to 65,535."); }

}  // namespace corvel::DetailsFormPresenter
