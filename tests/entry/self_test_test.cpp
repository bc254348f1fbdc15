/*
 * Runs the self-test into string streams and checks the lines it prints and the status it returns.
 * A fixture first replaces the process arguments and environment, so home, scratch space and keys
 * come from the test and not from the machine. Some tests pass small hand-made areas to pin the
 * report format and the exit status; others run the real areas and check their case names and
 * positions. The closing lines of a report have a fixed order (model case, model state, key
 * presence, optional model answers, summary), and many index checks rely on it.
 */
#include "entry/self_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "foundation/key_store.h"
#include "foundation/process_env.h"
#include "foundation/settings.h"
#include "identify/ai_guesser.h"
#include "tagging/restore_points.h"
#include "support/test_support.h"

namespace corvel {
namespace {

// Splits a report on newlines. A final newline adds no empty entry, so back() is the summary line;
// empty text gives an empty vector, on which front() and back() must not be called.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class SelfTestRunner : public ::testing::Test {
protected:
    void SetUp() override {
        environment = {{"HOME", test::testRoot().string()}, {"TMPDIR", tmp.path().string()}};
        ProcessEnv::setForTests({"corvel", "--selftest"}, environment);
        KeyStore::resetForTests();
        Settings::remove("modelEndpoint");
    }
    // GoogleTest calls this even after a failed ASSERT has left the test body early, so the forced
    // model switch and the replaced environment don't reach the next test.
    void TearDown() override {
        ProcessEnv::reset();
        KeyStore::resetForTests();
        AIGuesser::forceUnavailable = false;
    }

    test::TempDir tmp;
    // Kept as a member so a test can add one variable and pass the whole map to setForTests again,
    // with HOME and TMPDIR still in it.
    std::map<std::string, std::string> environment;
};

// Builds an area whose verdicts are fixed in advance, so a test knows exactly which PASS and FAIL
// lines to expect. The lambda copies the cases because it runs after this function has returned.
SelfTest::Area area(std::string name, std::vector<std::pair<std::string, bool>> cases) {
    return {std::move(name), [cases](SelfTest::Checker& checker, SelfTest::Context&) {
                for (const auto& [caseName, verdict] : cases) checker.check(caseName, verdict);
            }};
}

TEST_F(SelfTestRunner, AFailingCaseIsCountedAndExitsWithOne) {
    std::ostringstream out;
    // The model area stands third of four, yet its line is expected after "three passes": run
    // holds that verdict back until the other areas have reported.
    const std::vector areas{area("first", {{"one passes", true}}), area("second", {{"two fails", false}}),
                            SelfTest::Areas::modelOff().front(), area("third", {{"three passes", true}})};
    const int status = SelfTest::run(out, {"corvel", "--selftest"}, areas);
    EXPECT_EQ(status, 1);
    const std::vector<std::string> expected{"PASS one passes",
                                            "FAIL two fails",
                                            "PASS three passes",
                                            "PASS AI unavailable falls back to nil",
                                            "AI model: Not available",
                                            "built-in TMDB key present: false",
                                            "1 FAILED"};
    EXPECT_EQ(linesOf(out.str()), expected);
    // The switch the model area set is off again for the note and afterwards.
    EXPECT_FALSE(AIGuesser::forceUnavailable.load());
}

TEST_F(SelfTestRunner, SummaryCountsFailuresAndAllPassedExitsWithZero) {
    std::ostringstream three;
    // x, y and z fail while w and the model case pass, which gives "3 FAILED". The status is still
    // 1, so it signals failure and is not the count.
    const int failed = SelfTest::run(three, {"corvel", "--selftest"},
                                     {SelfTest::Areas::modelOff().front(), area("a", {{"x", false}, {"y", false}}),
                                      area("b", {{"z", false}, {"w", true}})});
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(linesOf(three.str()).back(), "3 FAILED");

    // Without the model area its case has no verdict and fails.
    std::ostringstream noModel;
    EXPECT_EQ(SelfTest::run(noModel, {"corvel", "--selftest"}, {area("a", {{"x", true}})}), 1);
    // Index 0 is "PASS x"; the model case follows it even though no area supplied a verdict.
    EXPECT_EQ(linesOf(noModel.str())[1], "FAIL AI unavailable falls back to nil");

    std::ostringstream passing;
    EXPECT_EQ(SelfTest::run(passing, {"corvel", "--selftest"},
                            {SelfTest::Areas::modelOff().front(), area("a", {{"x", true}})}),
              0);
    EXPECT_EQ(linesOf(passing.str()).back(), "ALL PASSED");
}

TEST_F(SelfTestRunner, TokenPresenceIsShownNeverTheToken) {
    environment["CORVEL_TMDB_TOKEN"] = "secret-token-value";
    ProcessEnv::setForTests({"corvel", "--selftest"}, environment);
    // The key store is reset after the new environment is in place, the same order as in SetUp.
    KeyStore::resetForTests();
    std::ostringstream out;
    SelfTest::run(out, {"corvel", "--selftest"}, SelfTest::Areas::modelOff());
    const auto lines = linesOf(out.str());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "built-in TMDB key present: true"), lines.end());
    EXPECT_EQ(out.str().find("secret-token-value"), std::string::npos);
}

