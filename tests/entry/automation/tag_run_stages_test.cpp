// The tag run's stages on a model built from fakes: confirming, leaving tracks out, the plan test,
// the artwork report with the shared-artwork check, and the course with its endings.
#include <gtest/gtest.h>

#include "entry/automation/tag_run_fixture.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::scanned;

// Adds to the fixture ways to read the confirmed files and stored tracks back as plain values that
// EXPECT_EQ can compare, and a way to run the confirm and drop stage with a made-up command line.
class TagRunStagesTest : public test::TagRunFixture {
protected:
    std::vector<std::string> confirmedNames() const {
        std::vector<std::string> names;
        for (const FileKey& key : model->confirmed()) names.push_back(key.path().filename().string());
        return names;
    }
    // The kept flags of the file's stored tracks by ID; none without an entry.
    std::optional<std::map<int64_t, bool>> kept(const fs::path& file) const {
        const auto entry = model->inPlaceTracks().find(FileKey(file));
        // A missing entry and an entry with an empty list stay apart here: the first gives
        // nullopt, the second an empty map. The drop test needs both, one for a file that was
        // never asked and one for a Matroska file.
        if (entry == model->inPlaceTracks().end()) return std::nullopt;
        std::map<int64_t, bool> flags;
        for (const InPlaceTrack& track : entry->second) flags[track.id] = track.keep;
        return flags;
    }
    static InPlaceTrack track(int64_t id, bool keep = true) {
        InPlaceTrack t;
        t.id = id;
        t.keep = keep;
        return t;
    }
    void checks(std::vector<std::string> options) {
        // The program name goes in front so that the list looks like a real argument list. The
        // lambda below holds options by reference, so run must be done with it before this method
        // returns.
        options.insert(options.begin(), "corvel");
        run([options](Automation& a) { Headless::confirmAndDrop(a, options); });
    }
};

TEST_F(TagRunStagesTest, DropsLeaveTheListedTracksOutOfMatchingFiles) {
    const fs::path two = dir / "Episode 2.mp4";
    const fs::path three = dir / "Episode 3.mp4";
    const fs::path twoMKV = dir / "Episode 2.mkv";
    const fs::path other = dir / "a.mp4";
    list({scanned(two), scanned(three), scanned(twoMKV), scanned(other)});
    // Track 4 starts as not kept. That shows a drop only switches tracks off: the flag must still
    // be false in each stored list, whether or not an option touched that file.
    fileTracks = {track(1), track(2), track(3), track(4, false), track(5)};

    // An option is split at its first colon into a name part and track IDs. In "Episode 2:2,x,3"
    // the x is passed over and 2 and 3 still count. "a:b:3" gives the name "a" and the list "b:3",
    // which holds no usable ID, so a.mp4 is read but loses nothing. An empty name part matches no
    // file, or Episode 3.mp4 would have an entry too.
    checks({"--drop=Episode 2:2,x,3", "--drop=nocolon", "--drop=:2", "--drop=Episode 2:", "--drop=Episode 2:5",
            "--drop=a:b:3"});
    // Tracks 2 and 3 go with the first option and 5 with the later one, while 4 was off from the
    // start. Had the later drop begun from a fresh read, 2 and 3 would be true again.
    EXPECT_EQ(kept(two), (std::map<int64_t, bool>{{1, true}, {2, false}, {3, false}, {4, false}, {5, false}}))
        << "the second drop starts from the list the first stored";
    EXPECT_EQ(kept(three), std::nullopt) << "a file whose name does not match is not asked";
    EXPECT_EQ(kept(twoMKV), (std::map<int64_t, bool>{})) << "a Matroska file stores an empty list";
    EXPECT_EQ(kept(other), (std::map<int64_t, bool>{{1, true}, {2, true}, {3, true}, {4, false}, {5, true}}))
        << "fetched and stored unchanged";
    // Read once each: later drops find the stored list.
    EXPECT_EQ(trackReads, (std::vector<std::string>{"Episode 2.mp4", "Episode 2.mkv", "a.mp4"}));
}

