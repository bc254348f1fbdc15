// The match picker sheet against a fake TMDB on 127.0.0.1: real clients, a model with its real
// re-matching, the main thread run by the test and real worker threads. The fake knows a few
// films ("Heat", "Ronin") and shows ("Harbour Lights", "Heat").
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../review/harness.h"
#include "app/app_model.h"
#include "app/fake_tmdb_model_test.h"
#include "app/quick_writers.h"
#include "fake_catalogue_clients.h"
#include "screens/kit/image_loader.h"
#include "screens/kit/small_controls.h"
#include "screens/main/match_picker_view.h"
#include "screens/main/picker_demo.h"

namespace corvel::test {

using Path = std::filesystem::path;

// Each test gets a model built on the base fixture's main thread, workers and clock, plus canned
// replies registered on its fake server. A test usually passes a file from reviewFile() to list(),
// calls open(), then waits with searched(), settle() or quiet() before it reads rows, widgets or
// request counts. Work posted to the main thread runs only when one of these helpers drains it, so
// reading straight after open() would be too early. The helpers that read the sheet dereference it
// and need open() first.
class PickerSheetFixture : public FakeTMDBModelTest {
protected:
    void SetUp() override {
        // Must come first: the model and the routes below use the base fixture's members.
        FakeTMDBModelTest::SetUp();
        model = std::make_unique<AppModel>(AppModel::Services{Runtime{main, workers, clock}, history, quickWriters()});
        // The loader is shared globally by address, so TearDown must clear it before this
        // fixture's `images` is destroyed.
        ImageLoader::setShared(&images);
        server.on("/3/search/movie", [](const FakeRequest& request) {
            const std::string query = request.param("query").value_or("");
            // The rows are not in popularity order (90, 50, 70, 99), and two share the exact title
            // "Heat". With the runtimes served below, a 90-minute file is 2 minutes from id 14
            // (92) but 80 from id 12 (170), so title, popularity and length favour different rows.
            if (query == "Heat")
                return FakeReply::json(R"({"results":[
                    {"id":13,"title":"Heat Wave","release_date":"2001-01-01","popularity":90},
                    {"id":12,"title":"Heat","release_date":"1995-12-15","popularity":50,"poster_path":"/heat.jpg",
                     "overview":"A heist."},
                    {"id":14,"title":"Heat","release_date":"2010-05-05","popularity":70},
                    {"id":15,"title":"Heat Short","popularity":99}]})");
            if (query == "Ronin") return FakeReply::json(R"({"results":[{"id":20,"title":"Ronin"}]})");
            return FakeReply::json(R"({"results":[]})");
        });
        server.on("/3/movie/12",
                  FakeReply::json(R"({"id":12,"title":"Heat","release_date":"1995-12-15","runtime":170})"));
        server.on("/3/movie/13", FakeReply::json(R"({"id":13,"title":"Heat Wave","runtime":95})"));
        server.on("/3/movie/14", FakeReply::json(R"({"id":14,"title":"Heat","runtime":92})"));
        server.on("/3/movie/15", FakeReply::json(R"({"id":15,"title":"Heat Short","runtime":20})"));
        // The search finds Ronin but its details fail, which gives tests a row whose second
        // request goes wrong.
        server.on("/3/movie/20", FakeReply::withStatus(500));
        server.on("/3/search/tv", [](const FakeRequest& request) {
            const std::string query = request.param("query").value_or("");
            // Both queries return the same three shows, so the exact title is the first row for
            // "Harbour Lights" and the last for "Heat".
            if (query == "Heat" || query == "Harbour Lights")
                return FakeReply::json(R"({"results":[
                    {"id":100,"name":"Harbour Lights","first_air_date":"2019-03-01","popularity":5},
                    {"id":102,"name":"Heat Harbour","popularity":9},
                    {"id":101,"name":"Heat","first_air_date":"1990-01-01","popularity":1}]})");
            return FakeReply::json(R"({"results":[]})");
        });
        server.on("/3/tv/100", FakeReply::json(R"({"id":100,"name":"Harbour Lights","first_air_date":"2019-03-01",
            "number_of_seasons":3,"overview":"Lighthouse keepers."})"));
        // Show 101 is the exact "Heat" match, yet its details fail.
        server.on("/3/tv/101", FakeReply::withStatus(500));
        server.on("/3/tv/102", FakeReply::json(R"({"id":102,"name":"Heat Harbour","number_of_seasons":1})"));
        // Only this season and season 1 of show 102 have routes here. Episode 5 is in both;
        // episode 4 is only in the other.
        server.on("/3/tv/100/season/2", FakeReply::json(R"({"season_number":2,"poster_path":"/s2.jpg",
            "episodes":[{"episode_number":5,"name":"Fog","runtime":44}]})"));
        server.on("/3/tv/102/season/1", FakeReply::json(R"({"season_number":1,
            "episodes":[{"episode_number":4,"name":"Embers"},{"episode_number":5,"name":"Ash"}]})"));
    }
    void TearDown() override {
        // The sheet was built on a reference to the model, so it goes first. The drain then runs
        // what is still queued while the model is alive.
        sheet.reset();
        main.drain();
        PickerDemo::tab.reset();
        ImageLoader::setShared(nullptr);
        // The model goes before the base fixture takes down what it was built from.
        model.reset();
        FakeTMDBModelTest::TearDown();
    }

    // A file of Review; a film of 90 minutes guessed "Heat" unless changed.
    ResolvedFile reviewFile(const std::string& name = "Heat.1995.mkv") {
        ResolvedFile file;
        file.file.url = dir.path() / name;
        file.file.duration = 90 * 60;
        // The guess has to exist before its title can be set. It carries no year, even though the
        // default file name contains 1995.
        file.guess = Guess{};
        file.guess->title = "Heat";
        file.verdict = Verdict::needsLook({"Check it"});
        return file;
    }
    void list(const ResolvedFile& file) {
        LibraryItem item{"item", MediaKind::movie, "Item", {}, {}, {}, {file}};
        model->setItems({item});
    }

    PickerServices services(std::vector<SourceID> active = {SourceID::tmdb, SourceID::itunes}) {
        // Starts from the real services and points the catalogue clients at the fake server.
        PickerServices made = withFakeCatalogues(PickerServices::real(Runtime{main, workers, clock}), server.baseUrl());
        // Captures the list by value because the function outlives this call.
        made.activeSources = [active] { return active; };
        return made;
    }

    MatchPickerView& open(const Path& url, PickerServices given) {
        // On a second call the new sheet is built before the old one is destroyed.
        sheet = std::make_unique<MatchPickerView>(*model, url, std::move(given));
        sheet->show();
        return *sheet;
    }
    MatchPickerView& open(const Path& url) { return open(url, services()); }

    // Runs the main thread until `done` holds.
    bool settle(const std::function<bool()>& done) {
        return waitUntil([&] {
            // Draining before each check lets results posted by workers land; without it `done`
            // could wait for a change that never runs.
            main.drain();
            return done();
        });
    }
    // Until the sheet has searched and no search is running.
    bool searched() {
        // Checking `loading` alone could pass before the first search has begun.
        return settle([&] { return sheet->state().started && !sheet->state().loading; });
    }
    // Runs the main thread and waits for the workers (and so for the fake server's answers) until
    // neither has anything left to do at the test clock's present time; false only for a hang.
    bool quiet() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            // This wait has its own 60 seconds, so a hang that begins late in the loop can take
            // almost two minutes to report.
            if (!workers.waitIdle(std::chrono::seconds(60))) return false;
            QCoreApplication::processEvents();
            // A drained task may hand new work to the workers, so quiet means that nothing was
            // drained and the workers are still idle. If the drain ran even one task, the loop
            // goes round again.
            if (main.drain() == 0 && workers.waitIdle(std::chrono::milliseconds(0))) return true;
        }
        return false;
    }
    // Runs the main thread for a while, for what must not happen.
    void idle() {
        // Twenty rounds of 10 ms give stray work at least 200 ms of real time to show up.
        for (int i = 0; i < 20; ++i) {
            main.drain();
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::vector<int64_t> rowIDs() const {
        std::vector<int64_t> ids;
        for (const auto& row : sheet->state().rows) ids.push_back(row.id);
        return ids;
    }
    size_t requestsTo(const std::string& path) const { return server.requestsTo(path).size(); }
    // Requests to TMDB; a catalogue pane asks the same fake server for its own catalogue.
    size_t tmdbRequests() const {
        size_t count = 0;
        // Counts by the "/3/" path prefix, which the film and show routes above share.
        for (const auto& request : server.requests()) count += request.path.starts_with("/3/") ? 1 : 0;
        return count;
    }
    QWidget* shownResults() const { return byName<QStackedWidget>(sheet.get(), "results")->currentWidget(); }
    QPushButton* button(const char* name) const { return byName<QPushButton>(sheet.get(), name); }
    SegmentedControl* control(const char* name) const { return byName<SegmentedControl>(sheet.get(), name); }
    QLineEdit* field() const { return byName<QLineEdit>(sheet.get(), "query"); }

    std::unique_ptr<AppModel> model;
    std::unique_ptr<MatchPickerView> sheet;
    FakeImageLoader images;
};

}  // namespace corvel::test
