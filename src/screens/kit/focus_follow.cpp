#include "screens/kit/focus_follow.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>
#include <algorithm>

namespace corvel::FocusFollow {
namespace {

// The one value of a scroll bar that shows [first, last] (widened by the mark's room) whole, or its
// start when it is longer than the view; the value it has when that is shown already.
int showing(int value, int view, int first, int last) {
    if (first - markRoom < value) return first - markRoom;
    if (last + markRoom > value + view) return std::min(first - markRoom, last + markRoom - view);
    return value;
}

// Every scroll pane round the control, the innermost first, scrolls so that the control and its
// mark are in view.
void bringIntoView(QWidget& control) {
    for (QWidget* up = control.parentWidget(); up; up = up->parentWidget()) {
        auto* scroll = qobject_cast<QScrollArea*>(up);
        if (!scroll || !scroll->widget() || !scroll->widget()->isAncestorOf(&control)) continue;
        const QRect place(control.mapTo(scroll->widget(), QPoint(0, 0)), control.size());
        const QSize view = scroll->viewport()->size();
        QScrollBar* across = scroll->horizontalScrollBar();
        QScrollBar* down = scroll->verticalScrollBar();
        across->setValue(showing(across->value(), view.width(), place.left(), place.right()));
        down->setValue(showing(down->value(), view.height(), place.top(), place.bottom()));
    }
}

// A window opened over another: a sheet, a question, Settings; not a menu or a tooltip.
bool isOwnedWindow(const QWidget& widget) {
    const Qt::WindowType type = widget.windowType();
    return widget.isWindow() && widget.parentWidget() &&
           (type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet);
}

// What the follower saw last: whether the last input was a key, and whether the focus that came
// last moved on from a control that went away.
struct Seen {
    bool byKeyboard = false;
    bool movedOn = false;
};
Seen seen;

bool isTabReason(Qt::FocusReason reason) { return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason; }

class FocusFollower : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!watched->isWidgetType()) return QObject::eventFilter(watched, event);
        auto* widget = static_cast<QWidget*>(watched);
        switch (event->type()) {
            case QEvent::KeyPress:
                seen.byKeyboard = true;
                break;
            case QEvent::MouseButtonPress:
                seen.byKeyboard = false;
                endMark(*widget->window());
                break;
            case QEvent::Show:
                // Opened by a key (Space on a button, Return on a row, a shortcut), a window shows
                // where its focus is at once, its default button's ring among others.
                if (seen.byKeyboard && isOwnedWindow(*widget)) widget->setAttribute(Qt::WA_KeyboardFocusChange);
                break;
            case QEvent::FocusOut:
                // Qt moves the focus on from a control hidden or disabled with it as Tab would:
                // the control has gone already when it loses the focus.
                if (isTabReason(static_cast<QFocusEvent*>(event)->reason()) &&
                    (!widget->isVisible() || !widget->isEnabled()))
                    expectMoveOn();
                break;
            case QEvent::FocusIn: {
                const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
                seen.movedOn = goingAway_ && isTabReason(reason);
                goingAway_ = false;
                // The mark of the window's controls, as the last input left it.
                if (seen.movedOn) widget->window()->setAttribute(Qt::WA_KeyboardFocusChange, seen.byKeyboard);
                if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                    reason == Qt::ShortcutFocusReason)
                    // Once the pane is laid out with what the focus may have opened.
                    QMetaObject::invokeMethod(
                        this,
                        [control = QPointer<QWidget>(widget)] {
                            if (control && control->hasFocus() && control->isVisible()) bringIntoView(*control);
                        },
                        Qt::QueuedConnection);
                break;
            }
            default:
                break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // The focus that comes next, in this turn of the event loop, moved on from the control gone.
    void expectMoveOn() {
        if (goingAway_) return;
        goingAway_ = true;
        QMetaObject::invokeMethod(
            this, [this] { goingAway_ = false; }, Qt::QueuedConnection);
    }

    // Tab and Backtab set the window's flag that the keyboard moved the focus, and nothing clears
    // it: a click does here, so that the mark goes with the click, also where the control's
    // surroundings draw it.
    static void endMark(QWidget& window) {
        if (!window.testAttribute(Qt::WA_KeyboardFocusChange)) return;
        window.setAttribute(Qt::WA_KeyboardFocusChange, false);
        QWidget* focused = QApplication::focusWidget();
        if (!focused) return;
        focused->update();
        if (QWidget* around = focused->parentWidget())
            around->update(focused->geometry().adjusted(-markRoom, -markRoom, markRoom, markRoom));
    }

    bool goingAway_ = false;
};

}  // namespace

void install(QApplication& app) { app.installEventFilter(new FocusFollower(&app)); }

bool cameByKeyboard(Qt::FocusReason reason) {
    if (!isTabReason(reason) && reason != Qt::ShortcutFocusReason) return false;
    return !seen.movedOn || seen.byKeyboard;
}

}  // namespace corvel::FocusFollow
