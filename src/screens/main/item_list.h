// The Review list's view: its keys and its rows' drawn buttons.
#pragma once

#include <QListView>
#include <QPersistentModelIndex>
#include <functional>
#include <optional>

#include "screens/main/row_list.h"

namespace corvel {

// The list; the two delete keys and Return go to the screen. A row's drawn button looks pressed
// while the mouse, pressed on it, stays over it.
class ItemList : public QListView {
    Q_OBJECT
public:
    // Answers whether the key was taken.
    using KeyHandler = std::function<bool(int key)>;
    explicit ItemList(KeyHandler keys, QWidget* parent = nullptr);

    // The row whose button is drawn pressed.
    std::optional<int> pressedButton() const;
    // The current row carries the focus ring: the list has the focus, which came by the keyboard.
    bool marksFocus() const { return focus_.shows(*this); }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool onButton(const QModelIndex& index, const QPoint& at) const;
    void showPressed(bool inside);

    KeyHandler keys_;
    KeyboardFocus focus_;
    QPersistentModelIndex pressed_;
    bool pressedInside_ = false;
};

}  // namespace corvel
