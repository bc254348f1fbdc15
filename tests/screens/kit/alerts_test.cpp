/*
 * Checks that an alert asks without blocking and reports its answer once, through a completion.
 * Most tests open real message boxes over a shown window, find them among the application's
 * top-level widgets and drive them by key, click or handle. The answer is a button's index in the
 * given list, or none if no button was chosen. Answers and closing may need the event loop, so
 * these tests wait or drain before they read a result. The last test holds the fake implementation
 * to the same rules.
 */
#include "screens/kit/alerts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>
#include <QWindow>

#include "screens/review/harness.h"

namespace corvel {
namespace {

// Hidden boxes are passed over, so one that is closed but not yet deleted isn't taken for the new
// one. The result is null if no box appears in time, which is why callers assert on it first.
QMessageBox* openAlert() {
    QMessageBox* box = nullptr;
    test::waitUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<QMessageBox*>(widget); found && found->isVisible()) box = found;
        return box != nullptr;
    });
    return box;
}

// Keeps every call rather than the last value, so a completion called twice would show. The
// callback holds this, so the object must stay in place until the alert is done.
struct Answers {
    std::vector<std::optional<int>> got;
    AlertCompletion completion() {
        return [this](std::optional<int> button) { got.push_back(button); };
    }
};

TEST(Alerts, KeysPickTheDefaultOrCancel) {
    struct Case {
        QStringList buttons;
        int key;
        std::optional<int> expected;
    };
    // Return takes the first button, even when that is Cancel. Escape takes the button named
    // Cancel wherever it stands; without one it gives none, as “Keep” or a lone “OK” doesn't count
    // as cancelling.
    const Case cases[] = {
        {{"Remove", "Cancel"}, Qt::Key_Return, 0},
        {{"Remove", "Cancel"}, Qt::Key_Escape, 1},
        {{"Cancel", "Remove"}, Qt::Key_Escape, 0},
        {{"Cancel", "Remove"}, Qt::Key_Return, 0},
        {{"Restore", "Keep"}, Qt::Key_Escape, std::nullopt},
        {{"OK"}, Qt::Key_Escape, std::nullopt},
        {{"OK"}, Qt::Key_Return, 0},
    };
    QWidget window;
    // windowHandle() is null until the native window exists, so the window must be shown before
    // the check of the box's transient parent means anything.
    window.show();
    MessageBoxAlerts alerts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buttons.join(",").toStdString() + " key " + std::to_string(c.key));
        Answers answers;
        alerts.ask(&window, "Clear History?", "This cannot be undone.", c.buttons, answers.completion());
        EXPECT_TRUE(answers.got.empty()) << "ask returns before the answer";
        QMessageBox* box = openAlert();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isModal());
        EXPECT_EQ(box->windowTitle(), "Clear History? \u2014 Corvel");
        EXPECT_EQ(box->text(), "This cannot be undone.") << "the title is said once, in the title bar";
        EXPECT_EQ(box->informativeText(), QString());
        EXPECT_EQ(box->windowType(), Qt::Dialog);
        EXPECT_EQ(box->windowHandle()->transientParent(), window.windowHandle());
        // Buttons keep the given order on screen.
        std::vector<QPushButton*> shown;
        for (auto* button : box->findChildren<QPushButton*>())
            if (c.buttons.contains(button->text())) shown.push_back(button);
        // A message box may arrange its buttons by role and platform, and findChildren doesn't
        // follow the layout, so only the x positions tell what the user sees.
        std::sort(shown.begin(), shown.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
        QStringList order;
        for (auto* button : shown) order << button->text();
        EXPECT_EQ(order, c.buttons);
        test::press(box, c.key);
        ASSERT_TRUE(test::waitUntil([&] { return !answers.got.empty(); }));
        // Gives a late second call of the completion time to arrive, so that it would show in the
        // comparison.
        test::drain();
        EXPECT_EQ(answers.got, (std::vector<std::optional<int>>{c.expected}));
    }
}

