// The application's windows over a model made from fakes: held workers, a fake desktop, fake
// alerts and keyring, a real updater whose feed is a fake server, and a record of the quit requests
// and of what was added.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/token_keyring.h"
#include "app/updater.h"
#include "entry/windows/menu_commands.h"
#include "entry/windows/scenes.h"
#include "foundation/http_client.h"
#include "foundation/settings.h"
#include "screens/kit/alerts.h"
#include "screens/kit/desktop.h"
#include "screens/main/main_model_fixture.h"
#include "screens/review/harness.h"

namespace corvel::test {

class WindowsTest : public MainModelTest {
protected:
    using Path = std::filesystem::path;

    void SetUp() override {
        Desktop::setShared(&desktop);
        Alerts::setShared(&alerts);
    }
    void TearDown() override {
        scenes.reset();
        Settings::remove("updateFeedURL");
        Settings::remove("appearance");
        Desktop::setShared(nullptr);
        Alerts::setShared(nullptr);
    }

    // The windows with the menus; `recordAdds` puts a recorder in place of the model's add.
    Scenes& open(bool recordAdds = true, AboutView::Facts about = AboutView::Facts::current()) {
        updater = std::make_unique<Updater>(runtime, release(), session);
        AddFiles add;
        if (recordAdds) add = [this](const std::vector<Path>& files) { added.push_back(files); };
        scenes = std::make_unique<Scenes>(*model, Scenes::Services{.runtime = runtime,
                                                                   .updater = *updater,
                                                                   .keyring = keyring,
                                                                   .requestQuit = [this] { ++quitRequests; },
                                                                   .add = add,
                                                                   .about = std::move(about)});
        scenes->mainWindow().show();
        drain(&main);
        return *scenes;
    }
    QAction* action(const char* name) { return scenes->menus().action(name); }
    void trigger(const char* name) {
        action(name)->trigger();
        drain(&main);
    }
    // Lets held workers finish and their answers arrive.
    void settle() {
        while (workers.held() > 0) {
            workers.releaseAll();
            drain(&main);
        }
    }
    static Updater::Config release() {
        return {.bundleId = "org.corvel.Corvel", .releaseId = "org.corvel.Corvel", .version = "1.4", .build = "212"};
    }

    Runtime runtime{main, workers, clock};
    HttpSession session;
    FakeKeyring keyring;
    FakeDesktop desktop;
    FakeAlerts alerts;
    std::unique_ptr<Updater> updater;
    std::unique_ptr<Scenes> scenes;
    std::vector<std::vector<Path>> added;
    int quitRequests = 0;
};

}  // namespace corvel::test
