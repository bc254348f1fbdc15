// From a folder to written files and back, with the real components: the real matcher and details
// loader against a fake TMDB and image server on 127.0.0.1, "Add to Queue", the real writer run by
// the queue, and the restore of the run's batch.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QXmlStreamReader>

#include "app/app_model.h"
#include "app/fake_tmdb_model_test.h"
#include "app/history_posters.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "support/fake_server.h"
#include "support/test_support.h"
#include "tagging/ilst_editor.h"
#include "tagging/tag_builder.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeReply;

// Adds an output folder and a bounded wait to the base fixture, which supplies the temporary
// folder, the fake server, the executors, the clock and the history. Work handed to the main
// executor runs when it is drained, so a test that waits for the model has to go through runUntil.
class QueueEndToEndTest : public test::FakeTMDBModelTest {
protected:
    void SetUp() override {
        // The base is set up before the setting and torn down after it, so the setting lives
        // strictly inside the base's own environment.
        FakeTMDBModelTest::SetUp();
        Settings::set("outputFolder", (dir / "out").string());
    }
    void TearDown() override {
        // Settings are reached through static calls and not through the model, so a folder left
        // set here could be seen by the next test of the same process.
        Settings::remove("outputFolder");
        FakeTMDBModelTest::TearDown();
    }

    // Runs the main thread until `condition` holds.
    bool runUntil(const std::function<bool()>& condition) {
        // Each check first drains the main executor, because results from the workers change the
        // model there; checking without draining would wait for a state that can't come. The
        // condition runs on the same thread, so it may read the model freely.
        return test::eventually(
            [&] {
                main.drain();
                return condition();
            },
            120s);
    }

    // A job that has not ended has no outcome yet. The empty text then lets a failed expectation
    // still print its message.
    static std::string messageOf(const WriteQueue::Job& job) { return job.outcome ? job.outcome->message : ""; }

    static std::string titleOf(const fs::path& file) {
        // The format options strip the section wrapper and the key, so ffprobe prints the bare
        // title and a line break. That is why the expected titles end in a newline.
        return test::runCommand(
                   {"ffprobe", "-v", "error", "-show_entries", "format_tags=title", "-of", "default=nw=1:nk=1", file})
            .output;
    }
};

