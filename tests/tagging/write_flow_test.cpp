#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "foundation/file_ops.h"
#include "foundation/file_tags.h"
#include "foundation/mp4_box.h"
#include "foundation/paths.h"
#include "foundation/process_env.h"
#include "foundation/run_control.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "foundation/work_area.h"
#include "support/mp4_builder.h"
#include "support/small_volume.h"
#include "support/test_support.h"
#include "tagging/ilst_editor.h"
#include "tagging/restore_points.h"
#include "tagging/tag_builder.h"
#include "tagging/tag_writer.h"
#include "tagging/write_journal.h"
#include "tagging/write_test_helpers.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using Status = WriteOutcome::Status;
using test::details;
using test::titleOf;
using test::workRootEmpty;

WriteRequest restore(const fs::path& file) {
    return WriteRequest{file, WriteRequest::RestoreOriginal{}, false, std::nullopt, std::nullopt, {}};
}

void setMtime(const fs::path& file, std::chrono::system_clock::time_point when) {
    fs::last_write_time(file, fs::file_time_type::clock::from_sys(when));
}

// A copy of a fixture with a title item directly in its index box, as some tools write it, beside the
// one in "udta". ffmpeg puts the index box last, so it grows without moving the media data.
fs::path withItemsInIndexBox(const fs::path& file) {
    std::string bytes = test::readFile(test::fixture("plain.mp4"));
    const Bytes whole(bytes.begin(), bytes.end());
    const auto tops = children(whole, 0, static_cast<int64_t>(whole.size()));
    if (tops.empty() || tops.back().type != "moov") throw std::runtime_error("the fixture's index box isn't last");
    const std::string hdlr = test::mp4::fullBox("hdlr", 0, 0, test::mp4::be32(0) + "mdirappl" + std::string(9, '\0'));
    const std::string meta =
        test::mp4::fullBox("meta", 0, 0, hdlr + test::mp4::box("ilst", test::mp4::textItem(test::titleItem, "Old")));
    const auto moovAt = static_cast<size_t>(tops.back().boxStart);
    test::writeFile(file, bytes.substr(0, moovAt) + test::mp4::box("moov", bytes.substr(moovAt + 8) + meta));
    return file;
}

class WriteFlowTest : public testing::Test {
protected:
    void SetUp() override {
        hooks = {};
        // No other process holds these files; lsof would only make the tests slower.
        hooks.openForWriting = [](const fs::path&) { return std::vector<std::string>{}; };
        WriteJournal::remove();
    }

    WriteOutcome run(const WriteRequest& request) {
        RunControl control;
        steps.clear();
        return TagWriter(hooks).write(request, control, [this](double f, const std::string& text) {
            if (steps.empty() || steps.back().second != text) steps.emplace_back(f, text);
        });
    }

    TagWriter::TestHooks hooks;  // the seams of this test's writers
    test::TempDir dir;
    std::vector<std::pair<double, std::string>> steps;
};

TEST_F(WriteFlowTest, FilesThatAreNotMP4AreSkipped) {
    struct Case {
        std::string name;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"film.MKV",
         "MKV files can't be tagged in place; added to the queue from Review, they are converted to a new .m4v"},
        {"film.mov",
         "MOV files can't be tagged in place; added to the queue from Review, they are converted to a new .m4v"},
        {"film", " files can't be tagged in place; added to the queue from Review, they are converted to a new .m4v"},
    };
    for (const auto& c : cases) {
        auto outcome = run(details(dir / c.name, "X"));
        EXPECT_EQ(outcome.status, Status::skipped) << c.name;
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_FALSE(outcome.before);
    }
    EXPECT_TRUE(workRootEmpty());
}

TEST_F(WriteFlowTest, EarlyRefusalsLeaveTheFileAlone) {
    auto file = test::scopedCopy("film.mp4", dir.path());
    const std::string original = test::readFile(file);

    auto drop = details(file, "X");
    drop.dropTracks = {2};
    auto outcome = run(drop);
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.message, "no output folder for the new file");

    test::writeFile(dir / "empty.mp4", "");
    outcome = run(details(dir / "empty.mp4", "X"));
    EXPECT_EQ(outcome.message, "file is empty or missing");
    EXPECT_EQ(outcome.size, 0u);
    EXPECT_FALSE(outcome.before);

    // A Matroska file under an MP4 name is refused with a sentence, not the reader's code for it.
    const fs::path matroska = dir / "matroska.mp4";
    fs::copy_file(test::fixture("ffmpeg.mkv"), matroska);
    const std::string matroskaBytes = test::readFile(matroska);
    outcome = run(details(matroska, "X"));
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.message, "this file isn't an MP4 Corvel can read, so it was left untouched");
    EXPECT_EQ(test::readFile(matroska), matroskaBytes);

    hooks.openForWriting = [](const fs::path&) { return std::vector<std::string>{"curl", "Transmission"}; };
    outcome = run(details(file, "X"));
    EXPECT_EQ(outcome.status, Status::stopped);
    EXPECT_EQ(
        outcome.message,
        "curl, Transmission has this file open for writing (a download or another app); left untouched. Try again "
        "when it has finished.");
    EXPECT_TRUE(outcome.before.has_value());
    EXPECT_EQ(outcome.size, original.size());
    hooks.openForWriting = [](const fs::path&) { return std::vector<std::string>{}; };

    hooks.freeSpace = [](const fs::path&) { return int64_t(0); };
    outcome = run(details(file, "X"));
    EXPECT_EQ(outcome.status, Status::stopped);
    EXPECT_EQ(outcome.message.rfind("Not enough free space on the internal disk for the temporary files: need ", 0), 0u)
        << outcome.message;
    EXPECT_EQ(outcome.message.substr(outcome.message.size() - 15), ", have Zero KB.");
    hooks.freeSpace = {};

    auto account = details(file, "X");
    std::get<WriteRequest::Details>(account.mode).atoms.push_back(IlstEditor::text("apID", "me@example.com"));
    outcome = run(account);
    EXPECT_EQ(outcome.message, "refusing to write an account tag");
    EXPECT_FALSE(fs::exists(RestorePoints::folder(file) / "ilst.bin"));

    outcome = run(restore(file));
    EXPECT_EQ(outcome.message, "there is no saved original for this file");

    fs::create_directories(dir / "Media Library");
    auto inLibrary = test::scopedCopy("film.mp4", dir / "Media Library");
    outcome = run(details(inLibrary, "X"));
    EXPECT_EQ(outcome.message,
              "This file is in your Media Library and \xE2\x80\x9C"
              "Allow changes to my Media Library\xE2\x80\x9D is off in "
              "Settings");

    // Refused before any record is made, the file as it was.
    auto refusedUntouched = [&](const fs::path& refused, const std::string& message) {
        const std::string before = test::readFile(refused);
        const auto ending = run(details(refused, "X"));
        EXPECT_EQ(ending.status, Status::failed);
        EXPECT_EQ(ending.message, message);
        EXPECT_FALSE(fs::exists(RestorePoints::folder(refused)));
        EXPECT_EQ(test::readFile(refused), before);
    };
    // Items directly in the index box show over those in "udta" for every reader.
    const fs::path itemsInMoov = withItemsInIndexBox(dir / "items-in-moov.mp4");
    ASSERT_EQ(parseTags(loadMoov(itemsInMoov)).title, "Old");
    refusedUntouched(itemsInMoov,
                     "this file keeps its details directly in its index box, where Corvel doesn't change them, so it "
                     "was left untouched");

    // The index box first and the media cut in half, as a download in progress leaves it.
    const std::string whole = test::readFile(test::fixture("plain_faststart.mp4"));
    const std::string half = whole.substr(0, whole.size() / 2);
    test::writeFile(dir / "cut.mp4", half);
    const auto cut = run(details(dir / "cut.mp4", "X"));
    EXPECT_EQ(cut.status, Status::skipped);
    EXPECT_EQ(cut.message,
              "this file ends early (it may be still downloading or damaged), so Corvel left it untouched");
    EXPECT_FALSE(fs::exists(RestorePoints::folder(dir / "cut.mp4")));
    EXPECT_EQ(test::readFile(dir / "cut.mp4"), half);

    test::writeFile(dir / "other.mp4", "other bytes");
    WriteJournal{(dir / "other.mp4").string(), (dir / "copy.mp4").string(), 10, std::nullopt}.save();
    outcome = run(details(file, "X"));
    EXPECT_EQ(outcome.status, Status::stopped);
    EXPECT_EQ(
        outcome.message,
        "Another write, to other.mp4, was interrupted and isn't finished yet; nothing was written. Quit and reopen "
        "Corvel to finish it first.");
    // What holds that write up, when the user can see to it.
    WriteJournal{(dir / "other.mp4").string(), (dir / "copy.mp4").string(), 1000, std::nullopt}.save();
    hooks.freeSpace = [&](const fs::path& folder) { return folder == dir.path() ? int64_t(100) : int64_t(1) << 40; };
    outcome = run(details(file, "X"));
    EXPECT_EQ(outcome.status, Status::stopped);
    EXPECT_EQ(outcome.message,
              "Another write, to other.mp4, was interrupted and isn't finished yet (there isn't enough free space on "
              "its disk); nothing was written. Free some space there, then quit and reopen Corvel to finish it first.");
    hooks.freeSpace = {};
    fs::remove(dir / "other.mp4");
    outcome = run(details(file, "X"));
    EXPECT_EQ(outcome.status, Status::stopped);
    EXPECT_EQ(outcome.message,
              "Another write, to other.mp4, was interrupted and isn't finished yet (the file is no "
              "longer at " +
                  (dir / "other.mp4").string() +
                  "); nothing was written. Quit and reopen Corvel to set it aside first.");
    WriteJournal::remove();

    EXPECT_EQ(test::readFile(file), original);
    EXPECT_TRUE(workRootEmpty());
}