TEST_F(TagRunStagesTest, ConfirmAllAndConfirmByName) {
    list({scanned(dir / "Heat.mp4"), scanned(dir / "Ronin.mp4"), scanned(dir / "Heat 2.mkv")});
    // "Heat" matches two of the three names. The other two options would show up as an extra
    // Ronin.mp4 if the empty text matched every name; "heat" matches nothing, and neither takes
    // away what the first confirmed.
    checks({"--confirm=Heat", "--confirm=", "--confirm=heat"});
    EXPECT_EQ(confirmedNames(), (std::vector<std::string>{"Heat 2.mkv", "Heat.mp4"}))
        << "case-sensitive, and an empty name part confirms nothing";

    // Emptied so that the next expectation rests on its own options and not on the names confirmed
    // above.
    model->setConfirmed({});
    // Ronin.mp4 is covered by both options and still appears once in the result.
    checks({"--confirm=Ronin", "--confirm-all"});
    EXPECT_EQ(confirmedNames(), (std::vector<std::string>{"Heat 2.mkv", "Heat.mp4", "Ronin.mp4"}));
    // With all three already confirmed, this shows that the misspelt flags don't clear anything.
    // The same call on an empty set further down shows that they don't add anything either.
    checks({"--confirm-all=1", "--Confirm-all"});
    EXPECT_EQ(model->confirmed().size(), 3u);
    model->setConfirmed({});
    checks({"--confirm-all=1", "--Confirm-all"});
    EXPECT_TRUE(model->confirmed().empty()) << "only the exact flag counts";
}

// Label and note go in as given, control characters included, so a test can see what printing
// makes of them.
SubChoice subtitle(std::string label, bool keep, std::optional<std::string> note = {}) {
    SubChoice choice;
    choice.label = std::move(label);
    choice.keep = keep;
    choice.note = std::move(note);
    return choice;
}

TEST_F(TagRunStagesTest, ThePlanTestPrintsOneProgressLinePerBand) {
    const fs::path film = dir / "Film.mkv";
    list({scanned(film)});
    ConvertPlan plan;
    plan.audio.resize(2);
    // The tab and the line break are there for the printed line, where each becomes a space. The
    // tab at the end of the label is why two spaces stand before the bar in the expected text.
    plan.subs = {subtitle("English", true), subtitle("English (forced)\t", false, "Pictures\nread as text")};
    model->setPlan(film, plan);
    // A progress entry is what marks the analysis as still going. Without one the plan test would
    // take it as over and print no progress lines, as the next test shows for Analysed.mkv.
    model->setAnalysisProgress(film, 0.0);
    // The bands are 20% wide, and a line appears when a look finds a new one. After the starting
    // 0%, 0.05 stays in the first band, 0.21 opens the second, 0.39 adds nothing, and 0.40, 0.63
    // and 0.80 each open one. 0.99 is still in the band of 0.80, and 1.0 has its own, which makes
    // six lines.
    const std::vector<double> reports = {0.05, 0.21, 0.39, 0.40, 0.63, 0.80, 0.99, 1.0};
    size_t next = 0;
    // The pause between two looks drives the made-up analysis: each call moves it one report on,
    // so the looks and the reports stay in step whatever the machine's speed. Once the eight
    // reports are used up, the ninth pause ends the analysis.
    onPause = [&](std::chrono::milliseconds) {
        automation->onMain([&](AppModel& m) {
            if (next < reports.size()) {
                m.setAnalysisProgress(film, reports[next++]);
                return;
            }
            // The analysis ends with a refined plan.
            ConvertPlan refined = m.plans().at(FileKey(film));
            // Changed so that the final list differs from the first one. If the plan test printed
            // the plan it read at the start, the second subtitle would still show an empty box.
            refined.subs[1].keep = true;
            // The refined plan goes in before the progress is cleared, so that when the analysis
            // is seen to be over the plan to print is already there.
            m.setPlan(film, refined);
            m.setAnalysisProgress(AppModel::PerFile<double>{});
        });
    };
    run([](Automation& a) { Headless::planTest(a); });
    // One list line, two first subtitles, six progress lines, the finish and two final subtitles.
    // This has to be an ASSERT because the lines below index into out.
    ASSERT_EQ(out.size(), 12u);
    EXPECT_TRUE(out[0].starts_with("PLAN list ready in ")) << out[0];
    EXPECT_TRUE(out[0].ends_with(" s: 2 sound, 2 subtitles")) << out[0];
    // The times are the wall clock's; a busy machine may take a tenth of a second between looks, so
    // every digit after "after " reads as 0.
    std::vector<std::string> rest;
    for (auto line = out.begin() + 1; line != out.end(); ++line) {
        std::string text = *line;
        // Only digits behind "after " are blanked, so the percentages before it are still
        // compared. Each digit is replaced one for one: 0.4 becomes 0.0, but 12 would become 00
        // and fail.
        const size_t after = text.find("after ");
        if (after != std::string::npos)
            for (size_t i = after + 6;
                 i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'); ++i)
                if (text[i] != '.') text[i] = '0';
        rest.push_back(text);
    }
    EXPECT_EQ(rest, (std::vector<std::string>{
                        "PLAN first sub [x] English",
                        "PLAN first sub [ ] English (forced)  | Pictures read as text",
                        "PLAN progress 0% after 0 s",
                        "PLAN progress 21% after 0 s",
                        "PLAN progress 40% after 0 s",
                        "PLAN progress 63% after 0 s",
                        "PLAN progress 80% after 0 s",
                        "PLAN progress 100% after 0 s",
                        "PLAN check finished after 0.0 s",
                        "PLAN final sub [x] English",
                        "PLAN final sub [x] English (forced)  | Pictures read as text",
                    }));
    // Eight pauses deliver a report and the ninth ends the analysis; after that no further pause
    // may follow.
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(9, 300ms)) << "a look every 0.3 s";
}

