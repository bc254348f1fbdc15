/*
 * Makes the fonts of the list's lines from a size that may be fractional.
 */
#include "screens/main/history_look.h"

#include <algorithm>
#include <cmath>

#include "screens/kit/theme.h"

namespace corvel::HistoryLook {

QFont fontOf(qreal points, QFont::Weight weight) {
    QFont font = Theme::font(TextStyle::body, weight);
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(points))));
    // A pixel size must be whole, so 13.5 is set as 10.125 typographic points instead, which
    // replaces the pixel size.
    if (std::abs(points - std::round(points)) > 0.01) font.setPointSizeF(points * 72.0 / 96.0);
    return font;
}

}  // namespace corvel::HistoryLook