TEST_F(WriteFlowTest, AFolderOfCorvelsOwnThatCantBeWrittenIsSaidInASentence) {
    // A file where the data folder (the restore points) or the caches folder (the work folders)
    // should be, and a read-only volume (which even root can't write) holding the data folder.
    struct Case {
        const char* variable;
        fs::path home;         // what the variable names
        std::string sentence;  // the part of the message naming the folder
    };
    const fs::path blocked = dir / "blocked";
    const fs::path own = blocked / Paths::folderName();
    fs::create_directory(blocked);
    test::writeFile(own, "");
    ASSERT_TRUE(fs::is_regular_file(own));
    std::vector<Case> cases = {
        {"XDG_DATA_HOME", blocked, "Corvel can't write in its data folder " + own.string() + " (Not a directory)"},
        {"XDG_CACHE_HOME", blocked, "Corvel can't write in its caches folder " + own.string() + " (Not a directory)"},
    };
    const test::SmallVolume volume("1m");
    if (volume.mounted() && volume.makeReadOnly())
        cases.push_back({"XDG_DATA_HOME", volume.path(),
                         "Corvel can't write in its data folder " + (volume.path() / Paths::folderName()).string() +
                             " (Read-only file system)"});
    const fs::path file = test::scopedCopy("film.mp4", dir.path());
    const std::string original = test::readFile(file);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.home);
        std::map<std::string, std::string> environment;
        for (const char* variable : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "PATH"})
            if (auto value = ProcessEnv::get(variable)) environment[variable] = *value;
        environment[c.variable] = c.home.string();
        ProcessEnv::setForTests(ProcessEnv::arguments(), environment);
        const WriteOutcome outcome = run(details(file, "New"));
        ProcessEnv::reset();
        EXPECT_EQ(outcome.status, Status::failed);
        EXPECT_NE(outcome.message.find(c.sentence), std::string::npos) << outcome.message;
        EXPECT_EQ(outcome.message.find("filesystem error"), std::string::npos) << outcome.message;
        EXPECT_EQ(test::readFile(file), original);
    }
}

TEST_F(WriteFlowTest, DetailsThenRestoreGiveTheOriginalFileBack) {
    // film.mp4 has its tags in udta/meta/ilst and its index box last, with nothing after it.
    auto file = test::scopedCopy("film.mp4", dir.path());
    const std::string original = test::readFile(file);
    const auto originalItems = IlstEditor::currentIlst(file);
    const auto layout = IlstEditor::layout(file);
    ASSERT_EQ(layout.kind, IlstEditor::Layout::Kind::last);
    ASSERT_EQ(layout.trailingFree, 0u);

    auto outcome = run(details(file, "A Much Longer Title Than Before"));
    ASSERT_EQ(outcome.status, Status::done) << outcome.message;
    EXPECT_EQ(outcome.message, "Details written");
    EXPECT_EQ(outcome.output, file);
    EXPECT_FALSE(outcome.rebuilt);
    EXPECT_EQ(outcome.size, original.size());
    ASSERT_TRUE(outcome.before && outcome.after);
    EXPECT_DOUBLE_EQ(*outcome.before, *outcome.after);
    EXPECT_FALSE(outcome.changes.empty());
    EXPECT_EQ(titleOf(file), "A Much Longer Title Than Before");
    // The media data did not move.
    EXPECT_EQ(test::readFile(file).substr(0, layout.moovPos), original.substr(0, layout.moovPos));
    EXPECT_EQ(steps.back(), (std::pair<double, std::string>{1.0, "Done"}));
    std::vector<std::string> texts;
    for (const auto& [f, text] : steps) texts.push_back(text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Reading the file", "Checking the copy", "Preparing the new details",
                                               "Verifying", "Checked", "Checking the copy", "Writing details",
                                               "Comparing the result", "Done"}));

    // A second write keeps the first restore point.
    ASSERT_EQ(run(details(file, "Third")).status, Status::done);

    outcome = run(restore(file));
    ASSERT_EQ(outcome.status, Status::done) << outcome.message;
    EXPECT_EQ(outcome.message, "Original details restored");
    EXPECT_EQ(IlstEditor::currentIlst(file), originalItems);
    EXPECT_EQ(test::readFile(file), original);
    EXPECT_TRUE(workRootEmpty());
    EXPECT_FALSE(WriteJournal::pending());
}

