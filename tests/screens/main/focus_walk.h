// The mark of the keyboard's focus as the user sees it: each control that Tab reaches, drawn with
// the focus and without it. The pixels the focus changed are the mark; the pixels beside them that
// it left as they were are the background it is seen on. The mark shows when it stands out from
// that background at 3:1 or more on both sides, two pixels wide, as a ring round its control: the
// one kind of mark every control shows, inside the panes that show its control.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMap>
#include <QSet>
#include <algorithm>
#include <string>
#include <vector>

#include "screens/kit/theme.h"
#include "screens/review/harness.h"

namespace corvel::test {

struct FocusMark {
    // Pixels the focus changed that stand out at 3:1 or more from each pixel beside them that it
    // left as it was, or that lie wholly in the mark's colour between other pixels of the mark.
    int strong = 0;
    // Those of them on the mark's outer edge, beside what lies outside it.
    int outerEdge = 0;
    // Those of them within six pixels of the edge of the box round them all: a ring's, also in its
    // bends.
    int alongEdge = 0;
    // Whether the mark closes round something that it leaves as it was: a ring does.
    bool closed = false;
    // Round the strong pixels.
    QRect box;
    // The contrast of the mark's colour (the commonest colour the focus drew) against the background
    // beside it, as it holds along nineteen twentieths of the mark; 1 when the focus changed nothing.
    double contrast = 1;
    // Whether the mark lies wholly inside what the panes round the control show of it: a control
    // scrolled out of its pane shows nothing, and one half out shows half a ring.
    bool inView = false;

    // Its width: a ring two pixels wide holds about two pixels for each of its outer edge, a
    // one-pixel outline one.
    double width() const { return outerEdge == 0 ? 0 : static_cast<double>(strong) / outerEdge; }
    // A closed ring two pixels wide along the edge of its box; no outline, underline or tint.
    bool shows() const { return closed && width() >= 1.7 && alongEdge >= 0.9 * strong; }
    std::string told() const {
        return std::to_string(strong) + " pixels at 3:1, " + std::to_string(width()) + " wide" +
               (closed ? "" : ", open") + ", " + std::to_string(alongEdge) + " along the edge of " +
               std::to_string(box.width()) + "x" + std::to_string(box.height()) + ", its colour at " +
               std::to_string(contrast) + ":1" + (inView ? "" : ", not in view");
    }
};

inline std::string describe(const QWidget& widget) {
    std::string text = widget.metaObject()->className();
    if (!widget.objectName().isEmpty()) text += " \"" + widget.objectName().toStdString() + "\"";
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget); button && !button->text().isEmpty())
        text += " '" + button->text().toStdString() + "'";
    if (!widget.accessibleName().isEmpty()) text += " (" + widget.accessibleName().toStdString() + ")";
    return text;
}

// A text field selects its text when Tab reaches it; the selection is no mark.
inline void dropSelection(QWidget& widget) {
    if (auto* line = qobject_cast<QLineEdit*>(&widget)) line->deselect();
}

