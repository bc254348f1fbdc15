// How the details form shows and reads its values: lists as one text joined with ", ", and the
// season and episode as whole numbers in the locale's format.
#pragma once

#include <QLocale>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvel::DetailsFormPresenter {

// "Ann, Bo"; the empty text for an empty list.
std::string listText(const std::vector<std::string>& entries);
// Split at every comma; spaces and tabs trimmed from both ends of each piece (line breaks stay),
// empty pieces dropped.
std::vector<std::string> listFrom(const std::string& text);

// The number with the locale's digits and grouping; empty when absent.
QString numberText(std::optional<int64_t> number, const QLocale& locale = QLocale());

// The highest season or episode a file can hold.
inline constexpr int64_t largestNumber = 65535;
struct NumberEntry {
    bool valid = false;
    std::optional<int64_t> number;  // absent for an empty text
};
// A whole number from 0 to 65,535 in the locale's format, or the empty text; anything else (a
// sign, a fraction, a letter, a number out of range) is not valid.
NumberEntry numberFrom(const QString& text, const QLocale& locale = QLocale());
// Shown under a number field whose text is not valid.
QString numberProblem();

}  // namespace corvel::DetailsFormPresenter