TEST_F(WriteFlowTest, AFileWhoseNameIsNotUtf8IsTaggedAndRestored) {
    // A share mounted with a Latin-1 character set: the folder and the file hold byte 0xE9.
    const fs::path folder = dir / "Caf\xE9";
    fs::create_directories(folder);
    const fs::path file = folder / "Am\xE9lie.mp4";
    fs::copy_file(test::fixture("film.mp4"), file);
    const std::string original = test::readFile(file);

    auto outcome = run(details(file, "Am\xC3\xA9lie"));
    ASSERT_EQ(outcome.status, Status::done) << outcome.message;
    EXPECT_EQ(titleOf(file), "Am\xC3\xA9lie");
    outcome = run(restore(file));
    ASSERT_EQ(outcome.status, Status::done) << outcome.message;
    EXPECT_EQ(test::readFile(file), original);
    EXPECT_TRUE(workRootEmpty());
    EXPECT_FALSE(WriteJournal::pending());
}

TEST_F(WriteFlowTest, AHalfSavedRestorePointIsReplacedAndAnotherFilesIsNeverUsed) {
    auto file = test::scopedCopy("film.mp4", dir.path());
    const std::string original = test::readFile(file);
    // What a save that died between its two files left: "ilst.bin" alone.
    const fs::path point = RestorePoints::folder(file);
    fs::create_directories(point);
    const Bytes left = IlstEditor::ilstBox(IlstEditor::currentIlst(file));
    test::writeFile(point / "ilst.bin", std::string(left.begin(), left.end()));
    auto outcome = run(details(file, "First"));
    ASSERT_EQ(outcome.status, Status::done) << outcome.message;
    EXPECT_TRUE(fs::exists(point / "manifest.json"));
    ASSERT_EQ(run(restore(file)).status, Status::done);
    EXPECT_EQ(test::readFile(file), original);

    // Another film takes its place: one with details of its own, moved over it.
    ASSERT_EQ(run(details(file, "First Again")).status, Status::done);
    fs::create_directories(dir / "elsewhere");
    auto other = dir / "elsewhere" / "film.mp4";
    fs::copy_file(test::scopedCopy("plain.mp4", dir / "elsewhere"), other);
    ASSERT_EQ(run(details(other, "Someone Else's")).status, Status::done);
    fs::rename(other, file);
    const std::string second = test::readFile(file);
    outcome = run(restore(file));
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.message, "there is no saved original for this file");
    EXPECT_EQ(test::readFile(file), second);

    // Its first details write saves its own restore point in the other's place.
    ASSERT_EQ(run(details(file, "Second")).status, Status::done);
    ASSERT_EQ(run(restore(file)).status, Status::done);
    EXPECT_EQ(titleOf(file), "Someone Else's");
    EXPECT_EQ(test::readFile(file), second);
    EXPECT_TRUE(workRootEmpty());
}

TEST_F(WriteFlowTest, ARestorePointNeverGoesIntoAFileCopiedOverItsFilm) {
    auto file = test::scopedCopy("film.mp4", dir.path());
    ASSERT_EQ(run(details(file, "Mine")).status, Status::done);
    // `cp other.mp4 film.mp4`: the film's inode, and its birth time, now hold another file.
    fs::create_directories(dir / "elsewhere");
    const fs::path other = test::scopedCopy("plain.mp4", dir / "elsewhere");
    const std::string copied = test::readFile(other);
    const auto copiedItems = IlstEditor::currentIlst(other);
    test::writeFile(file, copied);
    auto outcome = run(restore(file));
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.message, "there is no saved original for this file");
    EXPECT_EQ(test::readFile(file), copied);

    // Its first details write saves its own point, which gives its own details back.
    ASSERT_EQ(run(details(file, "Theirs")).status, Status::done);
    outcome = run(restore(file));
    ASSERT_EQ(outcome.status, Status::done) << outcome.message;
    EXPECT_EQ(IlstEditor::currentIlst(file), copiedItems);
    EXPECT_TRUE(workRootEmpty());
}

std::string repeated(std::string_view text, size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (size_t i = 0; i < times; ++i) out += text;
    return out;
}

TEST_F(WriteFlowTest, AFilmsOwnCastListNestedDeepIsLeftOutSaidAndKeptInItsRestorePoint) {
    for (const size_t levels : {1000, 150000}) {
        SCOPED_TRACE(levels);
        const fs::path file = dir / ("deep-" + std::to_string(levels) + ".mp4");
        fs::copy_file(test::fixture("film.mp4"), file);
        // Arrays nested one in another under a key of the film's own list.
        const std::string list =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>deep</key>" +
            repeated("<array>", levels) + repeated("</array>", levels) + "</dict></plist>\n";
        auto items = IlstEditor::currentIlst(file);
        items.push_back(IlstEditor::freeform("iTunMOVI", list));
        IlstEditor::apply(IlstEditor::plan(file, IlstEditor::ilstBox(items)), file);
        const auto itemsBefore = IlstEditor::currentIlst(file);

        const auto outcome = run(details(file, "Deep"));
        ASSERT_EQ(outcome.status, Status::done) << outcome.message;
        EXPECT_NE(std::find(outcome.changes.begin(), outcome.changes.end(), TagBuilder::unreadableMovieInfoNote),
                  outcome.changes.end());
        for (const auto& atom : IlstEditor::currentIlst(file)) EXPECT_NE(TagBuilder::freeformName(atom), "iTunMOVI");
        // The list left out is not lost: putting the original back brings it back.
        ASSERT_EQ(run(restore(file)).status, Status::done);
        EXPECT_EQ(IlstEditor::currentIlst(file), itemsBefore);
    }
}

// Another tagger edits the items in place: the same inode and birth time, another size.
void retagInPlace(const fs::path& file, const std::string& title) {
    auto items = IlstEditor::currentIlst(file);
    std::erase_if(items, [](const auto& atom) { return atom.name == test::titleItem; });
    items.push_back(IlstEditor::text(test::titleItem, title));
    items.push_back(IlstEditor::text("desc", "Added by another program, so that the file's size changes"));
    IlstEditor::apply(IlstEditor::plan(file, IlstEditor::ilstBox(items)), file);
}

TEST_F(WriteFlowTest, AnotherTaggersEditsInPlaceKeepTheFirstRestorePoint) {
    auto file = test::scopedCopy("film.mp4", dir.path());
    const auto originalItems = IlstEditor::currentIlst(file);
    ASSERT_EQ(run(details(file, "Ours")).status, Status::done);

    struct stat first {};
    ASSERT_EQ(::stat(file.c_str(), &first), 0);
    retagInPlace(file, "Edited by another tagger");
    struct stat edited {};
    ASSERT_EQ(::stat(file.c_str(), &edited), 0);
    ASSERT_EQ(edited.st_ino, first.st_ino);
    ASSERT_NE(edited.st_size, first.st_size);
    ASSERT_EQ(titleOf(file), "Edited by another tagger");

    auto outcome = run(details(file, "Ours Again"));
    ASSERT_EQ(outcome.status, Status::done) << outcome.message;
    EXPECT_TRUE(outcome.notices.empty());
    EXPECT_TRUE(test::pointsSetAside(file, "other").empty());
    outcome = run(restore(file));
    ASSERT_EQ(outcome.status, Status::done) << outcome.message;
    EXPECT_EQ(IlstEditor::currentIlst(file), originalItems);
    EXPECT_EQ(titleOf(file), "Fixture Film");

    // A copy of the same film put back over it (a backup, another inode) is still the same film.
    const fs::path backup = dir / "backup.mp4";
    fs::copy_file(test::fixture("film.mp4"), backup);
    retagInPlace(backup, "From the backup");
    ASSERT_EQ(run(details(file, "Before The Backup")).status, Status::done);
    fs::rename(backup, file);
    outcome = run(restore(file));
    ASSERT_EQ(outcome.status, Status::done) << outcome.message;
    EXPECT_EQ(IlstEditor::currentIlst(file), originalItems);
    EXPECT_TRUE(workRootEmpty());
}

