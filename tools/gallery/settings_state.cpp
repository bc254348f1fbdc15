// The Settings window: "settings" as it first opens (a token in the keyring, an update feed set),
// "settings-changed" after the user changed things and met every note, "settings-environment"
// with the token from the environment while the local model is still being asked. The "-whole"
// states draw the whole form unscrolled, for pictures.
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app_model.h"
#include "app/history_store.h"
#include "app/token_keyring.h"
#include "app/updater.h"
#include "app/workers.h"
#include "foundation/http_client.h"
#include "foundation/key_store.h"
#include "foundation/paths.h"
#include "foundation/process_env.h"
#include "foundation/settings.h"
#include "gallery_state.h"
#include "screens/kit/form_controls.h"
#include "screens/review/settings_view.h"
#include "sources/source_settings.h"

namespace corvel::gallery {
namespace {

// Owns the model and services behind the view; workers run at once, or are held to show the
// window before the keyring and the local model answer.
class SettingsWindow : public QWidget {
public:
    SettingsWindow(bool held, bool whole)
        : workers_(Runtime::application().mainThread,
                   held ? ManualWorkers::Mode::hold : ManualWorkers::Mode::runAtOnce),
          runtime_{Runtime::application().mainThread, workers_, Clock::system()},
          history_(Paths::dataHome() / "Corvel" / "gallery-history.json"),
          model_(AppModel::Services{runtime_, history_}),
          updater_(runtime_, Updater::currentConfig(), Http::shared()),
          keyring_(std::string("gallery-token")) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        view_ = new SettingsView(model_, updater_, SettingsView::Services{runtime_, keyring_});
        layout->addWidget(view_);
        if (whole) {
            view_->setMaximumHeight(QWIDGETSIZE_MAX);
            // Wrapped footers are as high as the form's width makes them.
            const int height = view_->widget()->heightForWidth(view_->width());
            setFixedSize(view_->width(), height > 0 ? height : view_->widget()->sizeHint().height());
        }
    }
    SettingsView& view() { return *view_; }

private:
    ManualWorkers workers_;
    Runtime runtime_;
    HistoryStore history_;
    AppModel model_;
    Updater updater_;
    FakeKeyring keyring_;
    SettingsView* view_;
};

void startFresh() {
    for (const char* key :
         {"sourceOrder", "sourceOn.appleTV", "appearance", "artworkStyle", "keepLanguages", "fixForAppleTV",
          "allowLibraryWrites", "libraryWritesExplained", "outputSameFolder", "outputFolder"})
        Settings::remove(key);
    // A feed that is never asked: it only makes the update check available.
    Settings::set("updateFeedURL", std::string("http://127.0.0.1:9/appcast.xml"));
    KeyStore::setSaved(std::nullopt);
}

std::unique_ptr<QWidget> buildFirst(bool whole) {
    startFresh();
    return std::make_unique<SettingsWindow>(false, whole);
}

std::unique_ptr<QWidget> buildChanged(Fakes& fakes, bool whole) {
    startFresh();
    SourceSettings::setOrder({SourceID::tmdb, SourceID::appleTV, SourceID::itunes});
    Settings::set("sourceOn.appleTV", false);
    Settings::set("artworkStyle", std::string("tall"));
    Settings::set("keepLanguages", std::string("Klingon"));
    Settings::set("allowLibraryWrites", true);
    Settings::set("outputFolder", std::string("/media/films/New"));
    auto window = std::make_unique<SettingsWindow>(false, whole);
    // The keyring's answer arrives first; then the user chose a folder nothing can be written to, and pasted a token
    // with a space.
    QCoreApplication::processEvents();
    fakes.desktop.chosenFolder = std::filesystem::path("/proc");
    window->view().findChild<QPushButton*>(QStringLiteral("chooseFolder"))->click();
    window->view().findChild<QLineEdit*>(QStringLiteral("tokenField"))->setText(QStringLiteral("eyJhbGci OiJIUzI1"));
    window->view().findChild<QPushButton*>(QStringLiteral("saveToken"))->click();
    return window;
}

std::unique_ptr<QWidget> buildEnvironment(bool whole) {
    startFresh();
    std::map<std::string, std::string> env{{"CORVEL_TMDB_TOKEN", "gallery-environment-token"}};
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        if (auto value = ProcessEnv::get(name)) env[name] = *value;
    ProcessEnv::setForTests(ProcessEnv::arguments(), env);
    KeyStore::resetForTests();
    auto window = std::make_unique<SettingsWindow>(true, whole);
    ProcessEnv::reset();
    KeyStore::resetForTests();
    return window;
}

const Registration first({"settings", "the Settings window as it first opens", QSize(),
                          [](Fakes&) { return buildFirst(false); }});
const Registration firstWhole({"settings-whole", "the whole Settings form as it first opens", QSize(),
                               [](Fakes&) { return buildFirst(true); }});
const Registration changed({"settings-changed", "Settings after changes, with every note showing", QSize(),
                            [](Fakes& fakes) { return buildChanged(fakes, false); }});
const Registration changedWhole({"settings-changed-whole", "the whole Settings form after changes", QSize(),
                                 [](Fakes& fakes) { return buildChanged(fakes, true); }});
const Registration environment({"settings-environment", "Settings with CORVEL_TMDB_TOKEN set, the model still asked",
                                QSize(), [](Fakes&) { return buildEnvironment(false); }});

}  // namespace
}  // namespace corvel::gallery
