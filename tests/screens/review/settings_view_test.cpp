/*
 * Drives a real settings window with clicks, keys and drags, and compares what it shows with what
 * settings.json holds and with the keys announced as changed. Background work is held until a test
 * releases it, so the window can be examined both while it waits for the local model or the
 * keyring and after they answer. The keyring, the desktop and the alerts are fakes, but the
 * settings, the key store and the look belong to the whole process and are put back around each
 * fixture test. Separate tests cover the system keyring without a service behind it and the
 * functions that choose texts and enablement.
 */
#include "screens/review/settings_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <fstream>

#include "app/app_model.h"
#include "app/history_store.h"
#include "app/manual_executor.h"
#include "app/token_keyring.h"
#include "app/updater.h"
#include "app/workers.h"
#include "foundation/http_client.h"
#include "foundation/key_store.h"
#include "foundation/process_env.h"
#include "foundation/settings.h"
#include "screens/kit/alerts.h"
#include "screens/kit/desktop.h"
#include "screens/kit/form_controls.h"
#include "screens/kit/screen_settings.h"
#include "screens/kit/small_controls.h"
#include "screens/kit/theme.h"
#include "screens/main/focus_walk.h"
#include "screens/review/harness.h"
#include "sources/source_settings.h"
#include "support/fake_server.h"
#include "support/test_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using SettingsText::TokenState;
using test::byName;

// Removed before and after each fixture test, since the tests share one settings file. A key that
// a new test writes belongs in this list, or its value reaches the tests that run later.
const char* const writtenKeys[] = {"sourceOrder",        "sourceOn.appleTV",       "appearance",
                                   "artworkStyle",       "keepLanguages",          "fixForAppleTV",
                                   "allowLibraryWrites", "libraryWritesExplained", "outputSameFolder",
                                   "outputFolder",       "updateFeedURL"};

// What settings.json holds under `key`, read from the file itself.
nlohmann::json stored(const std::string& key) {
    // Null stands for a file that cannot be opened, for text that does not parse and for a key
    // that is absent, so is_null() in a test means that nothing was stored. The third argument of
    // parse() turns its exceptions off; a failed parse gives a value that is not an object.
    std::ifstream in(Settings::file());
    if (!in) return nullptr;
    const auto json = nlohmann::json::parse(in, nullptr, false);
    return json.is_object() && json.contains(key) ? json.at(key) : nlohmann::json();
}

// A label that is not found reads as empty text, so a comparison with real text fails instead of
// crashing the run.
QString shownText(const QWidget* root, const QString& name) {
    auto* label = byName<QLabel>(root, name);
    return label ? label->text() : QString();
}

// Holds everything the window needs, declared in order of dependence: the clock before the
// executor, the executor before the workers, and the view after the updater it refers to. C++
// destroys members in reverse, so this order has to survive any edit.
class SettingsViewTest : public testing::Test {
protected:
    // The recording of changed keys is connected last, so the removals above it do not appear in
    // `keys`.
    void SetUp() override {
        for (const char* key : writtenKeys) Settings::remove(key);
        Settings::remove("appearance");
        KeyStore::setSaved(std::nullopt);
        Desktop::setShared(&desktop);
        Alerts::setShared(&alerts);
        // ScreenSettings is one object for the whole process and the lambda holds `this`, so the
        // connection has to be cut before the fixture goes.
        announced = QObject::connect(&ScreenSettings::instance(), &ScreenSettings::changed,
                                     [this](const QString& key) { keys.push_back(key.toStdString()); });
    }
    // The recorder and the window go before the settings are removed and the fakes withdrawn, so
    // neither reacts to the cleaning up. The look returns to light because a test that picks Dark
    // changes the whole application. The environment is restored before the key store is reset,
    // the same order as when a test replaces it.
    void TearDown() override {
        QObject::disconnect(announced);
        view.reset();
        for (const char* key : writtenKeys) Settings::remove(key);
        Theme::applyLook(Look::light);
        Desktop::setShared(nullptr);
        Alerts::setShared(nullptr);
        KeyStore::setSaved(std::nullopt);
        ProcessEnv::reset();
        KeyStore::resetForTests();
    }