// Runs ffmpeg with `arguments` after its quiet options; answers what it said when it failed.
std::string ffmpeg(std::vector<std::string> arguments) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto result = test::runCommand(argv);
    return result.exitCode == 0 ? std::string() : "ffmpeg failed: " + result.output;
}

// A film made from a Matroska file, picture, sound and chapters copied, as a converter makes one: its
// last picture sample lasts what the Matroska timing gave it, which a remux works out anew.
fs::path filmFromMatroska(const fs::path& folder) {
    const fs::path film = folder / "film.mp4";
    const std::string failed =
        ffmpeg({"-i", "file:" + test::fixture("ffmpeg.mkv").string(), "-map", "0:v", "-map", "0:a:0", "-c", "copy",
                "-metadata", "title=Fixture Remux", "-f", "mp4", "file:" + film.string()});
    if (!failed.empty()) throw std::runtime_error(failed);
    return film;
}

// What another program does to the film in a remux: `ffmpeg -i film -map 0 -c copy`, moved over it.
void remuxWithFfmpeg(const fs::path& file) {
    const fs::path out = file.parent_path() / ("remuxed " + file.filename().string());
    const std::string failed =
        ffmpeg({"-i", "file:" + file.string(), "-map", "0", "-c", "copy", "-f", "mp4", "file:" + out.string()});
    if (!failed.empty()) throw std::runtime_error(failed);
    fs::rename(out, file);
}

// What a tool that adds a track without samples does: a subtitle track with empty sample tables at
// the end of the index box, which ffmpeg puts last, so nothing else moves.
void addEmptyTrack(const fs::path& file) {
    test::mp4::SynthTrack empty;
    empty.id = 99;
    empty.handler = "sbtl";
    empty.codec = "tx3g";
    empty.timescale = 1000;
    const std::string made = test::mp4::moovBox({.tracks = {empty}}, 0);
    const Bytes madeMoov(made.begin(), made.end());
    const auto trak = corvel::find(madeMoov, 8, static_cast<int64_t>(madeMoov.size()), {"trak"});
    if (!trak) throw std::runtime_error("no track made");
    const std::string track =
        made.substr(static_cast<size_t>(trak->boxStart), static_cast<size_t>(trak->end - trak->boxStart));
    const std::string bytes = test::readFile(file);
    const Bytes whole(bytes.begin(), bytes.end());
    const auto tops = children(whole, 0, static_cast<int64_t>(whole.size()));
    if (tops.empty() || tops.back().type != "moov") throw std::runtime_error("the index box isn't last");
    const auto moovAt = static_cast<size_t>(tops.back().boxStart);
    test::writeFile(file, bytes.substr(0, moovAt) + test::mp4::box("moov", bytes.substr(moovAt + 8) + track));
}

// Another program remuxes the film, or adds a track without samples to it: every sample stays as it
// was, so it is still the film, with its point and its original details.
TEST_F(WriteFlowTest, AFilmRemuxedOrGivenAnEmptyTrackElsewhereKeepsItsRestorePoint) {
    struct Case {
        std::string how;
        std::function<fs::path(const fs::path& folder)> film;
        std::function<void(const fs::path& film)> change;
    };
    const std::vector<Case> cases = {
        {"remuxed by ffmpeg", filmFromMatroska, remuxWithFfmpeg},
        {"given an empty track", [](const fs::path& folder) { return test::scopedCopy("film.mp4", folder); },
         addEmptyTrack},
    };
    for (const auto& c : cases) {
        test::TempDir place;
        const fs::path file = c.film(place.path());
        const auto originalItems = IlstEditor::currentIlst(file);
        ASSERT_EQ(run(details(file, "Ours")).status, Status::done) << c.how;
        const auto tagged = RestorePoints::mediaDigests(file);
        c.change(file);
        // A change the first form of the media digest calls another film.
        ASSERT_NE(RestorePoints::mediaDigests(file).listed, tagged.listed) << c.how;

        auto outcome = run(details(file, "Ours Again"));
        ASSERT_EQ(outcome.status, Status::done) << c.how << ": " << outcome.message;
        EXPECT_TRUE(outcome.notices.empty()) << c.how << ": " << outcome.notices.front();
        EXPECT_TRUE(test::pointsSetAside(file, "other").empty()) << c.how;
        outcome = run(restore(file));
        ASSERT_EQ(outcome.status, Status::done) << c.how << ": " << outcome.message;
        EXPECT_EQ(outcome.message, "Original details restored") << c.how;
        EXPECT_EQ(IlstEditor::currentIlst(file), originalItems) << c.how;
        fs::remove_all(RestorePoints::folder(file));
    }
    EXPECT_TRUE(workRootEmpty());
}

// A point made by an earlier version knows its film by the first form alone, so through a remux it
// is set aside, and said. A restore from the point saved after it puts back what the film held then,
// Corvel's own details, and says so: never "original", and where the older point is.
TEST_F(WriteFlowTest, ARestoreFromAPointSavedAfterAnOlderWasSetAsideSaysWhereTheOlderIs) {
    const fs::path file = filmFromMatroska(dir.path());
    ASSERT_EQ(run(details(file, "Ours")).status, Status::done);
    const fs::path manifestFile = RestorePoints::folder(file) / "manifest.json";
    auto manifest = nlohmann::json::parse(test::readFile(manifestFile));
    manifest.erase("mediaKept");
    test::writeFile(manifestFile, manifest.dump(2));
    const std::string olderList = test::readFile(RestorePoints::folder(file) / "ilst.bin");
    remuxWithFfmpeg(file);
    const auto remuxedItems = IlstEditor::currentIlst(file);

    auto outcome = run(details(file, "Ours Again"));
    ASSERT_EQ(outcome.status, Status::done) << outcome.message;
    const auto aside = test::pointsSetAside(file, "other");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test::readFile(aside.front() / "ilst.bin"), olderList);
    ASSERT_EQ(outcome.notices.size(), 1u);
    EXPECT_NE(outcome.notices.front().find(aside.front().string()), std::string::npos) << outcome.notices.front();

    outcome = run(restore(file));
    ASSERT_EQ(outcome.status, Status::done) << outcome.message;
    EXPECT_EQ(IlstEditor::currentIlst(file), remuxedItems);
    const std::string saved = nlohmann::json::parse(test::readFile(manifestFile))["date"].get<std::string>();
    EXPECT_EQ(outcome.message,
              std::string(TagWriter::laterPointWords) + saved.substr(0, 10) + " " + saved.substr(11, 8) +
                  " UTC; an older restore point for this path was set aside at " + aside.front().string());
    EXPECT_EQ(Text::lower(outcome.message).find("original"), std::string::npos);
    EXPECT_TRUE(workRootEmpty());
}

