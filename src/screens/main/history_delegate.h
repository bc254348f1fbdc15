// The painter of the History list's lines: a day's title, a row on its day's card with its poster,
// status, time and chevron, and the card behind an open row's details.
#pragma once

#include <QStyledItemDelegate>

#include "screens/main/history_list_model.h"

namespace corvel {

class HistoryView;

class HistoryDelegate : public QStyledItemDelegate {
public:
    HistoryDelegate(HistoryView& view, HistoryListModel& lines);

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void paintDay(QPainter& painter, const QRect& rect, const HistoryListModel::Line& line) const;
    void paintRow(QPainter& painter, const QRect& rect, const HistoryListModel::Line& line) const;
    void paintPoster(QPainter& painter, const QRectF& rect, const HistoryRow& row, qreal ratio) const;

    HistoryView& view_;
    HistoryListModel& lines_;
};

}  // namespace corvel
