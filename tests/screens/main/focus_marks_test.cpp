// Every control's mark of the keyboard's focus stands out at 3:1 or more from what is around it, in
// both looks, as the user sees it in a window.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>

#include "screens/kit/alerts.h"
#include "screens/kit/chevron_disclosure.h"
#include "screens/kit/form_controls.h"
#include "screens/kit/small_controls.h"
#include "screens/kit/theme.h"
#include "screens/main/focus_walk.h"
#include "screens/main/push_buttons.h"
#include "screens/main/symbol_button.h"
#include "screens/review/choice_row.h"
#include "screens/review/harness.h"
#include "screens/review/inspector_view.h"

namespace corvel {
namespace {

// One case of the table below: a name for the failure message and a factory that builds the
// control. The parent passed in owns what is built, so nothing here deletes it. The widget
// returned is the one that must take the focus, which can be a part inside a larger widget.
struct Control {
    const char* what;
    std::function<QWidget*(QWidget* parent)> make;
};

// The mark of a control reached with Tab, as the keyboard's user reaches it: a click marks nothing.
test::FocusMark markOf(QWidget& window, QWidget& control, QWidget& elsewhere) {
    // Each press goes to whichever widget has the focus at that moment, since the focus moves on
    // with every Tab. The limit of ten makes a widget that Tab can't reach fail the expectation
    // below instead of looping for ever.
    const auto tabTo = [](QWidget& widget) {
        for (int presses = 0; presses < 10 && !widget.hasFocus(); ++presses)
            test::press(QApplication::focusWidget(), Qt::Key_Tab);
        test::drain();
        EXPECT_TRUE(widget.hasFocus());
    };
    // Focus set from code gives the first Tab press a widget to go to. If that worked, the first
    // tabTo presses nothing and only checks; the second then moves to the control by real Tab
    // presses, which is the way of arriving that has to show a mark.
    elsewhere.setFocus();
    tabTo(elsewhere);
    tabTo(control);
    return test::markOfFocused(window);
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
        {"large prominent button",
         [](QWidget* parent) { return new PushButton("Clear Results", PushButton::Role::prominent, true, parent); }},
        {"large push button",
         [](QWidget* parent) { return new PushButton("Show All in Files", PushButton::Role::standard, true, parent); }},
        {"plain push button", [](QWidget* parent) { return new QPushButton(QStringLiteral("Search"), parent); }},
        {"destructive button",
         [](QWidget* parent) { return new PushButton("Cancel", PushButton::Role::destructive, false, parent); }},
        {"small button", [](QWidget* parent) { return smallButton("Change\u2026", parent); }},
        {"menu",
         [](QWidget* parent) {
             // The first item added to an empty combo box becomes the current one, so the closed
             // menu shows "Specials".
             auto* menu = new QComboBox(parent);
             menu->addItems({"Specials", "1"});
             return menu;
         }},
        {"field", [](QWidget* parent) { return new QLineEdit(QStringLiteral("Heat"), parent); }},
        {"search field",
         [](QWidget* parent) {
             auto* field = new QLineEdit(parent);
             field->setPlaceholderText(QStringLiteral("Search"));
             field->setClearButtonEnabled(true);
             return field;
         }},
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
             // The title button is returned, not the disclosure, because it is the part whose
             // focus is tested.
             auto* disclosure = new ChevronDisclosure(
                 "Technical details", [] { return new QWidget; }, parent);
             return static_cast<QWidget*>(disclosure->titleButton());
         }},
    };
    // Every pair of control and look gets a new window, so neither focus nor look carries over
    // from the case before.
    for (const Look look : {Look::light, Look::dark})
        for (const Control& c : controls) {
            SCOPED_TRACE(testing::Message() << c.what << (look == Look::dark ? " dark" : " light"));
            QWidget window;
            Theme::applyLook(window, look);
            window.setAutoFillBackground(true);
            auto* layout = new QVBoxLayout(&window);
            QWidget* control = c.make(&window);
            // The layout needs the window's own child. Adding a widget nested in another would
            // reparent it to the window and pull it out of its holder, so for such a control the
            // holder is added instead.
            layout->addWidget(control->parentWidget() == &window ? control : control->parentWidget());
            layout->addStretch(1);
            // Made after the control, this field comes later in the Tab order, so Tab from here
            // wraps round to the start of the window and reaches the control from there.
            auto* elsewhere = new QLineEdit(&window);
            layout->addWidget(elsewhere);
            window.resize(240, 140);
            window.show();
            window.activateWindow();
            // A widget's hasFocus() is true only in the active window, so the Tab walk can't begin
            // before this. A failure here ends the whole test, while the expectations below let
            // the remaining controls run.
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
            const test::FocusMark mark = markOf(window, *control, *elsewhere);
            EXPECT_TRUE(mark.shows()) << mark.told();
            EXPECT_GE(mark.contrast, 3.0) << mark.told();
        }
}

