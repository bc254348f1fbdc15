/*
 * Checks what keeps widgets in step with models: a watch that folds notifications into one
 * refresh, text setters that leave unchanged or focused widgets alone, and rows that follow their
 * keys. A refresh waits for the event loop, so the watch tests change something, call
 * test::drain() and then read a counter. An expectation placed before the drain checks the delay
 * itself.
 */
#include "screens/kit/model_watch.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

#include "foundation/settings.h"
#include "screens/kit/screen_settings.h"
#include "screens/review/harness.h"

namespace corvel {
namespace {

enum class Field { title, count, other };

class FakeModel : public Observable<Field> {
public:
    void change(Field field) { notify(field); }
};

TEST(ModelWatch, ManyNotificationsInOneTurnGiveOneRefresh) {
    FakeModel model;
    QWidget view;
    int refreshes = 0;
    ModelWatch watch(&view, [&] { ++refreshes; });
    watch.watch(model, {Field::title, Field::count});
    model.change(Field::title);
    model.change(Field::count);
    // The title changes twice in this turn, so three notifications, one of them a duplicate, must
    // end in one refresh.
    model.change(Field::title);
    EXPECT_EQ(refreshes, 0) << "the refresh waits for the event loop";
    test::drain();
    EXPECT_EQ(refreshes, 1);
    model.change(Field::other);
    test::drain();
    EXPECT_EQ(refreshes, 1) << "a field the view does not read";
    model.change(Field::count);
    test::drain();
    EXPECT_EQ(refreshes, 2);
}

TEST(ModelWatch, NothingRunsOnceTheViewOrTheWatchIsGone) {
    // Declared outside the block so that it outlives the view and the watch and can still notify
    // after both are gone.
    FakeModel model;
    int refreshes = 0;
    {
        QWidget view;
        ModelWatch watch(&view, [&] { ++refreshes; });
        watch.watchAll(model);
        // Leaves a refresh pending when the block ends, so destruction has to cancel it as well as
        // later ones.
        model.change(Field::other);
    }
    test::drain();
    model.change(Field::other);
    test::drain();
    EXPECT_EQ(refreshes, 0);

    QWidget view;
    ModelWatch watch(&view, [&] { ++refreshes; });
    watch.watchAll(model);
    model.change(Field::title);
    // Called after the change on purpose: stopping must also drop the refresh that is already
    // waiting.
    watch.stop();
    test::drain();
    EXPECT_EQ(refreshes, 0);
}

TEST(ModelWatch, SettingsWrittenByScreensRefreshTheViewsThatReadThem) {
    QWidget view;
    int refreshes = 0;
    ModelWatch watch(&view, [&] { ++refreshes; });
    watch.watchSettings({"artworkStyle"});
    ScreenSettings::set("artworkStyle", "tall");
    ScreenSettings::set("keepLanguages", "English");
    test::drain();
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(Settings::string("artworkStyle"), "tall");
    // Settings are static and outlast the test, so the keys are removed again.
    Settings::remove("artworkStyle");
    Settings::remove("keepLanguages");
}

TEST(InPlace, AFocusedEditorKeepsWhatTheUserTyped) {
    QWidget window;
    auto* editor = new QLineEdit(&window);
    auto* other = new QLineEdit(&window);
    window.show();
    EXPECT_TRUE(InPlace::setText(*editor, QStringLiteral("model")));
    EXPECT_FALSE(InPlace::setText(*editor, QStringLiteral("model")));
    window.activateWindow();
    editor->setFocus();
    test::drain();
    ASSERT_TRUE(editor->hasFocus());
    EXPECT_FALSE(InPlace::setText(*editor, QStringLiteral("newer")));
    EXPECT_EQ(editor->text(), QStringLiteral("model"));
    other->setFocus();
    test::drain();
    EXPECT_TRUE(InPlace::setText(*editor, QStringLiteral("newer")));

    QLabel label;
    EXPECT_TRUE(InPlace::setText(label, QStringLiteral("a")));
    EXPECT_FALSE(InPlace::setText(label, QStringLiteral("a")));
}

TEST(KeyedRows, RowsFollowTheirKeysNotTheirPlaces) {
    QWidget list;
    auto* layout = new QVBoxLayout(&list);
    auto* header = new QLabel(QStringLiteral("header"));
    layout->addWidget(header);
    int made = 0;
    // The 1 is the layout index of the first row, which leaves index 0 to the header.
    KeyedRows<int, QLabel> rows(
        *layout, 1, [&](const int&) { ++made; return new QLabel(&list); },
        [](QLabel& row, const int& key) { InPlace::setText(row, QString::number(key)); });
    rows.sync({1, 2, 3});
    QLabel* two = rows.row(2);
    // Key 1 goes, 4 arrives, and 3 moves before 2. Three widgets plus one new one make four, and
    // the row of 2 must be the same object as before.
    rows.sync({3, 2, 4});
    test::drain();
    EXPECT_EQ(made, 4);
    EXPECT_EQ(rows.row(2), two);
    EXPECT_EQ(rows.row(1), nullptr);
    EXPECT_EQ(layout->indexOf(header), 0);
    EXPECT_EQ(layout->indexOf(rows.row(3)), 1);
    EXPECT_EQ(layout->indexOf(two), 2);
    EXPECT_EQ(layout->indexOf(rows.row(4)), 3);
    EXPECT_EQ(layout->count(), 4);
}

}  // namespace
}  // namespace corvel