    // The window as the application opens it; the workers stay held until settle().
    SettingsView& open() {
        updater = std::make_unique<Updater>(runtime, release(), session);
        // The window gets the fake keyring here. A test that needs another one builds the window
        // itself.
        view = std::make_unique<SettingsView>(model, *updater, SettingsView::Services{runtime, keyring});
        view->show();
        test::drain(&executor);
        return *view;
    }
    SettingsView& openSettled() {
        open();
        settle();
        return *view;
    }
    // Releasing a job can lead to a new one being held, so this repeats until none is left. Each
    // round also drains the executor, which delivers the answers to the window.
    void settle() {
        while (workers.held() > 0) {
            workers.releaseAll();
            test::drain(&executor);
        }
    }
    static Updater::Config release() {
        return {.bundleId = "org.corvel.Corvel", .releaseId = "org.corvel.Corvel", .version = "1.4", .build = "212"};
    }
    // CORVEL_TMDB_TOKEN as the run's environment, the rest of it as captured.
    void withEnvironmentToken(const std::string& token) {
        // This map becomes the whole environment, so the folder variables are copied into it;
        // without them the settings would no longer be looked for in the temporary home. The key
        // store is reset last, so that what it knew before the change does not decide which token
        // is used.
        std::map<std::string, std::string> env{{"CORVEL_TMDB_TOKEN", token}};
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            if (auto value = ProcessEnv::get(name)) env[name] = *value;
        ProcessEnv::setForTests(ProcessEnv::arguments(), env);
        KeyStore::resetForTests();
    }

    template <class T = QWidget>
    T* child(const char* name) {
        // Searches the current window, so the pointer is good only until the next open(). It is
        // null when no such control exists, and callers that use it directly rely on the name
        // being right.
        return byName<T>(view.get(), QString::fromLatin1(name));
    }
    // A control that is not found counts as disabled. When one is renamed, the checks that expect
    // it to be disabled need the new name too.
    bool enabled(const char* name) {
        auto* widget = child(name);
        return widget && widget->isEnabled();
    }
    bool isOn(const char* name) {
        auto* widget = child<ToggleSwitch>(name);
        return widget && widget->isChecked();
    }
    QString tokenStatus() { return shownText(view.get(), "tokenStatus"); }
    // The label's text counts only while the label is shown, so a hidden message reads as no
    // problem.
    QString tokenProblem() {
        auto* label = child<QLabel>("tokenProblem");
        return label && label->isVisibleTo(view.get()) ? label->text() : QString();
    }
    void typeToken(const QString& text) {
        auto* field = child<QLineEdit>("tokenField");
        // Selecting first makes the typed text replace what the field held.
        field->selectAll();
        test::type(field, text);
    }
    // The middle of a row, at 32 pixels a row: row 0 is at y 16, row 1 at 48 and row 2 at 80.
    QPoint inRow(int index) { return QPoint(view->findChild<QWidget*>("sourceList")->width() / 2, 32 * index + 16); }

    test::TempDir dir;
    ManualClock clock;
    ManualExecutor executor{clock};
    // In hold mode a job waits until it is released, which lets the tests count what the window
    // asked for and see its waiting state.
    ManualWorkers workers{executor, ManualWorkers::Mode::hold};
    Runtime runtime{executor, workers, clock};
    HistoryStore history{dir / "history.json", clock};
    AppModel model{AppModel::Services{runtime, history}};
    HttpSession session;
    FakeKeyring keyring;
    FakeDesktop desktop;
    FakeAlerts alerts;
    std::unique_ptr<Updater> updater;
    std::unique_ptr<SettingsView> view;
    // The changed keys in the order they were announced, repeats included. Tests clear it after
    // their preparation, to see only what one action caused.
    std::vector<std::string> keys;
    QMetaObject::Connection announced;
};

// The defaults have to be shown without being written: at the end no key has been announced and
// the languages are still absent from the settings, although the field reads "English".
TEST_F(SettingsViewTest, SeededStatesWithNothingStored) {
    SettingsView& settings = openSettled();
    EXPECT_TRUE(settings.appleTVOn());
    EXPECT_TRUE(isOn("appleTVSwitch"));
    EXPECT_EQ(child<ToggleSwitch>("appleTVSwitch")->accessibleName(), "Apple TV (unofficial)");
    EXPECT_EQ(settings.keepLanguages(), "English");
    EXPECT_EQ(child<QLineEdit>("languagesField")->text(), "English");
    EXPECT_EQ(settings.folderName(), "Home");
    EXPECT_EQ(shownText(view.get(), "folderText"), "Home");
    EXPECT_FALSE(settings.allowLibrary());
    EXPECT_FALSE(settings.sameFolder());
    EXPECT_EQ(settings.appearance(), AppearanceChoice::automatic);
    EXPECT_EQ(settings.sources(), (std::vector<SourceID>{SourceID::appleTV, SourceID::tmdb, SourceID::itunes}));
    // Rows top to bottom.
    std::vector<QString> names;
    for (SourceID id : settings.sources()) {
        auto* row = child(("source." + std::string(rawValue(id))).c_str());
        ASSERT_NE(row, nullptr);
        // `names` grows at the end of each turn, so its size is the index of the current row and
        // the expected positions are 0, 32 and 64.
        EXPECT_EQ(row->y(), 32 * static_cast<int>(names.size()));
        names.push_back(shownText(row, "name"));
    }
    EXPECT_EQ(names, (std::vector<QString>{"Apple TV (unofficial)", "TMDB", "iTunes Search"}));
    EXPECT_TRUE(isOn("fixSwitch"));
    EXPECT_FALSE(isOn("librarySwitch"));
    EXPECT_EQ(child<QComboBox>("artworkPicker")->currentText(), "Apple TV (wide)");
    EXPECT_EQ(child<SegmentedControl>("appearancePicker")->selected(), 0);
    EXPECT_TRUE(keys.empty()) << "opening the window stores nothing";
    EXPECT_FALSE(Settings::value("keepLanguages"));
}