TEST(Alerts, CloseGivesNoneOnceAndAClickAfterwardsNothing) {
    QWidget window;
    window.show();
    MessageBoxAlerts alerts;
    Answers answers;
    AlertHandle handle = alerts.ask(&window, "Restore?", "", {"Restore", "Cancel"}, answers.completion());
    QMessageBox* box = openAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(handle.isOpen());
    handle.close();
    handle.close();
    test::drain();
    EXPECT_FALSE(handle.isOpen());
    EXPECT_EQ(answers.got, (std::vector<std::optional<int>>{std::nullopt}));

    Answers clicked;
    AlertHandle second = alerts.ask(&window, "Restore?", "", {"Restore", "Cancel"}, clicked.completion());
    box = openAlert();
    ASSERT_NE(box, nullptr);
    // Which button is first in this list doesn't matter, since only the number of answers is
    // checked.
    box->buttons().front()->click();
    test::drain();
    second.close();
    test::drain();
    EXPECT_EQ(clicked.got.size(), 1u);
}

TEST(Alerts, TheBoxIsWideEnoughForItsWholeTitleInATitleBar) {
    QWidget window;
    window.show();
    MessageBoxAlerts alerts;
    for (const QString& title : {QStringLiteral("A job is running. Quit and stop it?"),
                                 QStringLiteral("Put back the original details of 12 files?"), QStringLiteral("OK?")}) {
        SCOPED_TRACE(title.toStdString());
        // The completion is empty, so closing has to work with nobody to tell.
        AlertHandle handle = alerts.ask(&window, title, "More to say.", {"Cancel", "Stop and Quit"}, {});
        QMessageBox* box = openAlert();
        ASSERT_NE(box, nullptr);
        // The box lays itself out again when the font changes, as on a change of the desktop's font.
        box->setFont(QApplication::font());
        test::drain();
        QFont bold = box->font();
        bold.setBold(true);
        // A desktop draws the title in bold beside the window's icon and its three buttons.
        EXPECT_GE(box->width(), QFontMetrics(bold).horizontalAdvance(title) + 100);
        EXPECT_GE(box->width(), box->minimumSizeHint().width()) << "the texts and the buttons are whole";
        handle.close();
        // openAlert takes any visible box, so this one must be gone before the next title is
        // tried.
        EXPECT_TRUE(test::waitUntil([] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (qobject_cast<QMessageBox*>(widget) && widget->isVisible()) return false;
            return true;
        }));
    }
}

TEST(Alerts, AQuestionWithNothingMoreToSayIsTheBoxsTextUnderTheApplicationsName) {
    QWidget window;
    window.show();
    MessageBoxAlerts alerts;
    // Without a detail text the question moves from the title bar into the box, which would
    // otherwise have nothing to say.
    AlertHandle handle =
        alerts.ask(&window, "A job is running. Quit and stop it?", {}, {"Cancel", "Stop and Quit"}, {});
    QMessageBox* box = openAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Corvel");
    EXPECT_EQ(box->text(), "A job is running. Quit and stop it?");
    EXPECT_EQ(box->informativeText(), QString());
    handle.close();
    test::drain();
}

TEST(FakeAlerts, AnswersInOrderAndCloses) {
    FakeAlerts alerts;
    Answers first, second;
    alerts.ask(nullptr, "A", "", {"Yes", "Cancel"}, first.completion());
    AlertHandle handle = alerts.ask(nullptr, "B", "", {"Yes"}, second.completion());
    EXPECT_EQ(alerts.openCount(), 2);
    // The argument is a button, not an alert: A, the oldest open one, gets index 1, its Cancel
    // button.
    EXPECT_TRUE(alerts.answer(1));
    handle.close();
    // B was closed through its handle, so no alert is left to answer and B gets no second value.
    // asked() still lists it.
    EXPECT_FALSE(alerts.answer(0));
    EXPECT_EQ(first.got, (std::vector<std::optional<int>>{1}));
    EXPECT_EQ(second.got, (std::vector<std::optional<int>>{std::nullopt}));
    EXPECT_EQ(alerts.asked()[1].title, "B");
}

}  // namespace
}  // namespace corvel
