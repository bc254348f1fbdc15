/*
 * Turns the keyboard and mouse events of a list into the state of the focus ring, calls to the key
 * handler and the pressed look of a drawn button. A press on a button remembers its row, moves
 * switch the look on and off, and the release ends it; the delegate asks pressedButton() for the
 * result as it paints. Mouse events also go on to QListView.
 */
#include "screens/main/item_list.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>
#include <iterator>

#include "screens/main/item_row_delegate.h"

namespace corvel {

ItemList::ItemList(KeyHandler keys, QWidget* parent) : QListView(parent), keys_(std::move(keys)) {}

void ItemList::focusInEvent(QFocusEvent* event) {
    focus_.focusIn(event->reason());
    QListView::focusInEvent(event);
}

void ItemList::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    // Drawn after the rows, so the ring lies on top of them.
    paintCurrentRowRing(*this, focus_, ItemRowDelegate::inset, 8);
}

void ItemList::keyPressEvent(QKeyEvent* event) {
    // Moving through the rows by keys shows where the keys are.
    static constexpr int moves[] = {Qt::Key_Up,  Qt::Key_Down,   Qt::Key_Home,
                                    Qt::Key_End, Qt::Key_PageUp, Qt::Key_PageDown};
    if (std::find(std::begin(moves), std::end(moves), event->key()) != std::end(moves) && !focus_.shows(*this)) {
        focus_.keyUsed();
        viewport()->update();
    }
    // Return does what the current row's button does: the drawn buttons take no focus of their own.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && keys_ && keys_(event->key())) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
        if (event->modifiers() == Qt::NoModifier && keys_ && keys_(event->key())) {
            event->accept();
            return;
        }
        // Without a selection the forward delete passes on to whoever wants it.
        if (event->key() == Qt::Key_Delete) {
            event->ignore();
            return;
        }
    }
    QListView::keyPressEvent(event);
}

std::optional<int> ItemList::pressedButton() const {
    // Removing the row during a press invalidates the persistent index, and then no button counts
    // as pressed.
    if (!pressed_.isValid() || !pressedInside_) return std::nullopt;
    return pressed_.row();
}

bool ItemList::onButton(const QModelIndex& index, const QPoint& at) const {
    const auto* rows = qobject_cast<const ItemListModel*>(model());
    if (!rows || !index.isValid() || index.row() >= rows->rowCount()) return false;
    // The same layout() that the delegate paints with, so the spot that reacts is the spot drawn.
    return ItemRowDelegate::layout(visualRect(index), rows->row(index.row())).button.contains(at);
}

void ItemList::showPressed(bool inside) {
    if (inside == pressedInside_) return;
    pressedInside_ = inside;
    if (pressed_.isValid()) viewport()->update(visualRect(pressed_));
}

void ItemList::mousePressEvent(QMouseEvent* event) {
    // Asked before pointerUsed(), which can change the answer: a ring on screen until now needs a
    // repaint.
    if (focus_.shows(*this)) viewport()->update();
    focus_.pointerUsed();
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    if (event->button() == Qt::LeftButton && onButton(index, at)) {
        pressed_ = index;
        showPressed(true);
    }
    QListView::mousePressEvent(event);
}

void ItemList::mouseMoveEvent(QMouseEvent* event) {
    // Tested against the row that was pressed, not the one under the mouse, so dragging onto
    // another row's button presses nothing.
    if (pressed_.isValid()) showPressed(onButton(pressed_, event->position().toPoint()));
    QListView::mouseMoveEvent(event);
}

void ItemList::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && pressed_.isValid()) {
        // Before the index is cleared, since showPressed() needs it to find the area to repaint.
        showPressed(false);
        pressed_ = QPersistentModelIndex();
    }
    QListView::mouseReleaseEvent(event);
}

}  // namespace corvel