TEST_F(TagRunStagesTest, ThePlanTestOfFilesWithoutAPlanOrAnAnalysis) {
    const fs::path none = dir / "Unreadable.mkv";
    const fs::path over = dir / "Analysed.mkv";
    const fs::path upper = dir / "LOUD.MKV";
    // Film.mp4 is listed to be passed over: the expectations below account for the three Matroska
    // files alone.
    list({scanned(dir / "Film.mp4"), scanned(none), scanned(over), scanned(upper)});
    ConvertPlan analysed;
    analysed.subs = {subtitle("English", true)};
    model->setPlan(over, analysed);
    // Only LOUD.MKV is given to the fake conversion. Analysed.mkv has its plan in the model
    // already, and Unreadable.mkv has neither, which leads to the counts of -1.
    conversion->add(upper, test::FakeConversion::withSubtitles({{"S_TEXT/UTF8", "eng"}}));
    run([](Automation& a) { Headless::planTest(a); });

    // The figures are the real time a step took, which a busy machine stretches: the lines are
    // compared without them.
    std::vector<std::string> lines;
    // 19 is the length of "PLAN list ready in ", so a line such as "PLAN list ready in 0.1 s: 2
    // sound, 1 subtitles" becomes "0.1 s: 2 sound, 1 subtitles". The checks then cut at the first
    // space to lose the figure as well.
    for (const std::string& line : out) {
        if (line.starts_with("PLAN list ready in "))
            lines.push_back(line.substr(19));
        else if (line.starts_with("PLAN check finished after "))
            lines.push_back("PLAN check finished");
        else
            lines.push_back(line);
    }
    // Review order: Analysed.mkv, LOUD.MKV, Unreadable.mkv.
    ASSERT_GE(lines.size(), 8u);
    // Its analysis was over before the first look.
    EXPECT_EQ(lines[0].substr(lines[0].find(' ')), " s: 0 sound, 1 subtitles");
    EXPECT_EQ(lines[1], "PLAN first sub [x] English");
    EXPECT_EQ(lines[2], "PLAN check finished");
    EXPECT_EQ(lines[3], "PLAN final sub [x] English");
    // An upper-case extension takes part: its quick plan, then its analysis followed to the end.
    EXPECT_EQ(lines[4].substr(lines[4].find(' ')), " s: 2 sound, 1 subtitles");
    // How many bands the looks see depends on when the fake's reports arrive; the analysis may
    // even be over before the first look.
    EXPECT_LE(
        std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("PLAN progress "); }),
        6);
    // Not Matroska to the reader: no plan, no analysis.
    EXPECT_TRUE(lines[lines.size() - 2].ends_with(" s: -1 sound, -1 subtitles")) << lines[lines.size() - 2];
    // The finish follows directly on the list line, so a file without a plan prints neither first
    // nor final subtitles.
    EXPECT_EQ(lines.back(), "PLAN check finished");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "PLAN check finished"), 3);
    // Analysed.mkv comes before LOUD.MKV in review order, so if its plan had been read again it
    // would be the first file opened.
    EXPECT_EQ(conversion->opened().front(), upper) << "a stored plan is not read again";
}