TEST_F(SelfTestRunner, ModelQuestionsPrintNilWithoutAModel) {
    std::ostringstream out;
    SelfTest::run(out, {"corvel", "--selftest", "--selftest-ai"}, SelfTest::Areas::modelOff());
    const auto lines = linesOf(out.str());
    // Seven lines: the model case, the model state, the key presence, three answers and the
    // summary. The ASSERT stops the test before the indexing below could read past the end.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[3], "AI: " + SelfTest::releaseName() + " -> nil");
    EXPECT_EQ(lines[4], "AI: breaking bad - 3x07 - one minute (HDTV).mp4 -> nil");
    EXPECT_EQ(lines[5], "AI: Blade_Runner_2049_2017_UHD_HDR.mkv -> nil");
    EXPECT_EQ(lines[6], "ALL PASSED");
    const std::string name = SelfTest::releaseName();
    // Only the length is compared, not the characters.
    EXPECT_EQ(name.size(), std::string("The.Matrix.1999.1080p.BluRay.x264-XXXX.mkv").size());

    std::ostringstream without;
    SelfTest::run(without, {"corvel", "--selftest"}, SelfTest::Areas::modelOff());
    EXPECT_EQ(without.str().find("AI: "), std::string::npos);
}

TEST_F(SelfTestRunner, ScratchFolderIsMadeOnUseAndRemoved) {
    // Filled from inside the case, because the folder must be inspected twice: while the area
    // runs, when it has to exist, and after run returns, when it has to be gone.
    std::filesystem::path made;
    std::ostringstream out;
    SelfTest::run(out, {"corvel"},
                  {{"uses scratch", [&](SelfTest::Checker& checker, SelfTest::Context& context) {
                        made = context.scratch();
                        checker.check("scratch exists", std::filesystem::is_directory(made));
                    }}});
    // Holds because SetUp points TMPDIR at the fixture's own temporary folder.
    EXPECT_EQ(made.parent_path(), tmp.path());
    // With a start position of 0, rfind can only match at the very beginning, so this is a prefix
    // test.
    EXPECT_EQ(made.filename().string().rfind("corvel-selftest-", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(made));
    EXPECT_EQ(linesOf(out.str()).front(), "PASS scratch exists");
}

TEST_F(SelfTestRunner, ConversionAreaRunsItsElevenCasesInOrder) {
    std::ostringstream out;
    SelfTest::run(out, {"corvel", "--selftest"}, SelfTest::Areas::conversion());
    const auto lines = linesOf(out.str());
    ASSERT_GE(lines.size(), 11u);
    // Takes just the first eleven lines, since the model case and the closing lines follow them.
    const std::vector<std::string> cases(lines.begin(), lines.begin() + 11);
    EXPECT_EQ(cases, (std::vector<std::string>{"PASS H.264 8-bit is copied",
                                               "PASS 10-bit H.264 is flagged, never converted",
                                               "PASS HEVC is copied",
                                               "PASS VP9, AV1, MPEG-2 are flagged in plain words",
                                               "PASS language list",
                                               "PASS sidecar names",
                                               "PASS SRT parse and write",
                                               "PASS ASS text without tags",
                                               "PASS PGS run-length decoding",
                                               "PASS track names never repeat the language",
                                               "PASS Tesseract knows English and French"}));
}

TEST_F(SelfTestRunner, RecogniserCaseFailsWithoutFrenchData) {
    // A data folder with the English model only.
    const auto data = tmp.path() / "tessdata";
    std::filesystem::create_directories(data);
    // Links to one language file instead of the whole system folder, so French stays absent. The
    // path is that of an installed Tesseract 5 data folder.
    std::filesystem::create_symlink("/usr/share/tesseract-ocr/5/tessdata/eng.traineddata", data / "eng.traineddata");
    environment["TESSDATA_PREFIX"] = data.string();
    ProcessEnv::setForTests({"corvel", "--selftest"}, environment);
    std::ostringstream out;
    SelfTest::run(out, {"corvel", "--selftest"}, SelfTest::Areas::conversion());
    const auto lines = linesOf(out.str());
    ASSERT_GE(lines.size(), 11u);
    // Index 10 is the eleventh and last conversion case.
    EXPECT_EQ(lines[10], "FAIL Tesseract knows English and French");
}

TEST_F(SelfTestRunner, BuiltInAreasPass) {
    // The run is automated, so the guard's cases hold even when the user allowed library writes.
    Settings::set("allowLibraryWrites", true);
    std::ostringstream out;
    // With no areas argument, run uses its built-in set.
    const int status = SelfTest::run(out, {"corvel", "--selftest"});
    // Removed before the first check, so an ASSERT that ends the test early cannot leave the
    // setting behind.
    Settings::remove("allowLibraryWrites");
    EXPECT_EQ(status, 0) << out.str();
    const auto lines = linesOf(out.str());
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "PASS season folder + leading number");
    // The last four lines are the model case, the model state, the key presence and the summary,
    // so size - 4 is the model case and size - 5 the last case of the ordinary areas.
    EXPECT_EQ(lines[lines.size() - 4], "PASS AI unavailable falls back to nil");
    EXPECT_EQ(lines[lines.size() - 5], "PASS when the first source has nothing, the next source is asked");
    // The conversion rules come between the restore points and the catalogue cache.
    const auto recogniser = std::find(lines.begin(), lines.end(), "PASS Tesseract knows English and French");
    ASSERT_NE(recogniser, lines.end());
    ASSERT_NE(recogniser, lines.begin());
    // The recogniser case is the last of eleven, so ten lines back is the first conversion case
    // and eleven back is the last case of the area before it.
    EXPECT_EQ(*std::prev(recogniser, 10), "PASS H.264 8-bit is copied");
    EXPECT_EQ(*std::prev(recogniser, 11), "PASS restore point keeps account tags out and carries them back");
    EXPECT_EQ(*std::next(recogniser),
              "PASS a show, season or search is a list that can grow; an episode or image is not");
    // The restore point made for a made-up path is gone again.
    const auto restore = RestorePoints::root();
    // Either no folder or an empty one is accepted. The existence test must come first, because
    // is_empty throws on a missing path.
    EXPECT_TRUE(!std::filesystem::exists(restore) || std::filesystem::is_empty(restore));
}

}  // namespace
}  // namespace corvel