// The mark of the control that has the focus now: the window drawn with it, then without any focus.
// The focus goes back to it as Tab gave it.
inline FocusMark markOfFocused(QWidget& window) {
    QWidget* focused = QApplication::focusWidget();
    FocusMark mark;
    if (!focused) return mark;
    dropSelection(*focused);
    drain();
    const QImage after = render(window);
    focused->clearFocus();
    drain();
    const QImage before = render(window);
    focused->setFocus(Qt::TabFocusReason);
    dropSelection(*focused);
    drain();
    // A ring may be drawn just outside the control, or by the frame around it.
    const QRect area = QRect(focused->mapTo(&window, QPoint(0, 0)), focused->size())
                           .adjusted(-12, -12, 12, 12)
                           .intersected(window.rect());
    const auto at = [&](QPoint point) {
        return static_cast<size_t>((point.y() - area.top()) * area.width() + point.x() - area.left());
    };
    const QPoint steps[] = {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)};
    // The pixels the focus changed, and not only by a shade that nobody sees (a face a tint lighter).
    std::vector<bool> changed(static_cast<size_t>(area.width() * area.height()));
    QMap<QRgb, int> colours;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb is = after.pixel(x, y);
            const QRgb was = before.pixel(x, y);
            if (is == was || Theme::contrast(QColor(is), QColor(was)) < 1.25) continue;
            changed[at(QPoint(x, y))] = true;
            ++colours[is];
        }
    if (colours.isEmpty()) return mark;
    // The mark's colour: the one the focus drew most.
    QRgb colour = colours.firstKey();
    for (auto c = colours.begin(); c != colours.end(); ++c)
        if (c.value() > colours[colour]) colour = c.key();
    // What lies outside the mark: the unchanged pixels reached from the area's edge without crossing it.
    std::vector<bool> outside(changed.size());
    std::vector<QPoint> reach;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if ((x == area.left() || x == area.right() || y == area.top() || y == area.bottom()) &&
                !changed[at(QPoint(x, y))]) {
                outside[at(QPoint(x, y))] = true;
                reach.emplace_back(x, y);
            }
    while (!reach.empty()) {
        const QPoint point = reach.back();
        reach.pop_back();
        for (const QPoint step : steps) {
            const QPoint next = point + step;
            if (!area.contains(next) || changed[at(next)] || outside[at(next)]) continue;
            outside[at(next)] = true;
            reach.push_back(next);
        }
    }
    std::vector<QPoint> strong;
    std::vector<double> ofTheColour;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QPoint point(x, y);
            if (!changed[at(point)]) {
                if (!outside[at(point)]) mark.closed = true;
                continue;
            }
            // Against the background beside it, the weakest; 0 when all its neighbours changed too.
            double weakest = 0;
            bool onOuterEdge = false;
            for (const QPoint step : steps) {
                const QPoint next = point + step;
                if (area.contains(next) && changed[at(next)]) continue;
                onOuterEdge = onOuterEdge || !area.contains(next) || outside[at(next)];
                if (!after.rect().contains(next)) continue;
                const double contrast = Theme::contrast(QColor(after.pixel(point)), QColor(after.pixel(next)));
                weakest = weakest == 0 ? contrast : std::min(weakest, contrast);
            }
            const bool ofTheMark = after.pixel(point) == colour;
            if (ofTheMark && weakest > 0) ofTheColour.push_back(weakest);
            if (weakest == 0 ? !ofTheMark : weakest < 3.0) continue;
            strong.push_back(point);
            mark.box |= QRect(point, QSize(1, 1));
            if (onOuterEdge) ++mark.outerEdge;
        }
    // Where the ring bends, its smoothed edge tints a pixel or two of the background beside it: the
    // contrast is the one that holds all along the mark but for those.
    if (!ofTheColour.empty()) {
        std::sort(ofTheColour.begin(), ofTheColour.end());
        mark.contrast = ofTheColour[ofTheColour.size() / 20];
    }
    mark.strong = static_cast<int>(strong.size());
    // What the control's panes show: each one round it cuts off what lies outside it.
    QRect shown = window.rect();
    for (const QWidget* up = focused->parentWidget(); up && up != &window; up = up->parentWidget())
        shown &= QRect(up->mapTo(&window, QPoint(0, 0)), up->size());
    mark.inView = !mark.box.isEmpty() && shown.contains(mark.box);
    for (const QPoint point : strong)
        if (std::min({point.x() - mark.box.left(), mark.box.right() - point.x(), point.y() - mark.box.top(),
                      mark.box.bottom() - point.y()}) < 6)
            ++mark.alongEdge;
    return mark;
}

// Whether a stop's mark is seen: a ring at 3:1, inside the panes that show its control.
inline bool isSeen(const FocusMark& mark) { return mark.shows() && mark.contrast >= 3.0 && mark.inView; }

// Presses Tab from the window's first control until the focus comes back round (or `limit` stops),
// and gives a failure text for each control whose mark is not seen. `visited` gets each control.
// With `fromWhereItIs`, the control the window holds the focus on now (as it opened) is the first
// stop, before any Tab.
inline std::vector<std::string> walkWithTab(QWidget& window, int limit = 80, std::vector<QWidget*>* visited = nullptr,
                                            bool fromWhereItIs = false) {
    QApplication::setCursorFlashTime(0);
    std::vector<std::string> failures;
    QSet<QWidget*> seen;
    for (int stop = 0; stop < limit; ++stop) {
        QWidget* from = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
        if (stop > 0 || !fromWhereItIs) press(from, Qt::Key_Tab);
        drain();
        QWidget* focused = QApplication::focusWidget();
        if (!focused || seen.contains(focused)) break;
        seen.insert(focused);
        if (visited) visited->push_back(focused);
        const FocusMark mark = markOfFocused(window);
        if (!isSeen(mark)) failures.push_back(describe(*focused) + ": " + mark.told());
    }
    return failures;
}

}  // namespace corvel::test