// Another film at the film's path, however it came there, never gets the film's original details,
// and the film's point is kept whole beside the new film's.
TEST_F(WriteFlowTest, AnotherFilmAtThePathGetsAPointOfItsOwnAndTheOldOneIsKept) {
    struct Case {
        std::string how;
        std::function<void(const fs::path& other, const fs::path& file)> replace;
    };
    const std::vector<Case> cases = {
        {"copied over",
         [](const fs::path& other, const fs::path& file) { test::writeFile(file, test::readFile(other)); }},
        {"deleted, then copied in its place",
         [](const fs::path& other, const fs::path& file) {
             fs::remove(file);
             test::writeFile(file, test::readFile(other));
         }},
        {"moved over", [](const fs::path& other, const fs::path& file) { fs::rename(other, file); }},
    };
    for (const auto& c : cases) {
        test::TempDir place;
        const fs::path file = test::scopedCopy("film.mp4", place.path());
        const auto originalItems = IlstEditor::currentIlst(file);
        ASSERT_EQ(run(details(file, "Mine")).status, Status::done) << c.how;
        const std::string savedList = test::readFile(RestorePoints::folder(file) / "ilst.bin");

        const fs::path other = test::scopedCopy("plain.mp4", dir.path());
        const auto otherItems = IlstEditor::currentIlst(other);
        c.replace(other, file);
        auto outcome = run(restore(file));
        EXPECT_EQ(outcome.status, Status::failed) << c.how;
        EXPECT_EQ(outcome.message, "there is no saved original for this file") << c.how;

        outcome = run(details(file, "Theirs"));
        ASSERT_EQ(outcome.status, Status::done) << c.how << ": " << outcome.message;
        const auto aside = test::pointsSetAside(file, "other");
        ASSERT_EQ(aside.size(), 1u) << c.how;
        EXPECT_EQ(test::readFile(aside.front() / "ilst.bin"), savedList) << c.how;
        ASSERT_EQ(outcome.notices.size(), 1u) << c.how;
        EXPECT_NE(outcome.notices.front().find("was made for another film"), std::string::npos)
            << outcome.notices.front();
        EXPECT_NE(outcome.notices.front().find(aside.front().string()), std::string::npos) << c.how;
        EXPECT_NE(
            std::find_if(outcome.changes.begin(), outcome.changes.end(),
                         [&](const auto& line) { return line.find(aside.front().string()) != std::string::npos; }),
            outcome.changes.end())
            << c.how;

        outcome = run(restore(file));
        ASSERT_EQ(outcome.status, Status::done) << c.how << ": " << outcome.message;
        EXPECT_EQ(IlstEditor::currentIlst(file), otherItems) << c.how;
        EXPECT_TRUE(outcome.message.starts_with(TagWriter::laterPointWords)) << outcome.message;
        EXPECT_TRUE(outcome.message.ends_with("; an older restore point for this path was set aside at " +
                                              aside.front().string()))
            << outcome.message;
        // The film's own list is still there to be put back by hand.
        EXPECT_EQ(IlstEditor::parse(Bytes(savedList.begin(), savedList.end())), originalItems) << c.how;
        fs::remove_all(aside.front());
        fs::remove_all(RestorePoints::folder(file));
    }
    EXPECT_TRUE(workRootEmpty());
}

// Where the old point went is said even when the job then fails.
TEST_F(WriteFlowTest, ThePointSetAsideIsSaidWhenTheJobThenFails) {
    auto file = test::scopedCopy("film.mp4", dir.path());
    ASSERT_EQ(run(details(file, "First")).status, Status::done);
    test::writeFile(RestorePoints::folder(file) / "manifest.json", "{\"path\": \"x\",,}");
    hooks.step = [](std::string_view step) {
        if (step == "restore-point") throw MFError("the disk went away");
    };
    const auto outcome = run(details(file, "Second"));
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.message, "the disk went away");
    EXPECT_TRUE(outcome.changes.empty());
    const auto aside = test::pointsSetAside(file, "unreadable");
    ASSERT_EQ(aside.size(), 1u);
    ASSERT_EQ(outcome.notices.size(), 1u);
    EXPECT_EQ(outcome.notices.front(), "The restore point of film.mp4 could not be read, so Corvel kept it at " +
                                           aside.front().string() + " and saved a new one from the file as it is now.");
}

TEST_F(WriteFlowTest, AnUnreadableRestorePointIsKeptAndSaid) {
    auto file = test::scopedCopy("film.mp4", dir.path());
    ASSERT_EQ(run(details(file, "First")).status, Status::done);
    const fs::path point = RestorePoints::folder(file);
    const std::string bin = test::readFile(point / "ilst.bin");
    test::writeFile(point / "manifest.json", "{\"path\": \"x\",,}");
    auto outcome = run(restore(file));
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.message, "there is no saved original for this file");

    outcome = run(details(file, "Second"));
    ASSERT_EQ(outcome.status, Status::done) << outcome.message;
    ASSERT_FALSE(outcome.changes.empty());
    const std::string note = outcome.changes.front();
    const std::string start = "the file's restore point could not be read; it was kept at ";
    ASSERT_EQ(note.rfind(start, 0), 0u) << note;
    const fs::path aside = note.substr(start.size(), note.find(" and a new one") - start.size());
    EXPECT_EQ(test::readFile(aside / "ilst.bin"), bin);
    EXPECT_EQ(note.substr(note.find(" and a new one")), " and a new one was saved from the file as it is now");
}

TEST_F(WriteFlowTest, FaststartFileWithoutRoomIsRefusedOrSentToTheRebuild) {
    auto file = test::scopedCopy("episode.m4v", dir.path());
    const std::string original = test::readFile(file);
    const std::string longTitle(4000, 'x');
    auto outcome = run(details(file, longTitle));
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.message.rfind("There's no room for the new details in this file (", 0), 0u) << outcome.message;
    const std::string tail =
        "). Turn on \xE2\x80\x9C"
        "Fix for Apple TV\xE2\x80\x9D or \xE2\x80\x9C"
        "Save a copy instead\xE2\x80\x9D.";
    EXPECT_EQ(outcome.message.substr(outcome.message.size() - tail.size()), tail);

    auto fix = details(file, longTitle);
    fix.fixLayout = true;
    hooks.remuxTool = [] { return std::optional<fs::path>(); };
    outcome = run(fix);
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.message,
              "the media tool (corvel-remux) is missing from this copy of Corvel, so the Apple TV fix can't run");
    EXPECT_EQ(test::readFile(file), original);
}

TEST_F(WriteFlowTest, SavesACopyAndNeverReplacesOne) {
    auto file = test::scopedCopy("episode.m4v", dir.path());
    const std::string original = test::readFile(file);
    auto request = details(file, "Copy Title");
    request.copyTo = dir / "copies";
    auto outcome = run(request);
    ASSERT_EQ(outcome.status, Status::done) << outcome.message;
    EXPECT_EQ(outcome.message, "Saved a copy next to the original");
    const fs::path copy = dir / "copies" / "episode (Corvel).m4v";
    EXPECT_EQ(outcome.output, copy);
    EXPECT_EQ(titleOf(copy), "Copy Title");
    EXPECT_EQ(test::readFile(file), original);

    test::writeFile(copy, "mine");
    outcome = run(request);
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.message, "episode (Corvel).m4v already exists in the copy folder; nothing written");
    EXPECT_EQ(test::readFile(copy), "mine");

    // A file that appears at the destination while the copy is being made is not replaced either.
    fs::remove(copy);
    hooks.step = [&](std::string_view step) {
        if (step == "verified") test::writeFile(copy, "theirs");
    };
    outcome = run(request);
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.message, "episode (Corvel).m4v already exists in the copy folder; nothing written");
    EXPECT_EQ(test::readFile(copy), "theirs");
    EXPECT_EQ(fs::directory_iterator(dir / "copies")->path(), copy) << "no temporary file left behind";
    EXPECT_EQ(test::readFile(file), original);
}