// Follows two files through matching, queueing, writing, History and restoring. The item lists
// read before anything was written are the measure of the restore at the end.
TEST_F(QueueEndToEndTest, AnEpisodeAndAFilmAreWrittenAndPutBack) {
    const fs::path picture = dir / "picture.jpg";
    // One red frame of 64 by 36, encoded as a real JPEG. It must decode, since a picture that
    // doesn't is left out of the written file and the cover checks below would fail.
    const auto made = test::runCommand(
        {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=64x36", "-frames:v", "1", picture.string()});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const std::string jpeg = test::readFile(picture);

    const fs::path library = dir / "Library";
    // Both files are copies of the same fixture, so their folders and names are what tells the
    // episode from the film: show, season and S01E02 for one, title and year for the other.
    const fs::path episode = library / "Harbour Lights" / "Season 1" / "Harbour Lights - S01E02.mp4";
    const fs::path film = library / "Films" / "Heat (1995).mp4";
    for (const fs::path& file : {episode, film}) {
        fs::create_directories(file.parent_path());
        fs::copy_file(test::fixture("plain.mp4"), file);
    }
    // Read before the model sees the files; a later reading would already hold the new details.
    const auto originalEpisode = IlstEditor::currentIlst(episode);
    const auto originalFilm = IlstEditor::currentIlst(film);

    // The id 100 given here leads to the season, show and episode routes below, as the id 12 does
    // for the film.
    server.on("/3/search/tv", FakeReply::json(R"({"results":[{"id":100,"name":"Harbour Lights",
        "first_air_date":"2019-03-01","poster_path":"/show.jpg"}]})"));
    // Two episodes are listed, so the title "The Pier" in the written file proves that number 2
    // was picked from the file name and not simply the first entry.
    server.on("/3/tv/100/season/1", FakeReply::json(R"({"season_number":1,"poster_path":"/s1.jpg","episodes":[
        {"episode_number":1,"name":"The Harbour"},{"episode_number":2,"name":"The Pier"}]})"));
    server.on("/3/tv/100", FakeReply::json(R"({"id":100,"name":"Harbour Lights","first_air_date":"2019-03-01",
        "images":{"backdrops":[{"file_path":"/harbour-wide.jpg"}]}})"));
    server.on("/3/tv/100/season/1/episode/2", FakeReply::json(R"({"episode_number":2,"season_number":1,
        "name":"The Pier","overview":"A night on the pier."})"));
    // A tall picture is offered here and another for the film. Neither may be downloaded, which
    // the exact list of image requests checks later.
    server.on("/3/tv/100/season/1/images", FakeReply::json(R"({"posters":[{"file_path":"/s1-tall.jpg"}]})"));
    server.on("/3/search/movie", FakeReply::json(R"({"results":[{"id":12,"title":"Heat",
        "release_date":"1995-12-15"}]})"));
    server.on("/3/movie/12", FakeReply::json(R"({"id":12,"title":"Heat","release_date":"1995-12-15",
        "poster_path":"/h.jpg","images":{"backdrops":[{"file_path":"/heat-wide.jpg"}],
        "posters":[{"file_path":"/heat-tall.jpg"}]}})"));
    // Answers whatever has no route of its own: every image path gets the same JPEG, and anything
    // else a 404, so an unexpected lookup can't pass for a good answer.
    server.fallback([&jpeg](const test::FakeRequest& request) {
        if (!request.path.starts_with("/t/p/")) return FakeReply::withStatus(404);
        FakeReply reply;
        reply.body = jpeg;
        reply.contentType = "image/jpeg";
        return reply;
    });

    AppModel model(AppModel::Services{Runtime{main, workers, clock}, history});
    model.add({library});
    ASSERT_TRUE(runUntil([&] { return model.phase() == AppModel::Phase::finished(); }));
    ASSERT_EQ(model.fileCount(), 2);
    for (const ResolvedFile& file : model.allFiles()) {
        ASSERT_TRUE(file.match) << file.file.url;
        // Confirming makes the file ready whatever the matcher's verdict was, so the test does not
        // hang on how certain the match is.
        model.confirm(file.file.url);
    }

    bool added = false;
    // The callback comes when the adding has ended, not when the call returns, since details and
    // pictures are fetched in between. The flag is a local, so the wait below must succeed before
    // the test goes on.
    model.addToQueueNow(model.items(), [&] { added = true; });
    ASSERT_TRUE(runUntil([&] { return added; }));
    EXPECT_EQ(model.notice(), "2 added to the queue.");
    // Both files have left Review and stand in the queue, which has not started by itself.
    EXPECT_EQ(model.fileCount(), 0);
    ASSERT_EQ(model.queue().jobs().size(), 2u);

    model.queue().start();
    ASSERT_TRUE(runUntil([&] { return model.queue().finished(); }));
    for (const WriteQueue::Job& job : model.queue().jobs())
        EXPECT_EQ(job.state, WriteQueue::Job::State::done) << job.label << ": " << messageOf(job);
    EXPECT_EQ(titleOf(episode), "The Pier\n");
    EXPECT_EQ(titleOf(film), "Heat\n");
    for (const fs::path& file : {episode, film}) {
        // A second tool reads the files here, so the check does not rest on the writer's own
        // reading code. "covr" is the name of the cover art item.
        const auto listed = test::runCommand({"AtomicParsley", file.string(), "-t"});
        EXPECT_NE(listed.output.find("covr"), std::string::npos) << listed.output;
    }

    std::vector<std::string> images;
    for (const test::FakeRequest& request : server.requests())
        if (request.path.starts_with("/t/p/")) images.push_back(request.path);
    // The two files' requests may come in any order, so the paths are sorted before they are
    // compared.
    std::sort(images.begin(), images.end());
    // Two downloads for each file: the wide backdrop at w1280 for the cover and the poster at w92
    // for History. The episode uses its season's poster, /s1.jpg, and not the show's /show.jpg.
    EXPECT_EQ(images, (std::vector<std::string>{"/t/p/w1280/harbour-wide.jpg", "/t/p/w1280/heat-wide.jpg",
                                                "/t/p/w92/h.jpg", "/t/p/w92/s1.jpg"}));
    EXPECT_TRUE(fs::exists(HistoryPosters::file("/s1.jpg")));
    EXPECT_TRUE(fs::exists(HistoryPosters::file("/h.jpg")));

    const std::vector<HistoryEntry> entries = history.entries();
    // The entries are indexed just below, so the test stops here if there are not two.
    ASSERT_EQ(entries.size(), 2u);
    // Both jobs ran in one start of the queue and so share one batch, which is what History
    // restores together.
    const std::optional<std::string> batch = entries[0].batchID;
    ASSERT_TRUE(batch);
    EXPECT_EQ(entries[1].batchID, batch);

    // No start is called afterwards: with no job left waiting, the restore starts the queue itself
    // and brings its tab forward.
    model.restoreBatch(entries);
    EXPECT_EQ(model.tab(), AppModel::Tab::queue);
    ASSERT_TRUE(runUntil([&] { return model.queue().finished(); }));
    for (const WriteQueue::Job& job : model.queue().jobs())
        EXPECT_EQ(job.state, WriteQueue::Job::State::done) << job.label << ": " << messageOf(job);
    // Compares the complete item lists, so an item left over from the writing fails as surely as
    // one not put back.
    EXPECT_EQ(IlstEditor::currentIlst(episode), originalEpisode);
    EXPECT_EQ(IlstEditor::currentIlst(film), originalFilm);
}

