// The History list's measures in points and its fonts, shared by the painter of its lines and the
// widgets of its open rows: rows sit on a card per day, inset from the list's sides.
#pragma once

#include <QFont>

namespace corvel::HistoryLook {

inline constexpr int cardInset = 16;
inline constexpr int cardRadius = 8;
inline constexpr int rowPadding = 12;
inline constexpr int posterWidth = 30;
inline constexpr int posterHeight = 44;
inline constexpr int posterRadius = 5;
inline constexpr int rowHeight = posterHeight + 2 * 6;
inline constexpr int dayHeight = 34;
inline constexpr int clearHeight = 48;
inline constexpr int itemSpacing = 12;
inline constexpr int timeWidth = 66;
inline constexpr int chevronSize = 11;
inline constexpr int detailsIndent = posterWidth + itemSpacing;
inline constexpr int turnMilliseconds = 200;

// A font of the desktop's family at a size in points that need not be whole.
QFont fontOf(qreal points, QFont::Weight weight = QFont::Normal);

}  // namespace corvel::HistoryLook
