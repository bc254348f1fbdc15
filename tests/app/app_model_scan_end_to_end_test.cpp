// Adding a folder to the model with the real matcher, against a fake TMDB on 127.0.0.1, and the
// real conversion code reading a Matroska file made here: the scan ends, Review lists the files and
// the Matroska file's analysed plan is stored.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app_model.h"
#include "app/fake_tmdb_model_test.h"
#include "support/fake_server.h"
#include "support/test_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeReply;

// `count` one-line cues, 40 ms apart.
std::string subtitles(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        const int start = i * 40;
        const int end = start + 30;
        text += fmt::format("{}\n00:00:{:02},{:03} --> 00:00:{:02},{:03}\nLine {}\n\n", i + 1, start / 1000,
                            start % 1000, end / 1000, end % 1000, i + 1);
    }
    return text;
}

using AppModelScanEndToEndTest = test::FakeTMDBModelTest;

TEST_F(AppModelScanEndToEndTest, AFolderOfFilmsReachesReviewAndItsMatroskaFileIsAnalysed) {
    const fs::path films = dir / "Films";
    fs::create_directories(films);
    // Two English subtitle tracks, one far shorter than the other: only counted blocks tell it
    // apart as foreign parts only.
    test::writeFile(dir / "full.srt", subtitles(30));
    test::writeFile(dir / "few.srt", subtitles(2));
    const fs::path heat = films / "Heat (1995).mkv";
    const auto made =
        test::runCommand({"mkvmerge", "-q", "-o", heat.string(), test::fixture("video.h264.mp4").string(), "--language",
                          "0:eng", test::fixture("sound.aac.m4a").string(), "--language", "0:eng",
                          (dir / "full.srt").string(), "--language", "0:eng", (dir / "few.srt").string()});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    fs::copy_file(test::fixture("plain.mp4"), films / "Ronin (1998).mp4");

    server.on("/3/search/movie", [](const test::FakeRequest& request) {
        if (request.param("query") == "Heat")
            return FakeReply::json(R"({"results":[{"id":12,"title":"Heat","release_date":"1995-12-15"}]})");
        return FakeReply::json(R"({"results":[{"id":13,"title":"Ronin","release_date":"1998-09-25"}]})");
    });
    server.on("/3/movie/12", FakeReply::json(R"({"id":12,"title":"Heat","release_date":"1995-12-15"})"));
    server.on("/3/movie/13", FakeReply::json(R"({"id":13,"title":"Ronin","release_date":"1998-09-25"})"));

    AppModel model(AppModel::Services{Runtime{main, workers, clock}, history});
    model.add({films});
    EXPECT_TRUE(model.phase().isWorking());
    const auto analysed = [&] {
        main.drain();
        auto task = model.analysisTasks().find(FileKey(heat));
        return model.phase() == AppModel::Phase::finished() && task != model.analysisTasks().end() &&
               task->second.hasEnded();
    };
    ASSERT_TRUE(test::eventually(analysed, 60s));

    ASSERT_EQ(model.fileCount(), 2);
    for (const ResolvedFile& file : model.allFiles()) {
        ASSERT_TRUE(file.match) << file.file.url;
        EXPECT_EQ(file.match->tmdbID, file.file.url == heat ? 12 : 13);
    }
    EXPECT_FALSE(server.requestsTo("/3/search/movie").empty());
    EXPECT_TRUE(model.analysisProgress().empty());
    const auto plan = model.plans().find(FileKey(heat));
    ASSERT_NE(plan, model.plans().end());
    ASSERT_EQ(plan->second.subs.size(), 2u);
    EXPECT_FALSE(plan->second.subs[0].isForced);
    EXPECT_TRUE(plan->second.subs[1].isForced);
    EXPECT_TRUE(plan->second.subs[1].note);
}

}  // namespace
}  // namespace corvel