// Checks the same characters at two points: in the draft the user sees and in the items of the
// written file. The raw string leaves the escapes to the JSON parser, which turns them into real
// control characters.
TEST_F(QueueEndToEndTest, ControlCharactersOfTheCatalogueReachNeitherTheDetailsNorTheWrittenFile) {
    using Strings = std::vector<std::string>;
    const fs::path library = dir / "Library";
    const fs::path film = library / "Films" / "Heat (1995).mp4";
    fs::create_directories(film.parent_path());
    fs::copy_file(test::fixture("plain.mp4"), film);

    // The title is plain in the search answer, so the file is matched as usual and the control
    // characters come in with the details alone.
    server.on("/3/search/movie", FakeReply::json(R"({"results":[{"id":12,"title":"Heat",
        "release_date":"1995-12-15"}]})"));
    // NUL, ESC and BEL in the title, the genre, the cast and crew and the overview.
    server.on("/3/movie/12", FakeReply::json(R"({"id":12,"title":"He\u0000at\u0007","release_date":"1995-12-15",
        "overview":"A thief\u001b[2J and\r\na detective.\u0007","genres":[{"name":"Cri\u0000me"}],
        "credits":{"cast":[{"name":"Al\u0000 Pacino\u001b","order":0},{"name":"Robert\u0007 De Niro","order":1}],
            "crew":[{"name":"Michael\u001b Mann","job":"Director"},{"name":"Mi\u0000chael Mann","job":"Screenplay"}]}})"));

    AppModel model(AppModel::Services{Runtime{main, workers, clock}, history});
    model.add({library});
    ASSERT_TRUE(runUntil([&] { return model.phase() == AppModel::Phase::finished(); }));
    ASSERT_EQ(model.fileCount(), 1);
    ASSERT_TRUE(model.allFiles().front().match);
    bool loaded = false;
    // Loads the details as a page would, before anything is queued, so the draft can be looked at
    // by itself.
    model.loadDrafts(model.items().front(), {}, [&] { loaded = true; });
    ASSERT_TRUE(runUntil([&] { return loaded; }));
    ASSERT_TRUE(model.drafts().contains(FileKey(film)));
    const Details details = model.drafts().at(FileKey(film)).details;
    EXPECT_EQ(details.title, "Heat");
    EXPECT_EQ(details.genre, "Crime");
    EXPECT_EQ(details.cast, (Strings{"Al Pacino", "Robert De Niro"}));
    // The director arrives with an ESC inside and the writer with a NUL inside; both come out as
    // the same "Michael Mann".
    EXPECT_EQ(details.directors, Strings{"Michael Mann"});
    EXPECT_EQ(details.writers, Strings{"Michael Mann"});
    // Just the ESC goes and the "[2J" after it stays as ordinary text. The line break is kept,
    // with CR LF turned into a single LF.
    EXPECT_EQ(details.longDescription, "A thief[2J and\na detective.");

    model.confirm(film);
    bool added = false;
    model.addToQueueNow(model.items(), [&] { added = true; });
    ASSERT_TRUE(runUntil([&] { return added; }));
    model.queue().start();
    ASSERT_TRUE(runUntil([&] { return model.queue().finished(); }));
    ASSERT_EQ(model.queue().jobs().size(), 1u);
    const WriteQueue::Job& job = model.queue().jobs().front();
    // The items of a file that was not written would say nothing about the cleaning, so the test
    // stops here.
    ASSERT_EQ(job.state, WriteQueue::Job::State::done) << messageOf(job);

    std::optional<std::string> title, genre, movi;
    for (const IlstEditor::Atom& atom : IlstEditor::currentIlst(film)) {
        if (atom.name == "\u00A9nam") title = IlstEditor::textValue(atom);
        if (atom.name == "\u00A9gen") genre = IlstEditor::textValue(atom);
        if (TagBuilder::freeformName(atom) == "iTunMOVI") movi = IlstEditor::textValue(atom);
    }
    // The optional is compared directly, so an item that is missing fails too and is not taken for
    // an empty text.
    EXPECT_EQ(title, "Heat");
    EXPECT_EQ(genre, "Crime");
    ASSERT_TRUE(movi);
    // The cast and crew item is a document any XML reader takes.
    QXmlStreamReader reader(QByteArray::fromStdString(*movi));
    Strings names;
    // The loop ends at the end of the document or at the first error, and the error check after it
    // tells the two apart. A control character such as NUL or ESC is not allowed in XML 1.0 and
    // would stop the reader.
    while (reader.readNext() != QXmlStreamReader::Invalid && !reader.atEnd())
        if (reader.isStartElement() && reader.name() == QStringLiteral("string"))
            names.push_back(reader.readElementText().toStdString());
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString() << "\n" << *movi;
    // In document order: the cast, then the director, then the writer. Mann appears twice because
    // he holds both roles.
    EXPECT_EQ(names, (Strings{"Al Pacino", "Robert De Niro", "Michael Mann", "Michael Mann"}));
}