TEST_F(WriteFlowTest, ACopyWhoseNameCannotBeMadeDurableIsNotSaved) {
    auto file = test::scopedCopy("episode.m4v", dir.path());
    const std::string original = test::readFile(file);
    const fs::path copies = fs::canonical(dir.path()) / "copies";
    hooks.flush = test::failingFlush([&](const fs::path& flushed) { return flushed == copies; });
    auto request = details(file, "Copy Title");
    request.copyTo = copies;
    const auto outcome = run(request);
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.message, "cannot flush " + copies.string() + " to the disk: Input/output error");
    EXPECT_FALSE(outcome.output);
    EXPECT_TRUE(fs::is_empty(copies));
    EXPECT_EQ(test::readFile(file), original);
    EXPECT_TRUE(workRootEmpty());
}

TEST_F(WriteFlowTest, ChangesDuringTheJobStopIt) {
    auto file = test::scopedCopy("film.mp4", dir.path());
    const auto date = std::chrono::system_clock::now() - std::chrono::hours(24);
    struct Case {
        std::string step;
        std::function<void()> change;
        Status status;
        std::string message;
    };
    // The staged copy's byte at `offset`, in the job's work folder, turned into another.
    const auto damageStaged = [&](uint64_t offset) {
        for (const auto& entry : fs::recursive_directory_iterator(Paths::workDir()))
            if (entry.path().filename() == file.filename()) {
                int fd = ::open(entry.path().c_str(), O_RDWR);
                char byte = 0;
                ::pread(fd, &byte, 1, static_cast<off_t>(offset));
                byte = static_cast<char>(~byte);
                ::pwrite(fd, &byte, 1, static_cast<off_t>(offset));
                ::close(fd);
            }
    };
    const std::vector<Case> cases = {
        {"staged", [&] { setMtime(file, date + std::chrono::seconds(5)); }, Status::failed,
         "the file changed while it was being read; left untouched"},
        // Its first byte, and one in its last block: the proof reads the whole copy.
        {"staged", [&] { damageStaged(0); }, Status::failed,
         "the internal copy doesn't match what was read; left untouched"},
        {"staged", [&] { damageStaged(FileOps::size(file) - 1); }, Status::failed,
         "the internal copy doesn't match what was read; left untouched"},
        {"verified", [&] { setMtime(file, date + std::chrono::seconds(5)); }, Status::failed,
         "the file changed while it was being processed; left untouched"},
        {"verified",
         [&] {
             // Same size and date, different bytes in the region to be replaced.
             auto layout = IlstEditor::layout(file);
             int fd = ::open(file.c_str(), O_WRONLY);
             ::pwrite(fd, "!", 1, static_cast<off_t>(layout.moovPos + 12));
             ::close(fd);
             setMtime(file, date);
         },
         Status::failed, "the part of the file to be replaced changed; left untouched"},
    };
    for (const auto& c : cases) {
        fs::remove(file);
        file = test::scopedCopy("film.mp4", dir.path());
        setMtime(file, date);
        hooks.step = [&](std::string_view step) {
            if (step == c.step) c.change();
        };
        const std::string before = test::readFile(file);
        auto outcome = run(details(file, "Changed"));
        EXPECT_EQ(outcome.status, c.status) << c.message;
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_NE(titleOf(file), "Changed");
        if (c.step == "staged") {
            EXPECT_EQ(test::readFile(file), before) << c.message;
        }
        EXPECT_TRUE(workRootEmpty()) << c.message;
    }

    fs::remove(file);
    file = test::scopedCopy("film.mp4", dir.path());
    int asked = 0;
    hooks.step = {};
    hooks.openForWriting = [&](const fs::path&) {
        return ++asked == 1 ? std::vector<std::string>{} : std::vector<std::string>{"rsync"};
    };
    auto outcome = run(details(file, "Changed"));
    EXPECT_EQ(outcome.status, Status::stopped);
    EXPECT_EQ(outcome.message, "another program started writing to this file; left untouched");
    EXPECT_TRUE(workRootEmpty());
}

// A film of several 16 MiB blocks before its index box: the copy the details go into, made while the
// staged copy was read back for its proof, is checked whichever block a changed byte is in.
TEST_F(WriteFlowTest, ACandidateChangedAnywhereBeforeTheIndexBoxIsNeverWritten) {
    test::mp4::SynthFile film;
    film.tracks = {test::mp4::pictureTrack()};
    film.tracks[0].sizes.assign(500, 90 * 1024);
    film.tracks[0].sync = {1};
    film.items = {test::mp4::textItem("\xC2\xA9nam", "Old")};
    const fs::path file = dir / "long.mp4";
    test::mp4::write(file, film);
    const uint64_t moovAt = IlstEditor::layout(file).moovPos;
    ASSERT_GT(moovAt, 2 * FileOps::blockSize + 10);
    const std::string original = test::readFile(file);

    for (const uint64_t offset : {uint64_t{100}, FileOps::blockSize + 7, 2 * FileOps::blockSize + 3, moovAt - 1}) {
        SCOPED_TRACE(offset);
        hooks.step = [&](std::string_view step) {
            if (step != "restore-point") return;
            for (const auto& entry : fs::recursive_directory_iterator(Paths::workDir()))
                if (entry.path().filename().string().starts_with("candidate-")) {
                    int fd = ::open(entry.path().c_str(), O_WRONLY);
                    ::pwrite(fd, "!", 1, static_cast<off_t>(offset));
                    ::close(fd);
                }
        };
        const auto outcome = run(details(file, "New"));
        EXPECT_EQ(outcome.status, Status::failed);
        EXPECT_EQ(outcome.message, "verification failed: bytes before the index box differ");
        EXPECT_EQ(test::readFile(file), original);
        EXPECT_TRUE(workRootEmpty());
    }
    hooks.step = {};
    const auto outcome = run(details(file, "New"));
    EXPECT_EQ(outcome.status, Status::done) << outcome.message;
    EXPECT_EQ(titleOf(file), "New");
}