// The stored value may be a number instead of a boolean. The window has to read it as the sources
// do, or the switch would show one thing and a search do another.
TEST_F(SettingsViewTest, TheAppleTVSwitchReadsWhatTheSourcesUse) {
    const nlohmann::json values[] = {false, 0, true, 1};
    for (const auto& value : values) {
        Settings::set("sourceOn.appleTV", value);
        openSettled();
        EXPECT_EQ(view->appleTVOn(), SourceSettings::appleTVOn()) << value.dump();
        EXPECT_EQ(isOn("appleTVSwitch"), SourceSettings::appleTVOn()) << value.dump();
        // The two checks above only compare the window with the sources and would pass if both
        // were wrong. This one fixes the meaning: false and 0 are off, true and 1 are on.
        EXPECT_EQ(isOn("appleTVSwitch"), value != false && value != 0) << value.dump();
    }
}

// Each case gets a new window and starts from the defaults, because a click on a switch stores the
// opposite of its present state: Apple TV starts on, so false is expected, while the same folder
// starts off and true is expected.
TEST_F(SettingsViewTest, EachControlStoresItsKeyAtOnce) {
    const fs::path chosen = dir / "Films" / "New";
    fs::create_directories(chosen);
    // The action is a function because the window it works on does not exist when the table is
    // built. It looks its control up when it runs, after openSettled().
    struct Case {
        const char* control;
        std::function<void()> act;
        const char* key;
        nlohmann::json value;
    };
    const Case cases[] = {
        {"Apple TV switch", [&] { test::click(child("appleTVSwitch")); }, "sourceOn.appleTV", false},
        {"appearance picker",
         [&] {
             auto* picker = child<SegmentedControl>("appearancePicker");
             test::click(picker, picker->segmentRect(2).center());
         },
         "appearance", "Dark"},
        {"artwork picker", [&] { test::press(child("artworkPicker"), Qt::Key_Down); }, "artworkStyle", "tall"},
        {"languages field",
         [&] {
             child<QLineEdit>("languagesField")->selectAll();
             test::type(child("languagesField"), "fr");
         },
         "keepLanguages", "fr"},
        {"Fix for Apple TV", [&] { test::click(child("fixSwitch")); }, "fixForAppleTV", false},
        {"Same folder as the original", [&] { test::click(child("sameFolderSwitch")); }, "outputSameFolder", true},
        {"Choose…",
         [&] {
             desktop.chosenFolder = chosen;
             test::click(child("chooseFolder"));
         },
         "outputFolder", chosen.string()},
        {"Allow changes (explained before)",
         [&] {
             // With the explanation marked as given, the click stores at once instead of opening
             // an alert, which the check for open alerts in the loop requires.
             Settings::set("libraryWritesExplained", true);
             test::click(child("librarySwitch"));
         },
         "allowLibraryWrites", true},
    };
    for (const Case& c : cases) {
        openSettled();
        keys.clear();
        c.act();
        EXPECT_EQ(stored(c.key), c.value) << c.control;
        ASSERT_FALSE(keys.empty()) << c.control;
        // Only the last key is compared, because one action may announce several times: typing
        // "fr" stores once for each letter.
        EXPECT_EQ(keys.back(), c.key) << c.control;
        EXPECT_EQ(alerts.openCount(), 0) << c.control;
        // Clears what this case stored, so the next window opens with the defaults again.
        for (const char* key : writtenKeys) Settings::remove(key);
        Settings::remove("appearance");
    }
}

TEST_F(SettingsViewTest, TheAppearancePickerReadsTheStoreAndAppliesAtOnce) {
    Settings::set("appearance", "dark");  // not a raw value: reads as Automatic
    openSettled();
    auto* picker = child<SegmentedControl>("appearancePicker");
    EXPECT_EQ(picker->selected(), 0);
    // The third segment is Dark; the first, selected until now, is Automatic.
    test::click(picker, picker->segmentRect(2).center());
    EXPECT_EQ(Settings::string("appearance"), "Dark");
    EXPECT_EQ(view->appearance(), AppearanceChoice::dark);
    // The choice reaches the look of the whole process and the application's palette while the
    // window stays open.
    EXPECT_EQ(Theme::look(), Look::dark);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), Theme::palette(Look::dark).color(QPalette::Window));
    EXPECT_EQ(picker->selected(), 2);
}