// Without the focus, a text field's edge stands out from the window round it and from the field.
TEST(FocusMarks, ATextFieldsEdgeShowsInBothLooks) {
    for (const Look look : {Look::light, Look::dark}) {
        SCOPED_TRACE(look == Look::dark ? "dark" : "light");
        QWidget window;
        Theme::applyLook(window, look);
        window.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&window);
        auto* field = new QLineEdit(&window);
        field->setPlaceholderText(QStringLiteral("Search"));
        field->setClearButtonEnabled(true);
        layout->addWidget(field);
        window.resize(240, 60);
        const QImage image = test::render(window);
        // The point lies on the field's left border, halfway down: a field at (9, 9) that is 24
        // high gives (9, 21). The colours compared with it are then at x = 8, in the window, and
        // at x = 11, inside the field, passing over the pixel right beside the line. Widget
        // coordinates serve directly as image coordinates, which supposes one image pixel per
        // unit.
        const QPoint edge = field->geometry().topLeft() + QPoint(0, field->height() / 2);
        const QColor line(image.pixel(edge));
        EXPECT_GE(Theme::contrast(line, QColor(image.pixel(edge - QPoint(1, 0)))), 3.0);
        EXPECT_GE(Theme::contrast(line, QColor(image.pixel(edge + QPoint(2, 0)))), 3.0);
    }
}

TEST(FocusMarks, TheButtonsOfAQuestionShowTheirMarksInBothLooks) {
    MessageBoxAlerts alerts;
    for (const Look look : {Look::light, Look::dark}) {
        // Set for the whole application, not for one window as in the other tests, because the
        // question opens in a box that this test doesn't build itself.
        Theme::applyLook(look);
        QWidget owner;
        owner.resize(400, 300);
        owner.show();
        const AlertHandle handle =
            alerts.ask(&owner, QStringLiteral("Clear all history?"), QStringLiteral("The list is emptied."),
                       {QStringLiteral("Cancel"), QStringLiteral("Clear History")}, [](auto) {});
        test::drain();
        QMessageBox* box = owner.findChild<QMessageBox*>();
        // If the box isn't a child of the owner, it is looked for among the visible top-level
        // windows. The cast gives null for any other window, such as the owner, so the search goes
        // on until a message box turns up.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (!box && top->isVisible()) box = qobject_cast<QMessageBox*>(top);
        ASSERT_NE(box, nullptr);
        box->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(box));
        std::vector<QWidget*> visited;
        for (const std::string& failure : test::walkWithTab(*box, 20, &visited))
            ADD_FAILURE() << (look == Look::dark ? "dark: " : "light: ") << failure;
        // A walk that reached no button would have no failures to report, so the two answers must
        // also account for at least two visited widgets.
        EXPECT_GE(visited.size(), 2u);
        // Closed and drained while the owner still exists, so that the next round's search doesn't
        // meet this box again.
        handle.close();
        test::drain();
    }
    // The look is shared by the application, so later tests get the light one back.
    Theme::applyLook(Look::light);
}

TEST(FocusMarks, AClickEndsTheMarkThatTabGave) {
    for (const Look look : {Look::light, Look::dark}) {
        SCOPED_TRACE(look == Look::dark ? "dark" : "light");
        QWidget window;
        Theme::applyLook(window, look);
        window.setAutoFillBackground(true);
        auto* layout = new QHBoxLayout(&window);
        auto* details = new PageTab(InspectorPresenter::Page::details, &window);
        auto* tracks = new PageTab(InspectorPresenter::Page::tracks, &window);
        auto* button = new PushButton("Start", PushButton::Role::prominent, false, &window);
        layout->addWidget(details);
        layout->addWidget(tracks);
        layout->addWidget(button);
        window.resize(300, 90);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        // The list's type is spelled out because the two pointers differ in type. The prominent
        // button comes second: it starts with the focus, loses it to the first tab by Tab, and is
        // then clicked.
        for (QWidget* clicked : std::initializer_list<QWidget*>{tracks, button}) {
            button->setFocus();
            for (int presses = 0; presses < 10 && !details->hasFocus(); ++presses)
                test::press(QApplication::focusWidget(), Qt::Key_Tab);
            // Proves that there was a mark to end; without this, the check after the click could
            // pass for a tab that never showed one.
            EXPECT_TRUE(test::markOfFocused(window).shows());
            test::click(clicked);
            test::drain();
            // Whether the click moves the focus or leaves it on the first tab is left open. Some
            // widget must hold it, and that one is measured.
            ASSERT_NE(QApplication::focusWidget(), nullptr);
            EXPECT_EQ(test::markOfFocused(window).strong, 0)
                << test::describe(*QApplication::focusWidget()) << " keeps a mark after a click";
        }
    }
}

}  // namespace
}  // namespace corvel