// Two episodes of one season sharing their artwork, each with three wide options.
class ShareCheckTest : public test::TagRunFixture {
protected:
    void SetUp() override {
        // The fixture is set up first, and only then are the two episodes built on its folder.
        TagRunFixture::SetUp();
        e1 = scanned(dir / "Loki - S01E01.mp4", 1002, 1, 1);
        e2 = scanned(dir / "Loki - S01E02.mp4", 1002, 1, 2);
    }
    // Two drafts with the same season key belong together for the shared artwork. The first option
    // is a still and the other two are not, so the check has exactly two options to switch
    // between.
    FileDraft draft(const std::string& season = "1002-S1") {
        FileDraft d;
        d.seasonKey = season;
        d.wide = {test::option(ArtworkOption::Shape::wide, "/still.jpg", true),
                  test::option(ArtworkOption::Shape::wide, "/wide-1.jpg"),
                  test::option(ArtworkOption::Shape::wide, "/wide-2.jpg")};
        return d;
    }
    std::vector<std::string> shareLines() const {
        std::vector<std::string> lines;
        // The artwork report also prints an ART line for each file; those are left out so that a
        // case can compare the check's lines alone.
        for (const std::string& line : out)
            if (line.starts_with("SHARE")) lines.push_back(line);
        return lines;
    }
    ResolvedFile e1, e2;
};

TEST_F(ShareCheckTest, ASharedSeasonFollowsTheFirstPickKeepsItWhileOffAndTakesTheSecondWhenOnAgain) {
    list({e1, e2, scanned(dir / "Heat.mp4")});
    loaderDrafts["Loki - S01E01.mp4"] = draft();
    loaderDrafts["Loki - S01E02.mp4"] = draft();
    // The check picks /wide-1.jpg for the first episode and the second follows. With sharing off
    // the first moves to /wide-2.jpg while the second stays. Switching it on again hands
    // /wide-2.jpg to the second without another pick.
    run([](Automation& a) { Headless::artReport(a); });
    EXPECT_EQ(out, (std::vector<std::string>{
                       "ART Loki - S01E01.mp4: default wide = /still.jpg [still]; grid order = S T0 T0",
                       "ART Loki - S01E02.mp4: default wide = /still.jpg [still]; grid order = S T0 T0",
                       "ART Heat.mp4: default wide = none; grid order = ",
                       "SHARE on: E1 /wide-1.jpg E2 /wide-1.jpg",
                       "SHARE off: E1 /wide-2.jpg E2 /wide-1.jpg",
                       "SHARE back on: E1 /wide-2.jpg E2 /wide-2.jpg",
                   }));
    EXPECT_EQ(detailsLoads, 3) << "every item's details loaded";
    // The season's key is in this set while its episodes go apart, so a key left behind would mean
    // the check had changed the user's setting for good.
    EXPECT_FALSE(model->seasonsApart().contains("1002-S1")) << "sharing is on again";
}