TEST_F(SettingsViewTest, TheLanguagesFieldStoresEveryEditAndReturn) {
    openSettled();
    auto* field = child<QLineEdit>("languagesField");
    auto* note = child<QLabel>("languagesNote");
    field->setFocus();
    field->selectAll();
    test::type(field, "Klingon");
    // "Klingon" has seven letters, so the same key is announced seven times. The text is stored as
    // typed even though no language is recognised in it; the note below the field is the only
    // objection.
    EXPECT_EQ(keys, std::vector<std::string>(7, "keepLanguages")) << "one store per keystroke";
    EXPECT_EQ(stored("keepLanguages"), "Klingon");
    EXPECT_TRUE(note->isVisibleTo(view.get()));
    EXPECT_EQ(note->text(), "No language recognised: MKV files will keep English.");
    keys.clear();
    // Return stores again although the text has not changed since the last letter.
    test::press(field, Qt::Key_Return);
    EXPECT_EQ(keys, std::vector<std::string>{"keepLanguages"});

    field->selectAll();
    test::type(field, "English, French");
    EXPECT_FALSE(note->isVisibleTo(view.get()));
    field->selectAll();
    test::press(field, Qt::Key_Backspace);
    EXPECT_EQ(stored("keepLanguages"), "");
    EXPECT_FALSE(note->isVisibleTo(view.get())) << "an empty field names no language on purpose";

    openSettled();
    // The cleared field stays cleared in a new window. "English" is offered only while the key is
    // not stored at all.
    EXPECT_EQ(view->keepLanguages(), "");
    EXPECT_EQ(child<QLineEdit>("languagesField")->text(), "");
}

// The answers are indexes into the alert's buttons, so 1 cancels and 0 allows. Cancelling stores
// neither key, which is why the next click asks again; once allowed, the switch can go off and on
// without a question.
TEST_F(SettingsViewTest, TheMediaLibraryIsExplainedOnce) {
    openSettled();
    test::click(child("librarySwitch"));
    ASSERT_EQ(alerts.openCount(), 1);
    const auto& asked = alerts.asked().back();
    EXPECT_EQ(asked.title, "Allow changes to your Media Library?");
    EXPECT_TRUE(asked.text.contains("covers on this computer and checks the saved copy"));
    EXPECT_EQ(asked.buttons, (QStringList{"Allow Changes", "Cancel"}));
    EXPECT_FALSE(isOn("librarySwitch")) << "off until accepted";

    alerts.answer(1);
    EXPECT_TRUE(stored("allowLibraryWrites").is_null());
    EXPECT_TRUE(stored("libraryWritesExplained").is_null());
    EXPECT_FALSE(isOn("librarySwitch"));
    EXPECT_FALSE(view->allowLibrary());

    test::click(child("librarySwitch"));
    keys.clear();
    alerts.answer(0);
    // The explanation is recorded before the permission, and one answer announces both.
    EXPECT_EQ(keys, (std::vector<std::string>{"libraryWritesExplained", "allowLibraryWrites"}));
    EXPECT_EQ(stored("libraryWritesExplained"), true);
    EXPECT_EQ(stored("allowLibraryWrites"), true);
    EXPECT_TRUE(isOn("librarySwitch"));

    test::click(child("librarySwitch"));
    EXPECT_EQ(stored("allowLibraryWrites"), false);
    // Switching off takes back the permission but not the record of the explanation, so the next
    // click needs no alert.
    EXPECT_EQ(stored("libraryWritesExplained"), true);
    test::click(child("librarySwitch"));
    EXPECT_EQ(stored("allowLibraryWrites"), true);
    EXPECT_TRUE(isOn("librarySwitch"));
    // The two alerts are the cancelled one and the accepted one.
    EXPECT_EQ(alerts.asked().size(), 2u) << "no alert once accepted";
}

