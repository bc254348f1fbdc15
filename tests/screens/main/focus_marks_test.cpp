// Every control's mark of the keyboard's focus stands out at 3:1 or more from what is around it, in
// both looks, as the user sees it in a window.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>

#include "screens/kit/chevron_disclosure.h"
#include "screens/kit/form_controls.h"
#include "screens/kit/small_controls.h"
#include "screens/kit/theme.h"
#include "screens/main/push_buttons.h"
#include "screens/main/symbol_button.h"
#include "screens/review/choice_row.h"
#include "screens/review/harness.h"
#include "screens/review/inspector_view.h"

namespace corvel {
namespace {

struct Control {
    const char* what;
    std::function<QWidget*(QWidget* parent)> make;
};

// The strongest contrast between a pixel that the focus changed, within the control, and the same
// pixel before; 1 when nothing changed.
double markContrast(QWidget& window, QWidget& control, QWidget& elsewhere) {
    // Reached with Tab, as the keyboard's user does: a click marks nothing.
    const auto tabTo = [](QWidget& widget) {
        for (int presses = 0; presses < 10 && !widget.hasFocus(); ++presses)
            test::press(QApplication::focusWidget(), Qt::Key_Tab);
        test::drain();
        EXPECT_TRUE(widget.hasFocus());
    };
    elsewhere.setFocus();
    tabTo(elsewhere);
    const QImage before = test::render(window);
    tabTo(control);
    const QImage after = test::render(window);
    const QRect area = QRect(control.mapTo(&window, QPoint(0, 0)), control.size()).intersected(window.rect());
    double strongest = 1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb was = before.pixel(x, y);
            const QRgb is = after.pixel(x, y);
            if (was != is) strongest = std::max(strongest, Theme::contrast(QColor(is), QColor(was)));
        }
    return strongest;
}

TEST(FocusMarks, EveryControlsMarkStandsOutInBothLooks) {
    const Control controls[] = {
        {"symbol button",
         [](QWidget* parent) { return new SymbolButton("gearshape", "Settings", "Settings", parent); }},
        {"stepper button",
         [](QWidget* parent) {
             auto* button = new QToolButton(parent);
             button->setText(QStringLiteral("+"));
             button->setFixedSize(22, 20);
             return button;
         }},
        {"push button",
         [](QWidget* parent) { return new PushButton("Remove All", PushButton::Role::standard, false, parent); }},
        {"prominent button",
         [](QWidget* parent) { return new PushButton("Start", PushButton::Role::prominent, false, parent); }},
        {"destructive button",
         [](QWidget* parent) { return new PushButton("Cancel", PushButton::Role::destructive, false, parent); }},
        {"small button", [](QWidget* parent) { return smallButton("Change\u2026", parent); }},
        {"menu",
         [](QWidget* parent) {
             auto* menu = new QComboBox(parent);
             menu->addItems({"Specials", "1"});
             return menu;
         }},
        {"field", [](QWidget* parent) { return new QLineEdit(QStringLiteral("Heat"), parent); }},
        {"switch", [](QWidget* parent) { return new ToggleSwitch("Apple TV", parent); }},
        {"segments",
         [](QWidget* parent) {
             return new SegmentedControl({"Movie", "TV show"}, parent);
         }},
        {"link", [](QWidget* parent) { return new LinkButton("choose files\u2026", TextStyle::body, parent); }},
        {"check box", [](QWidget* parent) { return new ChoiceBox("English", parent); }},
        {"page tab", [](QWidget* parent) { return new PageTab(InspectorPresenter::Page::tracks, parent); }},
        {"disclosure",
         [](QWidget* parent) {
             auto* disclosure = new ChevronDisclosure(
                 "Technical details", [] { return new QWidget; }, parent);
             return static_cast<QWidget*>(disclosure->titleButton());
         }},
    };
    for (const Look look : {Look::light, Look::dark})
        for (const Control& c : controls) {
            SCOPED_TRACE(testing::Message() << c.what << (look == Look::dark ? " dark" : " light"));
            QWidget window;
            Theme::applyLook(window, look);
            window.setAutoFillBackground(true);
            auto* layout = new QVBoxLayout(&window);
            QWidget* control = c.make(&window);
            layout->addWidget(control->parentWidget() == &window ? control : control->parentWidget());
            layout->addStretch(1);
            auto* elsewhere = new QLineEdit(&window);
            layout->addWidget(elsewhere);
            window.resize(240, 140);
            window.show();
            window.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
            EXPECT_GE(markContrast(window, *control, *elsewhere), 3.0);
        }
}

}  // namespace
}  // namespace corvel