// Another file put at the film's path while the job works never gets the details, however alike it
// is (the same bytes, size and modification time); the film itself, back at the path through another
// link, does, and gives its original back through that path.
TEST_F(WriteFlowTest, DetailsGoOnlyIntoTheFileThatWasStaged) {
    const fs::path file = dir / "film.mp4";
    const fs::path kept = dir / "kept.mp4";  // another link to the film, to see it after the job
    const fs::path other = dir / "other.mp4";
    // A copy of the film as `cp -p` makes one; `changed`: one byte of its media data another.
    const auto copyOfFilm = [&](bool changed) {
        fs::copy_file(file, other);
        if (changed) {
            int fd = ::open(other.c_str(), O_RDWR);
            ::pwrite(fd, "!", 1, static_cast<off_t>(IlstEditor::layout(other).mdatPos + 16));
            ::close(fd);
        }
        fs::last_write_time(other, fs::last_write_time(file));
    };
    struct Case {
        std::string name;
        std::function<void()> swap;
        bool theFilm;
    };
    const std::vector<Case> cases = {
        {"a copy renamed over it",
         [&] {
             copyOfFilm(false);
             fs::rename(other, file);
         },
         false},
        {"a symbolic link to a copy",
         [&] {
             copyOfFilm(false);
             fs::remove(file);
             fs::create_symlink(other.filename(), file);
         },
         false},
        {"a hard link to a copy",
         [&] {
             copyOfFilm(false);
             fs::remove(file);
             fs::create_hard_link(other, file);
         },
         false},
        {"another file of the same size",
         [&] {
             copyOfFilm(true);
             fs::rename(other, file);
         },
         false},
        {"a hard link to the film",
         [&] {
             fs::remove(file);
             fs::create_hard_link(kept, file);
         },
         true},
        {"a symbolic link to the film",
         [&] {
             fs::remove(file);
             fs::create_symlink(kept.filename(), file);
         },
         true},
    };
    for (const std::string at : {"staged", "verified", "journal"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + " at " + at);
            for (const auto& gone : {file, kept, other}) fs::remove(gone);
            fs::remove_all(RestorePoints::folder(file));
            fs::copy_file(test::fixture("film.mp4"), file);
            fs::create_hard_link(file, kept);
            const std::string original = test::readFile(file);
            std::string swapped;
            hooks.step = [&](std::string_view step) {
                if (step != at) return;
                c.swap();
                swapped = test::readFile(file);
            };
            const auto outcome = run(details(file, "Mine"));
            hooks.step = {};
            if (c.theFilm) {
                ASSERT_EQ(outcome.status, Status::done) << outcome.message;
                EXPECT_EQ(outcome.message, "Details written");
                EXPECT_EQ(titleOf(kept), "Mine");
                const auto back = run(restore(file));
                EXPECT_EQ(back.message, "Original details restored");
                EXPECT_EQ(test::readFile(kept), original);
            } else {
                EXPECT_EQ(outcome.status, Status::failed);
                EXPECT_EQ(outcome.message, "the file was replaced while Corvel was working on it; left untouched");
                EXPECT_EQ(test::readFile(file), swapped);
                EXPECT_EQ(test::readFile(kept), original);
            }
            EXPECT_FALSE(WriteJournal::pending());
            EXPECT_TRUE(workRootEmpty());
        }
    }
}

// Another file put at the film's path once the details are in the film, or the film taken from it:
// no launch could finish that write, so the job leaves no journal and says so, and the verified copy
// and the film's former bytes are set aside for good where it says.
TEST_F(WriteFlowTest, AFilmSwappedAwayAfterTheWriteKeepsItsCopiesAndSaysWhere) {
    const fs::path file = dir / "film.mp4";
    const fs::path kept = dir / "kept.mp4";  // another link to the film, to see it after the job
    struct Case {
        std::string name;
        std::function<void()> swap;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"another file put at the path",
         [&] {
             test::writeFile(dir / "other.mp4", "another file");
             fs::rename(dir / "other.mp4", file);
         },
         "the file was replaced while Corvel was working on it"},
        {"the film taken away", [&] { fs::remove(file); },
         "the film was moved or deleted while Corvel was writing to it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& gone : {file, kept}) fs::remove(gone);
        fs::remove_all(RestorePoints::folder(file));
        fs::copy_file(test::fixture("film.mp4"), file);
        fs::create_hard_link(file, kept);
        const std::string original = test::readFile(file);
        hooks.step = [&](std::string_view step) {
            if (step == "applied") c.swap();
        };
        const auto outcome = run(details(file, "Mine"));
        hooks.step = {};
        EXPECT_EQ(outcome.status, Status::stopped);
        const auto aside = test::foldersSetAside();
        ASSERT_EQ(aside.size(), 1u);
        const fs::path candidate = test::candidateIn(aside[0]);
        EXPECT_EQ(outcome.message, c.cause +
                                       ", so the write was stopped and Corvel can't finish it later. The verified copy "
                                       "is kept at " +
                                       candidate.string() + ", and the file as it was before at " +
                                       (aside[0] / "film.mp4").string() + ".");
        EXPECT_EQ(titleOf(candidate), "Mine");
        EXPECT_EQ(test::readFile(aside[0] / "film.mp4"), original);
        EXPECT_EQ(titleOf(kept), "Mine");
        // Nothing holds up the next job or waits for the next start, whose clean-up keeps the copies.
        EXPECT_FALSE(WriteJournal::pending());
        EXPECT_EQ(TagWriter::recoverInterruptedWrite(), std::nullopt);
        WorkArea::cleanUp(false);
        EXPECT_TRUE(fs::exists(candidate));
        fs::remove_all(aside[0]);
        EXPECT_TRUE(workRootEmpty());
    }
}

// Bytes another program adds to the film while its details are written are never cut: the write is
// refused, and what of it was already in the file goes back around them.
TEST_F(WriteFlowTest, BytesAddedDuringTheWriteAreKept) {
    const fs::path file = test::scopedCopy("film.mp4", dir.path());
    const std::string longTitle(3000, 'x');
    std::string added(1 << 20, '\0');
    for (size_t i = 0; i < added.size(); ++i) added[i] = static_cast<char>(i * 7);
    // Before the first byte, nothing was written while that program added its bytes.
    const std::string refused = "the file changed while it was being processed; left untouched";
    const std::string putBack =
        "another program added to this file while Corvel was writing to it; the original was put back and the added "
        "bytes kept";
    struct Case {
        std::string at;
        bool shorter;  // the new index box is shorter than the file's, so the write cuts the file to its end
        std::string message;
    };
    const std::vector<Case> cases = {
        {"journal", false, refused},
        {"journal", true, refused},
        {"region-written", true, putBack},
        {"region-written", false, putBack},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at + (c.shorter ? ", shorter" : ", longer"));
        fs::remove(file);
        fs::remove_all(RestorePoints::folder(file));
        fs::copy_file(test::fixture("film.mp4"), file);
        // A longer title first, so that the original details are the shorter ones.
        if (c.shorter) {
            ASSERT_EQ(run(details(file, longTitle)).status, Status::done);
        }
        const std::string before = test::readFile(file);
        hooks.step = [&](std::string_view step) {
            if (step != c.at) return;
            std::ofstream(file, std::ios::app | std::ios::binary) << added;
        };
        const auto outcome = run(c.shorter ? restore(file) : details(file, longTitle));
        hooks.step = {};
        EXPECT_EQ(outcome.status, Status::failed);
        EXPECT_EQ(outcome.message, c.message);
        const std::string after = test::readFile(file);
        ASSERT_GE(after.size(), before.size() + added.size());
        EXPECT_TRUE(after.starts_with(before));
        EXPECT_TRUE(after.ends_with(added));
        // Where the write was not longer than the file, it is exactly as it was with the bytes added.
        if (c.shorter || c.at == "journal") {
            EXPECT_EQ(after, before + added);
        }
        EXPECT_FALSE(WriteJournal::pending());
        EXPECT_TRUE(workRootEmpty());
    }
    // With nothing added the same write goes through.
    fs::remove(file);
    fs::copy_file(test::fixture("film.mp4"), file);
    const auto outcome = run(details(file, longTitle));
    EXPECT_EQ(outcome.message, "Details written");
    EXPECT_EQ(titleOf(file), longTitle);
}