TEST_F(SettingsViewTest, WhereNewFilesGo) {
    openSettled();
    // While new files go beside the original, a chosen folder has no effect, so its button is
    // disabled. Switching back shows the earlier folder again.
    test::click(child("sameFolderSwitch"));
    EXPECT_EQ(shownText(view.get(), "folderText"), "Same folder as the original");
    EXPECT_FALSE(enabled("chooseFolder"));
    test::click(child("sameFolderSwitch"));
    EXPECT_EQ(shownText(view.get(), "folderText"), "Home");
    EXPECT_TRUE(enabled("chooseFolder"));

    const fs::path chosen = dir / "Media" / "New";
    fs::create_directories(chosen);
    desktop.chosenFolder = chosen;
    test::click(child("chooseFolder"));
    EXPECT_EQ(desktop.calls.back().message, "Where should new files be saved?");
    EXPECT_EQ(stored("outputFolder"), chosen.string());
    EXPECT_EQ(view->folderName(), "New");
    EXPECT_EQ(shownText(view.get(), "folderText"), "New");

    // With no folder to return, the fake dialog acts as if it had been cancelled, and the earlier
    // choice has to stay.
    desktop.chosenFolder.reset();
    test::click(child("chooseFolder"));
    EXPECT_EQ(stored("outputFolder"), chosen.string());
    EXPECT_EQ(shownText(view.get(), "folderText"), "New");

    // Folders nothing can be written to, whoever runs the test: "/proc" takes no new files even
    // from root; a folder without write permission stops everyone else.
    std::vector<fs::path> unwritable{"/proc", dir / "Media" / "gone"};
    const fs::path locked = dir / "Media" / "Locked";
    fs::create_directories(locked);
    // The owner can still read and enter this folder but not create files in it. It joins the list
    // only for ordinary users, as root passes over permission bits.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    if (geteuid() != 0) unwritable.push_back(locked);
    for (const fs::path& folder : unwritable) {
        desktop.chosenFolder = folder;
        test::click(child("chooseFolder"));
        auto* problem = child<QLabel>("folderProblem");
        EXPECT_TRUE(problem->isVisibleTo(view.get())) << folder;
        // The message names just the last part of the path, so "/proc" appears as "proc".
        EXPECT_EQ(problem->text(), QString("Corvel can't write to \u201C%1\u201D. Choose another folder.")
                                       .arg(QString::fromStdString(folder.filename().string())));
        // A refused folder must not replace the stored one, in the settings or in the window.
        EXPECT_EQ(stored("outputFolder"), chosen.string()) << folder;
        EXPECT_EQ(shownText(view.get(), "folderText"), "New");
    }
    fs::permissions(locked, fs::perms::owner_all);
    desktop.chosenFolder.reset();
    // The dialog is cancelled here, so opening it again is enough to take the old message away; no
    // good folder has to be chosen first.
    test::click(child("chooseFolder"));
    EXPECT_FALSE(child<QLabel>("folderProblem")->isVisibleTo(view.get())) << "gone at the next choice";
}

TEST_F(SettingsViewTest, DraggingARowStoresTheWholeOrder) {
    openSettled();
    auto* list = child("sourceList");
    ASSERT_NE(list, nullptr);
    // Three rows of 32 pixels fit exactly, so the list has no need to scroll.
    EXPECT_EQ(list->height(), 96);
    EXPECT_EQ(list->findChildren<QScrollBar*>().size(), 0u);
    QTest::mousePress(list, Qt::LeftButton, {}, inRow(1));
    // The pointer goes from y 48 to 28, already inside the first row. The order may change on
    // screen from here on, but it is stored only on release.
    QTest::mouseMove(list, inRow(1) - QPoint(0, 20));
    EXPECT_TRUE(keys.empty()) << "nothing is stored before the drop";
    QTest::mouseMove(list, inRow(0));
    QTest::mouseRelease(list, Qt::LeftButton, {}, inRow(0));
    // The whole order is written as one value and announced once, however many moves the drag
    // took.
    EXPECT_EQ(stored("sourceOrder"), (nlohmann::json{"tmdb", "appleTV", "itunes"}));
    EXPECT_EQ(keys, std::vector<std::string>{"sourceOrder"});
    EXPECT_EQ(view->sources(), (std::vector<SourceID>{SourceID::tmdb, SourceID::appleTV, SourceID::itunes}));
    EXPECT_EQ(child("source.tmdb")->y(), 0);
    EXPECT_EQ(child("source.appleTV")->y(), 32);

    // A click without a move stores nothing.
    keys.clear();
    QTest::mouseClick(list, Qt::LeftButton, {}, inRow(2));
    EXPECT_TRUE(keys.empty());
}

// Plain arrows choose a row, and Alt with an arrow moves the chosen one. The cases form one
// sequence on one window: each starts from the order the one before it left, and the choice
// travels with the moved row, so TMDB goes from the middle to the top and then down to the bottom.
TEST_F(SettingsViewTest, TheKeysChooseASourceAndMoveIt) {
    openSettled();
    auto* list = child("sourceList");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->focusPolicy(), Qt::StrongFocus);
    const auto order = [] { return std::vector<SourceID>{SourceID::appleTV, SourceID::tmdb, SourceID::itunes}; };
    ASSERT_EQ(view->sources(), order());
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::vector<SourceID> expected;
    };
    const Case cases[] = {
        {Qt::Key_Down, Qt::NoModifier, order()},  // to the second row: nothing moves
        {Qt::Key_Up, Qt::AltModifier, {SourceID::tmdb, SourceID::appleTV, SourceID::itunes}},
        {Qt::Key_Up, Qt::AltModifier, {SourceID::tmdb, SourceID::appleTV, SourceID::itunes}},  // at the top
        {Qt::Key_Down, Qt::AltModifier, {SourceID::appleTV, SourceID::tmdb, SourceID::itunes}},
        {Qt::Key_Down, Qt::AltModifier, {SourceID::appleTV, SourceID::itunes, SourceID::tmdb}},
    };
    keys.clear();
    for (const Case& c : cases) {
        QTest::keyClick(list, c.key, c.modifiers);
        EXPECT_EQ(view->sources(), c.expected);
    }
    EXPECT_EQ(stored("sourceOrder"), (nlohmann::json{"appleTV", "itunes", "tmdb"}));
    // Of the five key presses, the first only chooses and the third finds the row already at the
    // top. The other three each change the order.
    EXPECT_EQ(keys.size(), 3u) << "stored at each move, not at a move that changes nothing";
    EXPECT_EQ(child("source.tmdb")->y(), 64);
}

