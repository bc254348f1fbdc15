/*
 * Gives list views their common settings and draws the focus ring on the current row. A view's
 * KeyboardFocus decides first: until it has been told of a key or of focus by keyboard, no ring is
 * painted.
 */
#include "screens/main/row_list.h"

#include <QListView>
#include <QPainter>
#include <QScrollBar>

#include "screens/kit/theme.h"

namespace corvel {

void setUpDrawnRowList(QListView& list) {
    list.setEditTriggers(QAbstractItemView::NoEditTriggers);
    list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list.verticalScrollBar()->setSingleStep(20);
    list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list.setFrameShape(QFrame::NoFrame);
    list.setContextMenuPolicy(Qt::CustomContextMenu);
}

bool KeyboardFocus::shows(const QWidget& widget) const { return byKeyboard_ && widget.hasFocus(); }

void paintFocusRing(QPainter& painter, const QRectF& rect, qreal radius, const QWidget& widget) {
    Theme::paintFocusRing(painter, rect, radius, Theme::color(Tone::accent, widget));
}

void paintCurrentRowRing(QAbstractItemView& view, const KeyboardFocus& focus, int inset, qreal radius) {
    const QModelIndex current = view.currentIndex();
    if (!current.isValid() || !focus.shows(view)) return;
    QPainter painter(view.viewport());
    // With an inset of 4, a row 200 wide and 30 high at (0, 0) gets a ring 192 by 28 at (4, 1).
    paintFocusRing(painter, QRectF(view.visualRect(current)).adjusted(inset, 1, -inset, -1), radius, view);
}

}  // namespace corvel