// A byte of the written details that reads back otherwise is taken for another program's, which
// Corvel never writes over: the film keeps it, and both copies are kept for good.
TEST_F(WriteFlowTest, AFileThatReadsBackDifferentlyAfterTheWriteIsNeverWrittenOver) {
    const fs::path file = test::scopedCopy("film.mp4", dir.path());
    const std::string original = test::readFile(file);
    std::string changed;
    hooks.step = [&](std::string_view step) {
        if (step != "applied") return;
        // One byte of the new index box.
        int fd = ::open(file.c_str(), O_WRONLY);
        ::pwrite(fd, "!", 1, static_cast<off_t>(IlstEditor::layout(file).moovPos + 12));
        ::close(fd);
        changed = test::readFile(file);
    };
    const auto outcome = run(details(file, "Never Written"));
    EXPECT_EQ(outcome.status, Status::stopped);
    const auto aside = test::foldersSetAside();
    ASSERT_EQ(aside.size(), 1u);
    const fs::path candidate = test::candidateIn(aside[0]);
    EXPECT_EQ(outcome.message,
              "another program changed this file while Corvel was writing to it, so the write was stopped and Corvel "
              "can't finish it later. The verified copy is kept at " +
                  candidate.string() + ", and the file as it was before at " + (aside[0] / "film.mp4").string() + ".");
    EXPECT_EQ(test::readFile(file), changed);
    EXPECT_EQ(test::readFile(aside[0] / "film.mp4"), original);
    EXPECT_FALSE(WriteJournal::pending());
    fs::remove_all(aside[0]);
    EXPECT_TRUE(workRootEmpty());
}

TEST_F(WriteFlowTest, CancelBeforeTheCriticalSectionButNotInsideIt) {
    auto file = test::scopedCopy("film.mp4", dir.path());
    const std::string original = test::readFile(file);
    for (const std::string at : {"Reading the file", "Verifying"}) {
        RunControl control;
        auto outcome =
            TagWriter(hooks).write(details(file, "Cancelled"), control, [&](double, const std::string& text) {
                if (text == at) control.cancel();
            });
        EXPECT_EQ(outcome.status, Status::cancelled) << at;
        EXPECT_EQ(outcome.message, "cancelled; the file was left untouched");
        EXPECT_EQ(test::readFile(file), original);
        EXPECT_TRUE(workRootEmpty());
    }
    RunControl control;
    hooks.step = [&](std::string_view step) {
        if (step == "critical") {
            EXPECT_TRUE(RunControl::criticalActive());
            control.cancel();
        }
    };
    auto outcome = TagWriter(hooks).write(details(file, "Written Anyway"), control, {});
    EXPECT_EQ(outcome.status, Status::done) << outcome.message;
    EXPECT_EQ(titleOf(file), "Written Anyway");
    EXPECT_FALSE(RunControl::criticalActive());
}

TEST_F(WriteFlowTest, AFailedFlushIsAFailedWriteNeverDetailsWritten) {
    const std::string flushFailed = " to the disk: Input/output error";
    // Before the critical section a failed flush (of the staged copy, of the candidate) fails the
    // job and leaves the file as it was, with no journal and no work folder.
    struct Case {
        std::string which;
        std::function<bool(const fs::path& flushed, const fs::path& file)> fails;
        std::string start;
    };
    const std::vector<Case> cases = {
        {"staged copy", [](const fs::path& p, const fs::path& f) { return p.filename() == f.filename() && p != f; },
         "cannot flush the staged copy"},
        {"candidate",
         [](const fs::path& p, const fs::path&) { return p.filename().string().rfind("candidate-", 0) == 0; },
         "cannot flush candidate-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.which);
        fs::remove(dir / "film.mp4");
        const fs::path file = fs::canonical(test::scopedCopy("film.mp4", dir.path()));
        const std::string original = test::readFile(file);
        RunControl control;
        TagWriter::TestHooks failing;
        failing.flush = test::failingFlush([&](const fs::path& p) { return c.fails(p, file); });
        const auto outcome = TagWriter(failing).write(details(file, "Never Written"), control, {});
        EXPECT_EQ(outcome.status, Status::failed);
        EXPECT_EQ(outcome.message.rfind(c.start, 0), 0u) << outcome.message;
        EXPECT_TRUE(outcome.message.ends_with(flushFailed)) << outcome.message;
        EXPECT_EQ(test::readFile(file), original);
        EXPECT_FALSE(WriteJournal::pending());
        EXPECT_TRUE(workRootEmpty());
    }

    // Inside it, the file's own flush failing stops the job with the verified copy kept under the
    // journal; the file holds the result byte for byte, and the next launch finishes it.
    fs::remove(dir / "film.mp4");
    const fs::path file = fs::canonical(test::scopedCopy("film.mp4", dir.path()));
    RunControl control;
    TagWriter::TestHooks failing;
    failing.flush = test::failingFlush([&](const fs::path& p) { return p == file; });
    const auto outcome = TagWriter(failing).write(details(file, "Written But Not Flushed"), control, {});
    EXPECT_EQ(outcome.status, Status::stopped);
    const auto journal = WriteJournal::pending();
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->file, file.string());
    EXPECT_EQ(outcome.message, "writing failed (cannot flush film.mp4" + flushFailed +
                                   "). The verified copy is kept at " + journal->temp +
                                   ", and the file as it was before at " + *journal->other +
                                   "; Corvel finishes it the next time it opens");
    EXPECT_FALSE(outcome.output);
    EXPECT_EQ(test::readFile(file), test::readFile(journal->temp));
    EXPECT_EQ(titleOf(file), "Written But Not Flushed");
    EXPECT_EQ(TagWriter::recoverInterruptedWrite(),
              "A previous write to film.mp4 was interrupted. It has been finished and checked byte for byte.");
    EXPECT_FALSE(WriteJournal::pending());
    EXPECT_TRUE(workRootEmpty());
}

TEST_F(WriteFlowTest, AFullDiskLeavesTheFileAsItWas) {
    test::SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "this system refused to mount a small tmpfs";
    const fs::path file = test::scopedCopy("film.mp4", disk.path());
    const std::string original = test::readFile(file);
    // Items that make the index box, last in the file, grow by far more than the disk has left.
    const std::string longTitle(256 * 1024, 'x');
    disk.fill();

    // The room is asked for before anything is written.
    auto outcome = run(details(file, longTitle));
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.message, "there isn't enough free space on the film's disk; nothing was changed");
    EXPECT_EQ(test::readFile(file), original);
    EXPECT_FALSE(WriteJournal::pending());
    EXPECT_TRUE(workRootEmpty());

    // A disk that fills while the region is written gets the former region and length back at once.
    hooks.freeSpace = [](const fs::path&) { return int64_t(1) << 40; };
    outcome = run(details(file, longTitle));
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.message,
              "writing failed (short write of the tag region: No space left on device); the original was put back");
    EXPECT_EQ(test::readFile(file), original);
    EXPECT_FALSE(WriteJournal::pending());
    EXPECT_TRUE(workRootEmpty());
    EXPECT_EQ(TagWriter::recoverInterruptedWrite(), std::nullopt);

    // Nothing stays pending: with room again the same write goes through.
    fs::remove(disk / ".filler");
    hooks.freeSpace = {};
    outcome = run(details(file, longTitle));
    EXPECT_EQ(outcome.status, Status::done) << outcome.message;
    EXPECT_EQ(titleOf(file), longTitle);
}

}  // namespace
}  // namespace corvel