TEST_F(SettingsViewTest, UpdatesAndTheLocalModel) {
    open();
    EXPECT_TRUE(view->isVisible()) << "the window does not wait for the model or the keyring";
    // One job asks for the local model and the other looks the token up in the keyring. Both notes
    // say "Checking…" until these are released.
    EXPECT_EQ(workers.held(), 2u);
    EXPECT_EQ(shownText(view.get(), "modelNote"), "Checking\u2026");
    EXPECT_EQ(tokenStatus(), "Checking\u2026");
    settle();
    EXPECT_EQ(shownText(view.get(), "modelNote"), "Not available");
    EXPECT_EQ(tokenStatus(), "No token yet: Corvel can't search TMDB.");
    EXPECT_FALSE(enabled("checkForUpdates")) << "no feed: no check";

    test::FakeServer server;
    server.on("/appcast.xml", test::FakeReply{.body = "<rss><channel></channel></rss>", .contentType = "text/xml"});
    // The feed has to be set before the window is opened again, since openSettled() builds a new
    // updater and a new window, and the button is enabled only with a feed.
    Settings::set("updateFeedURL", server.baseUrl() + "/appcast.xml");
    openSettled();
    std::vector<UpdateAlert> shown;
    // Set after openSettled(), because the presenter belongs to the updater and each opening
    // replaces that.
    updater->setPresenter([&](const UpdateAlert& alert) { shown.push_back(alert); });
    ASSERT_TRUE(enabled("checkForUpdates"));
    test::click(child("checkForUpdates"));
    // The drain starts the check but its job stays held, so the button can be seen disabled before
    // settle() lets the request reach the server. The empty channel offers no release, hence the
    // answer that all is up to date.
    test::drain(&executor);
    EXPECT_FALSE(enabled("checkForUpdates")) << "while the check runs";
    settle();
    EXPECT_EQ(server.requestCount(), 1u);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Corvel is up to date");
    EXPECT_TRUE(enabled("checkForUpdates"));

    test::click(child("tmdbLink"));
    ASSERT_FALSE(desktop.calls.empty());
    EXPECT_EQ(desktop.calls.back().what, "openUrl");
    EXPECT_EQ(desktop.calls.back().url, "https://www.themoviedb.org");
    EXPECT_EQ(child<QAbstractButton>("tmdbLink")->text(), "themoviedb.org");
}

