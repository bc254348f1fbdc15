// A base for tests of the model with its real components against a fake TMDB and image server on
// 127.0.0.1: a made-up token, the catalogue's addresses pointing at the fake, the caches in a
// temporary folder, a main thread run by hand and real workers. Everything is put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/history_store.h"
#include "app/manual_executor.h"
#include "app/workers.h"
#include "foundation/key_store.h"
#include "foundation/process_env.h"
#include "foundation/settings.h"
#include "sources/service_address.h"
#include "sources/source_settings.h"
#include "support/fake_server.h"
#include "support/test_support.h"

namespace corvel::test {

class FakeTMDBModelTest : public testing::Test {
protected:
    void SetUp() override {
        std::map<std::string, std::string> environment = {{"CORVEL_TMDB_TOKEN", "made-up-token"}};
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
            if (auto value = ProcessEnv::get(name)) environment[name] = *value;
        environment["XDG_CACHE_HOME"] = (dir / "cache").string();
        ProcessEnv::setForTests({"corvel", "--sources=tmdb"}, environment);
        KeyStore::resetForTests();
        SourceSettings::resetForTests();
        Settings::set(ServiceAddress::tmdbAPIKey, server.baseUrl() + "/3");
        Settings::set(ServiceAddress::tmdbImagesKey, server.baseUrl() + "/t/p/");
    }
    void TearDown() override {
        // Work still running would post its result to `main` after the test has gone: answers held
        // at a gate are let through, and every thread ends first.
        server.stop();
        EXPECT_TRUE(workers.waitIdle(std::chrono::seconds(30))) << "background work outlived the test";
        Settings::remove(ServiceAddress::tmdbAPIKey);
        Settings::remove(ServiceAddress::tmdbImagesKey);
        ProcessEnv::reset();
        KeyStore::resetForTests();
        SourceSettings::resetForTests();
    }

    TempDir dir;
    FakeServer server;
    ManualClock clock;
    ManualExecutor main{clock};
    ThreadWorkers workers{main};
    HistoryStore history{dir / "data" / "history.json", clock};
};

}  // namespace corvel::test