TEST_F(ShareCheckTest, TheCheckNeedsTwoLokiFilesADraftASeasonAndASecondOption) {
    struct Case {
        std::string what;
        std::vector<ResolvedFile> files;
        std::map<std::string, FileDraft> drafts;
        std::vector<std::string> expected;
        bool sharingLeftOn = true;
    };
    // With /wide-1.jpg already chosen, the first pick has to be another option, so it is
    // /wide-2.jpg and the second pick is /wide-1.jpg. The expected lines are those of the plain
    // case with the two swapped.
    FileDraft firstAlreadyPicked = draft();
    firstAlreadyPicked.chosenWide = firstAlreadyPicked.wide[1];
    // Leaves the still and /wide-1.jpg: enough for the first pick, but nothing to change to once
    // sharing is off.
    FileDraft oneOption = draft();
    oneOption.wide.pop_back();
    FileDraft stillsOnly = draft();
    stillsOnly.wide.resize(1);
    const Case cases[] = {
        {"one Loki file", {e1, scanned(dir / "Heat.mp4")}, {{"Loki - S01E01.mp4", draft()}}, {}},
        {"no Loki file", {scanned(dir / "Heat.mp4")}, {}, {}},
        {"E1 without a draft", {e1, e2}, {{"Loki - S01E02.mp4", draft()}}, {}},
        {"E1 with only stills", {e1, e2}, {{"Loki - S01E01.mp4", stillsOnly}}, {}},
        {"E2 without a draft prints none",
         {e1, e2},
         {{"Loki - S01E01.mp4", draft()}},
         {"SHARE on: E1 /wide-1.jpg E2 none", "SHARE off: E1 /wide-2.jpg E2 none",
          "SHARE back on: E1 /wide-2.jpg E2 none"}},
        {"a first pick that differs from E1's picked option",
         {e1, e2},
         {{"Loki - S01E01.mp4", firstAlreadyPicked}, {"Loki - S01E02.mp4", draft()}},
         {"SHARE on: E1 /wide-2.jpg E2 /wide-2.jpg", "SHARE off: E1 /wide-1.jpg E2 /wide-2.jpg",
          "SHARE back on: E1 /wide-1.jpg E2 /wide-1.jpg"}},
        {"E1 without a season: the check stops after its first line",
         {e1, e2},
         {{"Loki - S01E01.mp4", draft("")}, {"Loki - S01E02.mp4", draft()}},
         {"SHARE on: E1 /wide-1.jpg E2 none"}},
        {"no second option: the check stops before switching sharing off",
         {e1, e2},
         {{"Loki - S01E01.mp4", oneOption}, {"Loki - S01E02.mp4", oneOption}},
         {"SHARE on: E1 /wide-1.jpg E2 /wide-1.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one model and the same season key, so drafts, the apart setting and the
        // season's pick must all be cleared. A pick left from one case could otherwise reach the
        // episodes of the next.
        model->setDrafts({});
        model->setSeasonsApart({});
        model->setSeasonPick({});
        // Output adds up over the runs of one test, so it is emptied for each case.
        out.clear();
        list(c.files);
        // These drafts go straight into the model instead of through the loader, so a case that
        // leaves one out really has a file without a draft.
        for (const auto& [name, d] : c.drafts) model->setDraft(dir / name, d);
        // Without a season key the draft has none at all.
        for (const auto& [key, d] : model->drafts())
            if (d.seasonKey == "") model->changeDraft(key.path(), [](FileDraft& f) { f.seasonKey.reset(); });
        loaderDrafts.clear();
        onlyListedDrafts = true;
        run([](Automation& a) { Headless::artReport(a); });
        EXPECT_EQ(shareLines(), c.expected);
        // Holds for the cases that stop early too: wherever the check ends, no season may be left
        // apart.
        EXPECT_TRUE(model->seasonsApart().empty());
    }
}

TEST_F(ShareCheckTest, AnEmptyReviewPrintsNothing) {
    // Both reports run over a review that was given no files, and neither may print so much as a
    // heading.
    run([](Automation& a) {
        Headless::artReport(a);
        Headless::matchLines(a);
    });
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace corvel