// A film whose details are loading for its page when it is added to the queue waits for that load:
// TMDB is asked for its details once, not before the page asked, and the failure of that one load
// keeps the film out of the queue with its reason and leaves it needing a look.
TEST_F(QueueEndToEndTest, AFilmAddedWhileItsDetailsLoadIsAskedForThemOnce) {
    const fs::path film = dir / "Library" / "Heat (1995).mp4";
    fs::create_directories(film.parent_path());
    fs::copy_file(test::fixture("plain.mp4"), film);
    server.on("/3/search/movie", FakeReply::json(R"({"results":[{"id":12,"title":"Heat",
        "release_date":"1995-12-15"}]})"));
    // An answer that fails is kept by no cache: each load that asks sends its own request.
    const auto held = std::make_shared<test::Gate>();
    // The handler owns a share of the gate, so the gate lives as long as a request may be held on
    // it.
    server.on("/3/movie/12", [held](const test::FakeRequest& request) {
        FakeReply reply = FakeReply::json(R"({"id":12,"title":"Heat","release_date":"1995-12-15"})");
        // This parameter marks the details load. Other requests for the same path get a plain
        // answer at once and are not counted.
        if (request.param("append_to_response")) {
            reply = FakeReply::withStatus(500);
            reply.gate = held;
        }
        return reply;
    });
    const auto detailsAsked = [&] {
        const std::vector<test::FakeRequest> asked = server.requestsTo("/3/movie/12");
        return std::count_if(asked.begin(), asked.end(),
                             [](const test::FakeRequest& request) { return request.param("append_to_response"); });
    };

    AppModel model(AppModel::Services{Runtime{main, workers, clock}, history});
    model.add({film.parent_path()});
    ASSERT_TRUE(runUntil([&] { return model.phase() == AppModel::Phase::finished(); }));
    ASSERT_EQ(model.fileCount(), 1);
    // Confirmed before the load fails, so the ready count of 0 at the end shows that the failure
    // outweighs the user's confirmation.
    model.confirm(film);
    EXPECT_EQ(detailsAsked(), 0);

    bool loaded = false;
    model.loadDrafts(model.items().front(), {}, [&] { loaded = true; });
    // Waits until the request has reached the server and is held there. Without this the adding
    // could come before the load and the test would not meet the case it is for.
    ASSERT_TRUE(held->waitForArrivals(1));
    bool added = false;
    model.addToQueueNow(model.items(), [&] { added = true; });
    // Released after the adding was asked for, so the 500 arrives while both callers wait on the
    // one load.
    held->release();
    // Both callbacks must come although the load failed; a caller left waiting would keep the
    // model adding forever.
    ASSERT_TRUE(runUntil([&] { return loaded && added; }));
    EXPECT_EQ(detailsAsked(), 1);
    EXPECT_TRUE(model.queue().jobs().empty());
    ASSERT_EQ(model.fileCount(), 1);
    const ResolvedFile listed = model.allFiles().front();
    EXPECT_FALSE(listed.verdict.isCertain());
    ASSERT_EQ(listed.verdict.reasons().size(), 1u);
    // The reason stands as a sentence in the verdict; in the notice it follows the file name, so
    // its first letter is lowered.
    EXPECT_EQ(model.notice(),
              "Not added: Heat (1995).mp4: " + Text::lowerFirst(listed.verdict.reasons().front()) + ".");
    EXPECT_EQ(model.readyCount(), 0);
}

}  // namespace
}  // namespace corvel