// Follows one token through its life: typed with spaces around it, saved trimmed, found again by a
// later window and removed. The fake keyring and the key store have to agree after each step,
// because the key store is what hands the token out.
TEST_F(SettingsViewTest, TheTokenIsSavedInTheKeyringAndRemoved) {
    openSettled();
    EXPECT_FALSE(enabled("saveToken"));
    EXPECT_FALSE(enabled("removeToken"));
    typeToken("  eyJhbGciOi.token  ");
    EXPECT_TRUE(enabled("saveToken"));
    test::click(child("saveToken"));
    // The job is still held at this point, so a second click cannot start another save.
    EXPECT_FALSE(enabled("saveToken")) << "while the keyring works";
    settle();
    EXPECT_EQ(keyring.saved(), "eyJhbGciOi.token");
    EXPECT_EQ(KeyStore::builtIn(), "eyJhbGciOi.token");
    // The field is emptied only once the save has succeeded. When it fails, the text stays, as the
    // next test shows.
    EXPECT_EQ(child<QLineEdit>("tokenField")->text(), "");
    EXPECT_EQ(tokenStatus(), "Saved in your keyring.");
    EXPECT_EQ(child<QLineEdit>("tokenField")->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(enabled("removeToken"));
    EXPECT_FALSE(enabled("saveToken"));
    EXPECT_TRUE(keys.empty()) << "the token is no setting";
    std::ifstream settingsFile(Settings::file());
    // The file is searched as plain text, so the token would be noticed under whatever key it had
    // been written.
    const std::string settingsText((std::istreambuf_iterator<char>(settingsFile)), std::istreambuf_iterator<char>());
    EXPECT_EQ(settingsText.find("eyJhbGciOi"), std::string::npos);

    // A window opened later finds it in the keyring.
    KeyStore::setSaved(std::nullopt);
    openSettled();
    EXPECT_EQ(tokenStatus(), "Saved in your keyring.");
    // The copy in memory was dropped before this window opened, so the token can only have come
    // from the keyring.
    EXPECT_EQ(KeyStore::builtIn(), "eyJhbGciOi.token");
    EXPECT_EQ(child<QLineEdit>("tokenField")->text(), "") << "never shown again";

    test::click(child("removeToken"));
    settle();
    EXPECT_EQ(keyring.saved(), std::nullopt);
    EXPECT_EQ(KeyStore::builtIn(), std::nullopt);
    EXPECT_EQ(tokenStatus(), "No token yet: Corvel can't search TMDB.");
    EXPECT_FALSE(enabled("removeToken"));
}

TEST_F(SettingsViewTest, TokensThatCannotBeSaved) {
    openSettled();
    for (const QString& typed : {QString("abc def"), QString("abc\tdef"), QString("abc\ndef")}) {
        // setText() puts the tab and the line break into the field as text, with no key press that
        // could act as Tab or Return.
        child<QLineEdit>("tokenField")->setText(typed);
        test::click(child("saveToken"));
        // A malformed token is refused before a job is started, so the message is there without
        // settle().
        EXPECT_EQ(workers.held(), 0u) << "the keyring is not asked";
        EXPECT_EQ(tokenProblem(), "A token has no spaces or line breaks.");
        EXPECT_EQ(keyring.saved(), std::nullopt);
    }
    typeToken("x");
    EXPECT_EQ(tokenProblem(), "") << "an edit clears the message";

    // This failure is different: the token is well formed and the keyring is asked, so the message
    // comes only after settle(). Nothing is kept for use, and the typed text stays for another
    // try.
    keyring.setAvailable(false);
    typeToken("good-token");
    test::click(child("saveToken"));
    settle();
    EXPECT_EQ(tokenProblem(), "No keyring is available, so the token can't be saved. Set CORVEL_TMDB_TOKEN instead.");
    EXPECT_EQ(tokenStatus(), "No token yet: Corvel can't search TMDB.");
    EXPECT_EQ(KeyStore::builtIn(), std::nullopt);
    EXPECT_EQ(child<QLineEdit>("tokenField")->text(), "good-token");
}

TEST_F(SettingsViewTest, TheEnvironmentsTokenIsUsedAndNothingCanBeChanged) {
    // The environment has to be in place before the window is built, because that is when it
    // decides whether to ask the keyring.
    withEnvironmentToken("from-env");
    open();
    // Compare the two jobs of an ordinary opening: the lookup of the token is the one left out.
    EXPECT_EQ(workers.held(), 1u) << "only the model is asked";
    settle();
    EXPECT_EQ(tokenStatus(), "Corvel uses the token in CORVEL_TMDB_TOKEN.");
    EXPECT_FALSE(enabled("tokenField"));
    EXPECT_FALSE(enabled("saveToken"));
    EXPECT_FALSE(enabled("removeToken"));
    EXPECT_EQ(keyring.calls(), 0);
    EXPECT_EQ(KeyStore::builtIn(), "from-env");
}

TEST_F(SettingsViewTest, AnAutomatedRunLeavesTheKeyringAlone) {
    std::map<std::string, std::string> env;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        if (auto value = ProcessEnv::get(name)) env[name] = *value;
    // The "--scan" argument is what makes this an automated run. The environment above is built
    // without a token, so that none can come from there.
    ProcessEnv::setForTests({"corvel", "--scan"}, env);
    KeyStore::resetForTests();
    // This keyring does hold a token, so an empty status shows that nobody asked, not that there
    // was nothing to find. The window is built by hand because open() would give it the fixture's
    // keyring.
    FakeKeyring held("saved-token");
    updater = std::make_unique<Updater>(runtime, release(), session);
    view = std::make_unique<SettingsView>(model, *updater, SettingsView::Services{runtime, held});
    settle();
    EXPECT_EQ(held.calls(), 0);
    EXPECT_EQ(tokenStatus(), "No token yet: Corvel can't search TMDB.");
    KeyStore::setSaved("saved-token");
    EXPECT_EQ(KeyStore::builtIn(), std::nullopt) << "a saved token is never used in an automated run";
    // `held` is local and ends with this function, before TearDown() runs, so the window that
    // refers to it has to go now.
    view.reset();
}

// The desktop's keyring through libsecret, on the test's own session bus, which starts no Secret
// Service even where one is installed: every call answers that it failed, and soon, so that "Save"
// reports a missing keyring.
TEST(SecretServiceKeyring, WithoutASecretServiceEveryCallFails) {
    // These checks protect the premise. Without a bus of the tests' own, or with a secret service
    // that the bus could start, the calls below could reach a real keyring.
    ASSERT_FALSE(test::sessionBusAddress().empty()) << "dbus-daemon did not start";
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QDBusReply<QStringList> activatable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
    ASSERT_TRUE(activatable.isValid());
    ASSERT_FALSE(activatable.value().contains(QStringLiteral("org.freedesktop.secrets")));
    ManualClock clock;
    ManualExecutor executor{clock};
    ManualWorkers workers{executor};
    Runtime runtime{executor, workers, clock};
    TokenKeyring& keyring = TokenKeyring::system();
    // An empty optional means that the callback has not run, which is different from an answer of
    // false. All three are checked before they are read.
    std::optional<TokenKeyring::Found> found;
    std::optional<bool> stored, cleared;
    // Real time is measured, not the manual clock, because the calls wait on a real bus. The limit
    // covers the three calls together.
    const auto start = std::chrono::steady_clock::now();
    keyring.lookUp(runtime, [&](TokenKeyring::Found answer) { found = answer; });
    keyring.store(runtime, "never-kept", [&](bool done) { stored = done; });
    keyring.clear(runtime, [&](bool done) { cleared = done; });
    executor.drain();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    ASSERT_TRUE(found && stored && cleared);
    // `answered` separates a keyring that could not be asked from one that was asked and holds no
    // token; the token is empty in both cases.
    EXPECT_FALSE(found->answered);
    EXPECT_EQ(found->token, std::nullopt);
    EXPECT_FALSE(*stored);
    EXPECT_FALSE(*cleared);
}

TEST(SettingsText, TextsAndEnablement) {
    EXPECT_EQ(SettingsText::folderText(true, "New"), "Same folder as the original");
    EXPECT_EQ(SettingsText::folderText(false, "New"), "New");
    struct Case {
        QString typed;
        bool note;
    };
    // The note appears only when something is typed and none of it is recognised. "Klingon, fr"
    // passes because of its second part, and blank text passes because it names nothing.
    const Case languages[] = {{"English", false}, {"English, French", false}, {"Klingon", true}, {"", false},
                              {"  ", false},      {"Klingon, fr", false}};
    for (const Case& c : languages)
        EXPECT_EQ(SettingsText::languagesNote(c.typed).has_value(), c.note) << c.typed.toStdString();
    // Spaces and line breaks around the token are ignored; only those inside it are a problem.
    EXPECT_FALSE(SettingsText::tokenProblem("  abc \n"));
    EXPECT_TRUE(SettingsText::tokenProblem("a b"));
    EXPECT_TRUE(SettingsText::canSaveToken(" x ", TokenState::none, false));
    // A saved token can be replaced without removing it first. One from the environment cannot,
    // whatever is typed, and a last argument of true blocks both saving and removing.
    EXPECT_TRUE(SettingsText::canSaveToken("x", TokenState::saved, false));
    EXPECT_FALSE(SettingsText::canSaveToken(" \t", TokenState::none, false));
    EXPECT_FALSE(SettingsText::canSaveToken("x", TokenState::none, true));
    EXPECT_FALSE(SettingsText::canSaveToken("x", TokenState::environment, false));
    EXPECT_TRUE(SettingsText::canRemoveToken(TokenState::saved, false));
    EXPECT_FALSE(SettingsText::canRemoveToken(TokenState::none, false));
    EXPECT_FALSE(SettingsText::canRemoveToken(TokenState::saved, true));
    EXPECT_EQ(SettingsText::siteName("https://www.themoviedb.org"), "themoviedb.org");
    EXPECT_EQ(SettingsText::siteName("https://example.org/path"), "example.org");
}

TEST_F(SettingsViewTest, EveryControlThatTabReachesShowsItsMarkInBothLooks) {
    openSettled();
    view->resize(640, 900);
    view->activateWindow();
    // Keyboard focus goes to the active window, so the walk with Tab must not start before this
    // one is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    for (const Look look : {Look::light, Look::dark}) {
        // The look is switched on the open window, so the second round also shows that the marks
        // follow a change of look.
        Theme::applyLook(look);
        test::drain(&executor);
        std::vector<QWidget*> visited;
        for (const std::string& failure : test::walkWithTab(*view, 80, &visited))
            ADD_FAILURE() << (look == Look::dark ? "dark: " : "light: ") << failure;
        // A walk that reached nothing would report no failure either. `visited` starts empty for
        // each look, so each has to reach at least five controls by itself.
        EXPECT_GE(visited.size(), 5u);
    }
}

}  // namespace
}  // namespace corvel
