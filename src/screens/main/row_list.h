#pragma once

#include <QFocusEvent>
#include <QRectF>

#include "screens/kit/focus_follow.h"

class QAbstractItemView;
class QListView;
class QPainter;
class QWidget;

namespace corvel {

// A list whose rows are drawn by a delegate: scrolled by pixels in steps of 20, no frame, no
// horizontal bar, no editing, and a context menu of its own.
void setUpDrawnRowList(QListView& list);

// Whether a list came to the keyboard's focus by the keyboard: only then does it mark where it is,
// as a click shows that by itself.
class KeyboardFocus {
public:
    void focusIn(Qt::FocusReason reason) {
        // Coming back with the window keeps what it had.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            byKeyboard_ = FocusFollow::cameByKeyboard(reason);
    }
    void pointerUsed() { byKeyboard_ = false; }
    void keyUsed() { byKeyboard_ = true; }
    // The mark shows on `widget` now.
    bool shows(const QWidget& widget) const;

private:
    bool byKeyboard_ = false;
};

// The focus ring of the desktop's accent, drawn inside `rect` with corners of `radius`.
void paintFocusRing(QPainter& painter, const QRectF& rect, qreal radius, const QWidget& widget);
// The ring around the view's current row, `inset` in from its sides, when `focus` shows.
void paintCurrentRowRing(QAbstractItemView& view, const KeyboardFocus& focus, int inset, qreal radius);

}  // namespace corvel
