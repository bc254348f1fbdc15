// The painter of a Review row, and the geometry the list's mouse handling shares with it.
#pragma once

#include <QStyledItemDelegate>

#include "screens/main/item_list_model.h"

namespace corvel {

// Paints a row: poster, title over the second line, the status with its dot, and the button.
class ItemRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    struct Layout {
        QRectF poster;
        QRect title;
        QRect subtitle;
        QRectF dot;
        QRect status;
        QRect button;
    };
    static constexpr int padding = 6;
    static constexpr int posterWidth = 48;
    static constexpr int posterHeight = 70;
    static constexpr int spacing = 16;
    static constexpr int inset = 10;
    // Below this a title is more ellipsis than words.
    static constexpr int titleMinimum = 96;

    ItemRowDelegate(const ItemListModel& rows, QObject* parent = nullptr);
    static Layout layout(const QRect& rect, const ItemRowData& row);
    // The row's second line as drawn within `width`: cut at its end, but a name that tells the row
    // apart stays whole while it fits and is then cut at its start.
    static QString fitSecondLine(const QFontMetrics& metrics, const ItemRowData& row, int width);
    // The narrowest row in which every row's status (on two lines where it is long) and button are
    // whole and its title keeps `titleMinimum`.
    static int minimumWidth(const ItemListModel& rows);
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const ItemListModel& rows_;
};

}  // namespace corvel
