#include "tagging/restore_points.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "foundation/file_identity.h"
#include "foundation/process_env.h"
#include "foundation/run_control.h"
#include "support/mp4_builder.h"
#include "support/test_support.h"
#include "tagging/ilst_editor.h"
#include "tagging/write_test_helpers.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using Atoms = std::vector<IlstEditor::Atom>;

const IlstEditor::Atom name = IlstEditor::text("\xC2\xA9nam", "Original Title");
const IlstEditor::Atom artist = IlstEditor::text(
    "\xC2\xA9"
    "ART",
    "Someone");
const IlstEditor::Atom cover = IlstEditor::covers({{Bytes{0x89, 'P', 'N', 'G'}, true}});
const IlstEditor::Atom account = IlstEditor::text("apID", "me@example.com");
const IlstEditor::Atom owner = IlstEditor::text("ownr", "Me");

std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const MFError& e) {
        return e.description();
    }
    return "";
}

class RestorePointsTest : public testing::Test {
protected:
    fs::path file(const std::string& leaf) { return dir / leaf; }
    test::TempDir dir;
};

TEST_F(RestorePointsTest, AccountItemsAreCarriedByPositionOnly) {
    const fs::path film = file("film.mp4");
    const Atoms original = {name, account, artist, owner, cover};
    ASSERT_TRUE(RestorePoints::saveIfMissing(film, original, 1234));
    RestorePoints::verifySaved(film, original, true);

    const fs::path folder = RestorePoints::folder(film);
    const std::string saved = test::readFile(folder / "ilst.bin");
    const Bytes kept = IlstEditor::ilstBox({name, artist, cover});
    EXPECT_EQ(saved, std::string(kept.begin(), kept.end()));
    EXPECT_EQ(saved.find("me@example.com"), std::string::npos);
    const std::string manifestText = test::readFile(folder / "manifest.json");
    EXPECT_NE(manifestText.find('\n'), std::string::npos) << "pretty-printed";
    auto manifest = nlohmann::json::parse(manifestText);
    EXPECT_EQ(manifest["path"], film.string());
    EXPECT_EQ(manifest["fileSize"], 1234);
    EXPECT_EQ(manifest["carried"], nlohmann::json::parse(R"([{"name":"apID","index":1},{"name":"ownr","index":3}])"));

    // The file's present account items go back where the originals stood; missing ones are skipped.
    EXPECT_EQ(RestorePoints::originalAtoms(film, original), original);
    const auto other = IlstEditor::text("apID", "other@example.com");
    EXPECT_EQ(RestorePoints::originalAtoms(film, {other}), (Atoms{name, other, artist, cover}));
}

TEST_F(RestorePointsTest, AnExistingRestorePointIsNeverReplaced) {
    const fs::path film = file("film.mp4");
    ASSERT_TRUE(RestorePoints::saveIfMissing(film, {name}, 10));
    const std::string bin = test::readFile(RestorePoints::folder(film) / "ilst.bin");
    const std::string manifest = test::readFile(RestorePoints::folder(film) / "manifest.json");
    const auto renamed = IlstEditor::text("\xC2\xA9nam", "Changed Since");
    EXPECT_FALSE(RestorePoints::saveIfMissing(film, {renamed, artist}, 20));
    RestorePoints::verifySaved(film, {renamed, artist}, false);
    EXPECT_EQ(test::readFile(RestorePoints::folder(film) / "ilst.bin"), bin);
    EXPECT_EQ(test::readFile(RestorePoints::folder(film) / "manifest.json"), manifest);
    EXPECT_EQ(RestorePoints::originalAtoms(film, {renamed, artist}), (Atoms{name}));

    // Another way of writing the same path finds the same folder.
    EXPECT_EQ(RestorePoints::folder(dir / "." / "sub" / ".." / "film.mp4"), RestorePoints::folder(film));
    EXPECT_EQ(RestorePoints::folder(film).filename().string().size(), 20u);
}

TEST_F(RestorePointsTest, EmptyListsAndOlderEmptyPoints) {
    const fs::path bare = file("bare.mp4");
    ASSERT_TRUE(RestorePoints::saveIfMissing(bare, {}, 5));
    EXPECT_EQ(fs::file_size(RestorePoints::folder(bare) / "ilst.bin"), 8u);
    RestorePoints::verifySaved(bare, {}, true);
    EXPECT_TRUE(RestorePoints::originalAtoms(bare, {}).empty());
    RestorePoints::verifySaved(bare, {}, false);
    EXPECT_EQ(errorOf([&] { RestorePoints::verifySaved(bare, {name}, false); }), "the older saved copy is empty");
}

TEST_F(RestorePointsTest, DamagedOrMissingPartsAreRefused) {
    const fs::path film = file("film.mp4");
    EXPECT_EQ(errorOf([&] { RestorePoints::originalAtoms(film, {}); }), "there is no saved original for this file");
    ASSERT_TRUE(RestorePoints::saveIfMissing(film, {name, account}, 10));
    const fs::path folder = RestorePoints::folder(film);
    const std::string bin = test::readFile(folder / "ilst.bin");
    const std::string manifest = test::readFile(folder / "manifest.json");

    // A point that reads as none is no point: a later save replaces it. A damaged one stays.
    struct Case {
        std::string what;
        std::function<void()> damage;
        std::string error;
        bool replaced;
    };
    const std::vector<Case> cases = {
        {"one byte of ilst.bin changed",
         [&] {
             std::string changed = bin;
             changed.back() ^= 1;
             test::writeFile(folder / "ilst.bin", changed);
         },
         "the saved original is damaged", false},
        {"a digest that doesn't match",
         [&] {
             auto json = nlohmann::json::parse(manifest);
             json["ilstSHA256"] = std::string(64, '0');
             test::writeFile(folder / "manifest.json", json.dump(2));
         },
         "the saved original is damaged", false},
        {"a manifest without its date",
         [&] {
             auto json = nlohmann::json::parse(manifest);
             json.erase("date");
             test::writeFile(folder / "manifest.json", json.dump(2));
         },
         "there is no saved original for this file", true},
        {"a save cut short before the manifest", [&] { fs::remove(folder / "manifest.json"); },
         "there is no saved original for this file", true},
        {"a manifest that isn't JSON", [&] { test::writeFile(folder / "manifest.json", "{\"path\":"); },
         "there is no saved original for this file", true},
        {"a point without its list", [&] { fs::remove(folder / "ilst.bin"); },
         "there is no saved original for this file", true},
    };
    for (const auto& c : cases) {
        test::writeFile(folder / "ilst.bin", bin);
        test::writeFile(folder / "manifest.json", manifest);
        c.damage();
        EXPECT_EQ(errorOf([&] { RestorePoints::originalAtoms(film, {name, account}); }), c.error) << c.what;
        EXPECT_EQ(errorOf([&] { RestorePoints::verifySaved(film, {name, account}, false); }), c.error) << c.what;
        EXPECT_EQ(RestorePoints::saveIfMissing(film, {name, account}, 10), c.replaced) << c.what;
        if (c.replaced) {
            EXPECT_EQ(test::readFile(folder / "ilst.bin"), bin) << c.what;
            EXPECT_EQ(RestorePoints::originalAtoms(film, {name, account}), (Atoms{name, account})) << c.what;
        } else {
            // A damaged restore point is never repaired by a later save.
            EXPECT_EQ(errorOf([&] { RestorePoints::originalAtoms(film, {name, account}); }), c.error) << c.what;
        }
    }

    // A carried index past the end appends the account item.
    test::writeFile(folder / "ilst.bin", bin);
    auto json = nlohmann::json::parse(manifest);
    json["carried"][0]["index"] = 9;
    test::writeFile(folder / "manifest.json", json.dump(2));
    EXPECT_EQ(RestorePoints::originalAtoms(film, {account}), (Atoms{name, account}));
}

// What a save that died between its two files left before they were put in place together.
TEST_F(RestorePointsTest, AFolderHoldingOnlyTheListIsNoPointAndIsReplaced) {
    const fs::path film = file("film.mp4");
    const fs::path folder = RestorePoints::folder(film);
    fs::create_directories(folder);
    const Bytes older = IlstEditor::ilstBox({artist});
    test::writeFile(folder / "ilst.bin", std::string(older.begin(), older.end()));
    EXPECT_EQ(errorOf([&] { RestorePoints::originalAtoms(film, {name}); }), "there is no saved original for this file");

    ASSERT_TRUE(RestorePoints::saveIfMissing(film, {name, cover}, 10));
    RestorePoints::verifySaved(film, {name, cover}, true);
    EXPECT_EQ(RestorePoints::originalAtoms(film, {}), (Atoms{name, cover}));
    // The list it held may be the only copy of the film's original items: it is kept aside.
    const auto aside = test::pointsSetAside(film, "unreadable");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test::readFile(aside.front() / "ilst.bin"), std::string(older.begin(), older.end()));
}

TEST_F(RestorePointsTest, ASaveThatDiesBeforeItsRenameLeavesNoPoint) {
    auto hidden = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(RestorePoints::root()))
            if (entry.path().filename().string().front() == '.') names.push_back(entry.path().filename().string());
        return names;
    };
    const fs::path other = file("other.mp4");
    struct Died {};
    EXPECT_THROW(RestorePoints::saveIfMissing(other, {name}, 10, [] { throw Died{}; }), Died);
    EXPECT_FALSE(fs::exists(RestorePoints::folder(other)));
    EXPECT_EQ(hidden().size(), 1u);
    ASSERT_TRUE(RestorePoints::saveIfMissing(other, {artist}, 10));
    EXPECT_EQ(RestorePoints::originalAtoms(other, {}), (Atoms{artist}));
    EXPECT_TRUE(hidden().empty()) << "the next save clears what the cut one left";
    EXPECT_FALSE(RestorePoints::saveIfMissing(other, {name}, 10));
}

TEST_F(RestorePointsTest, APointBelongsToTheFileItWasMadeFor) {
    const fs::path film = file("film.mp4");
    test::writeFile(film, "the first file");
    ASSERT_TRUE(RestorePoints::saveIfMissing(film, {name}, 14));
    const fs::path manifestFile = RestorePoints::folder(film) / "manifest.json";
    const auto manifest = nlohmann::json::parse(test::readFile(manifestFile));
    struct stat info {};
    ASSERT_EQ(::stat(film.c_str(), &info), 0);
    EXPECT_EQ(manifest["dev"], static_cast<uint64_t>(info.st_dev));
    EXPECT_EQ(manifest["ino"], static_cast<uint64_t>(info.st_ino));

    // Written into in place by a job, which notes the items it leaves, the file stays the same file.
    RestorePoints::noteWrite(film, {{name}, {artist}});
    test::writeFile(film, "the first file, changed");
    EXPECT_FALSE(RestorePoints::saveIfMissing(film, {artist}, 14));
    EXPECT_EQ(RestorePoints::originalAtoms(film, {artist}), (Atoms{name}));

    // Another file put in its place (made beside it, so it can't get its inode number) has none.
    test::writeFile(file("download.part"), "the second file");
    fs::rename(file("download.part"), film);
    EXPECT_EQ(errorOf([&] { RestorePoints::originalAtoms(film, {cover}); }),
              "there is no saved original for this file");
    ASSERT_TRUE(RestorePoints::saveIfMissing(film, {cover}, 15));
    RestorePoints::verifySaved(film, {cover}, true);
    EXPECT_EQ(RestorePoints::originalAtoms(film, {cover}), (Atoms{cover}));

    // A point made before the numbers were recorded is trusted as it always was.
    auto older = nlohmann::json::parse(test::readFile(manifestFile));
    older.erase("dev");
    older.erase("btime");
    older.erase("written");
    older["ino"] = 1;  // one key alone is no record
    test::writeFile(manifestFile, older.dump(2));
    test::writeFile(file("download.part"), "a third file");
    fs::rename(file("download.part"), film);
    EXPECT_EQ(RestorePoints::originalAtoms(film, {}), (Atoms{cover}));
    EXPECT_FALSE(RestorePoints::saveIfMissing(film, {name}, 12));
}

TEST_F(RestorePointsTest, TheMediaDigestsIgnoreItemsAndWhereTheMediaLie) {
    const fs::path film = test::scopedCopy("film.mp4", dir.path());
    const auto digests = RestorePoints::mediaDigests(film);
    ASSERT_TRUE(digests.listed);
    ASSERT_TRUE(digests.kept);
    EXPECT_EQ(digests.listed->size(), 64u);
    EXPECT_EQ(digests.kept->size(), 64u);

    // Other items, in place: the file's size changes, its media don't.
    auto items = IlstEditor::currentIlst(film);
    items.push_back(IlstEditor::text("desc", std::string(3000, 'd')));
    IlstEditor::apply(IlstEditor::plan(film, IlstEditor::ilstBox(items)), film);
    EXPECT_EQ(RestorePoints::mediaDigests(film).listed, digests.listed);
    EXPECT_EQ(RestorePoints::mediaDigests(film).kept, digests.kept);

    // The same samples with the index box first (their offsets all moved) are the same media; other
    // tracks are others.
    const auto plain = RestorePoints::mediaDigests(test::fixture("plain.mp4"));
    ASSERT_TRUE(plain.listed);
    ASSERT_TRUE(plain.kept);
    const auto faststart = RestorePoints::mediaDigests(test::fixture("plain_faststart.mp4"));
    EXPECT_EQ(faststart.listed, plain.listed);
    EXPECT_EQ(faststart.kept, plain.kept);
    EXPECT_NE(plain.listed, digests.listed);
    EXPECT_NE(plain.kept, digests.kept);

    test::writeFile(file("notes.mp4"), "not a film");
    for (const fs::path& none : {file("notes.mp4"), file("missing.mp4")}) {
        EXPECT_EQ(RestorePoints::mediaDigests(none).listed, std::nullopt) << none;
        EXPECT_EQ(RestorePoints::mediaDigests(none).kept, std::nullopt) << none;
    }
}

// A small film as its index box lists it: a picture track naming a chapter track, and a sound track.
test::mp4::SynthFile smallFilm() {
    test::mp4::SynthFile film;
    test::mp4::SynthTrack picture = test::mp4::pictureTrack(12800, 512);
    picture.sizes = {900, 300, 310, 320, 305};
    picture.chapRefs = {3};
    test::mp4::SynthTrack sound;
    sound.id = 2;
    sound.sizes = {200, 210, 205, 190};
    sound.durations = {1024, 1024, 1024, 640};
    test::mp4::SynthTrack chapters;
    chapters.id = 3;
    chapters.handler = "text";
    chapters.codec = "text";
    chapters.timescale = 1000;
    chapters.sizes = {21, 20};
    chapters.defaultDuration = 1500;
    film.tracks = {picture, sound, chapters};
    return film;
}

test::mp4::SynthTrack extraTrack(const std::string& handler, std::vector<uint32_t> sizes) {
    test::mp4::SynthTrack track;
    track.id = 4;
    track.handler = handler;
    track.codec = handler == "meta" ? "gpmd" : "tx3g";
    track.timescale = 1000;
    track.sizes = std::move(sizes);
    return track;
}

// The second form stands on what a remux that copies every sample keeps (ffmpeg's "-c copy -map 0"
// works out the last sample's duration anew, remakes the chapter track and adds a metadata track;
// other tools add a track without samples or put the tracks in another order), and tells every
// other change of the media. The first form, which points made by earlier versions hold, stays as
// it was.
TEST_F(RestorePointsTest, TheSecondFormStandsOnWhatARemuxKeeps) {
    const fs::path path = file("film.mp4");
    test::mp4::write(path, smallFilm());
    const auto before = RestorePoints::mediaDigests(path);
    ASSERT_TRUE(before.kept);
    // What earlier versions of Corvel computed for this film.
    EXPECT_EQ(before.listed, "0e6e106dabcb2b7f9eb046823f68dc8c3ff5963402e316a2700c5ae0a7901c0a");

    struct Case {
        std::string change;
        std::function<void(test::mp4::SynthFile&)> make;
        bool sameMedia;
    };
    const std::vector<Case> cases = {
        {"the last picture sample lasts another time",
         [](auto& f) {
             f.tracks[0].durations = {512, 512, 512, 512, 243};
         },
         true},
        {"a track without samples added", [](auto& f) { f.tracks.push_back(extraTrack("sbtl", {})); }, true},
        {"a metadata track added", [](auto& f) { f.tracks.push_back(extraTrack("meta", {20})); }, true},
        {"the chapter track remade",
         [](auto& f) {
             f.tracks[2].sizes = {33, 32};
         },
         true},
        {"the picture's timescale doubled",
         [](auto& f) {
             f.tracks[0].timescale = 25600;
             f.tracks[0].defaultDuration = 1024;
         },
         true},
        {"the tracks in another order", [](auto& f) { std::swap(f.tracks[0], f.tracks[1]); }, true},
        {"a sample of another size", [](auto& f) { f.tracks[1].sizes[1] = 211; }, false},
        {"a sample more", [](auto& f) { f.tracks[0].sizes.push_back(300); }, false},
        {"a duration before the last",
         [](auto& f) {
             f.tracks[1].durations = {1024, 2048, 1024, 640};
         },
         false},
        {"the sound left out", [](auto& f) { f.tracks.erase(f.tracks.begin() + 1); }, false},
        {"subtitles added",
         [](auto& f) {
             f.tracks.push_back(extraTrack("sbtl", {12, 14}));
         },
         false},
        {"the sound taken for subtitles", [](auto& f) { f.tracks[1].handler = "sbtl"; }, false},
    };
    for (const Case& c : cases) {
        test::mp4::SynthFile changed = smallFilm();
        c.make(changed);
        test::mp4::write(path, changed);
        const auto after = RestorePoints::mediaDigests(path);
        ASSERT_TRUE(after.kept) << c.change;
        EXPECT_NE(after.listed, before.listed) << c.change;
        EXPECT_EQ(after.kept == before.kept, c.sameMedia) << c.change;
    }
}

// A point knows its film by the film's media: another tagger's edits in place (other items, another
// size) leave the point the film's, while another film copied over it (the same inode number and
// birth time) has none, and its first save sets the film's point aside whole, never removing it.
TEST_F(RestorePointsTest, APointKnowsItsFilmByItsMedia) {
    const fs::path film = test::scopedCopy("film.mp4", dir.path());
    const auto original = IlstEditor::currentIlst(film);
    ASSERT_TRUE(RestorePoints::saveIfMissing(film, original, fs::file_size(film)));
    const fs::path point = RestorePoints::folder(film);
    const auto manifest = nlohmann::json::parse(test::readFile(point / "manifest.json"));
    EXPECT_EQ(manifest["media"], nlohmann::json::array({*RestorePoints::mediaDigests(film).listed}));
    const std::string savedList = test::readFile(point / "ilst.bin");

    IlstEditor::apply(IlstEditor::plan(film, IlstEditor::ilstBox({name, cover})), film);
    EXPECT_FALSE(RestorePoints::saveIfMissing(film, {name, cover}, fs::file_size(film)));
    EXPECT_EQ(RestorePoints::setAsideAnothers(film, {name, cover}), std::nullopt);
    EXPECT_EQ(RestorePoints::originalAtoms(film, {name, cover}), original);

    test::writeFile(film, test::readFile(test::fixture("plain.mp4")));
    const auto theirs = IlstEditor::currentIlst(film);
    EXPECT_EQ(errorOf([&] { RestorePoints::originalAtoms(film, theirs); }), "there is no saved original for this file");
    const auto aside = RestorePoints::setAsideAnothers(film, theirs);
    ASSERT_TRUE(aside);
    EXPECT_EQ(test::pointsSetAside(film, "other"), std::vector<fs::path>{*aside});
    EXPECT_EQ(test::readFile(*aside / "ilst.bin"), savedList);
    EXPECT_FALSE(fs::exists(point));
    ASSERT_TRUE(RestorePoints::saveIfMissing(film, theirs, fs::file_size(film)));
    EXPECT_EQ(RestorePoints::originalAtoms(film, {}), theirs);

    // Saved over without being set aside first, another film's point is still kept.
    test::writeFile(film, test::readFile(test::fixture("film.mp4")));
    ASSERT_TRUE(RestorePoints::saveIfMissing(film, original, fs::file_size(film)));
    EXPECT_EQ(test::pointsSetAside(film, "other").size(), 2u);
    EXPECT_EQ(RestorePoints::originalAtoms(film, {}), original);
}

// Without the media recorded (a point made before they were, or a file whose media don't read),
// the inode number and birth time tell: a copy over the file keeps both, a file born later at its
// path has its own birth time even where it was given the old inode number.
TEST_F(RestorePointsTest, WithoutItsMediaAPointGoesByInodeAndBirthTime) {
    const fs::path film = file("film.mp4");
    test::writeFile(film, "the first file");
    ASSERT_TRUE(RestorePoints::saveIfMissing(film, {name}, 14));
    const fs::path manifestFile = RestorePoints::folder(film) / "manifest.json";
    EXPECT_FALSE(nlohmann::json::parse(test::readFile(manifestFile)).contains("media"));
    RestorePoints::noteWrite(film, {{name}, {artist}});
    test::writeFile(film, "another file, copied over this one");
    EXPECT_EQ(RestorePoints::originalAtoms(film, {cover}), (Atoms{name}));
    EXPECT_FALSE(RestorePoints::saveIfMissing(film, {cover}, 30));

    if (FileIdentity::birthTime(film)) {
        auto manifest = nlohmann::json::parse(test::readFile(manifestFile));
        manifest["btime"] = manifest["btime"].get<int64_t>() - 1'000'000;
        test::writeFile(manifestFile, manifest.dump(2));
        EXPECT_EQ(errorOf([&] {
                      RestorePoints::originalAtoms(film, {name, cover});
                  }),
                  "there is no saved original for this file");
        EXPECT_TRUE(RestorePoints::saveIfMissing(film, {name, cover}, 31));
        EXPECT_EQ(RestorePoints::originalAtoms(film, {name, cover}), (Atoms{name, cover}));
        EXPECT_EQ(test::pointsSetAside(film, "other").size(), 1u);
    }
}

// A point knows its film through a remux by the second form. A point made by an earlier version
// holds the first alone: through a remux it can only guess, so the film's next save sets it aside
// and the new point, and what a restore from it says, name where it went; the point learns the
// second form at the film's next write.
TEST_F(RestorePointsTest, ARemuxKeepsThePointAndAnEarlierVersionsPointIsSetAsideAndNamed) {
    const fs::path film = file("film.mp4");
    test::mp4::write(film, smallFilm());
    test::mp4::SynthFile remuxed = smallFilm();
    remuxed.tracks[0].durations = {512, 512, 512, 512, 243};
    remuxed.tracks.push_back(extraTrack("meta", {20}));

    ASSERT_TRUE(RestorePoints::saveIfMissing(film, {name}, 10));
    const fs::path manifestFile = RestorePoints::folder(film) / "manifest.json";
    auto manifest = nlohmann::json::parse(test::readFile(manifestFile));
    const auto digests = RestorePoints::mediaDigests(film);
    EXPECT_EQ(manifest["media"], nlohmann::json::array({*digests.listed}));
    EXPECT_EQ(manifest["mediaKept"], nlohmann::json::array({*digests.kept}));
    EXPECT_FALSE(manifest.contains("setAsideBefore"));
    test::mp4::write(film, remuxed);
    EXPECT_EQ(RestorePoints::setAsideAnothers(film, {artist}), std::nullopt);
    EXPECT_FALSE(RestorePoints::saveIfMissing(film, {artist}, 10));
    EXPECT_EQ(RestorePoints::originalAtoms(film, {artist}), (Atoms{name}));
    EXPECT_EQ(RestorePoints::laterPoint(film), std::nullopt);

    // As an earlier version made it: the film as it was is still its own.
    manifest.erase("mediaKept");
    test::writeFile(manifestFile, manifest.dump(2));
    test::mp4::write(film, smallFilm());
    EXPECT_EQ(RestorePoints::originalAtoms(film, {artist}), (Atoms{name}));
    test::mp4::write(film, remuxed);
    EXPECT_EQ(errorOf([&] { RestorePoints::originalAtoms(film, {artist}); }),
              "there is no saved original for this file");
    const auto aside = RestorePoints::setAsideAnothers(film, {artist});
    ASSERT_TRUE(aside);
    ASSERT_TRUE(RestorePoints::saveIfMissing(film, {artist}, 10));
    manifest = nlohmann::json::parse(test::readFile(manifestFile));
    EXPECT_EQ(manifest["setAsideBefore"], nlohmann::json::array({aside->filename().string()}));
    auto later = RestorePoints::laterPoint(film);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->saved, manifest["date"]);
    EXPECT_EQ(later->older, std::vector<fs::path>{*aside});
    // Named by the record once the older is gone, and by where it lies when the point was saved by
    // an earlier version, which kept no record.
    const fs::path moved = dir / "kept by hand";
    fs::rename(*aside, moved);
    EXPECT_EQ(RestorePoints::laterPoint(film)->older, std::vector<fs::path>{*aside});
    fs::rename(moved, *aside);
    manifest.erase("setAsideBefore");
    test::writeFile(manifestFile, manifest.dump(2));
    EXPECT_EQ(RestorePoints::laterPoint(film)->older, std::vector<fs::path>{*aside});

    // The earlier version's point learns the second form from the film's next write.
    fs::remove_all(RestorePoints::folder(film));
    fs::rename(*aside, RestorePoints::folder(film));
    test::mp4::write(film, smallFilm());
    RestorePoints::noteWrite(film, {{artist}, {cover}});
    EXPECT_EQ(nlohmann::json::parse(test::readFile(manifestFile))["mediaKept"], nlohmann::json::array({*digests.kept}));
    test::mp4::write(film, remuxed);
    EXPECT_EQ(RestorePoints::originalAtoms(film, {artist}), (Atoms{name}));
}

// A film whose media changed in a way neither form foresees is still the film when it holds exactly
// the items Corvel last wrote at its path; with any other items, or none, it is another.
TEST_F(RestorePointsTest, AFilmHoldingTheItemsCorvelLastWroteIsTheSameFilm) {
    const fs::path film = file("film.mp4");
    test::mp4::write(film, smallFilm());
    ASSERT_TRUE(RestorePoints::saveIfMissing(film, {name}, 10));
    RestorePoints::noteWrite(film, {{name}, {name, artist}});
    test::mp4::SynthFile changed = smallFilm();
    changed.tracks.push_back(extraTrack("sbtl", {12, 14}));
    test::mp4::write(film, changed);
    EXPECT_EQ(RestorePoints::originalAtoms(film, {name, artist}), (Atoms{name}));
    EXPECT_EQ(RestorePoints::setAsideAnothers(film, {name, artist}), std::nullopt);
    for (const Atoms& others : {Atoms{name}, Atoms{artist, name}, Atoms{}})
        EXPECT_EQ(errorOf([&] { RestorePoints::originalAtoms(film, others); }),
                  "there is no saved original for this file")
            << others.size();

    // A write that left no items tells nothing.
    test::mp4::write(film, smallFilm());
    RestorePoints::noteWrite(film, {{name, artist}, {}});
    test::mp4::write(film, changed);
    EXPECT_EQ(errorOf([&] { RestorePoints::originalAtoms(film, {}); }), "there is no saved original for this file");
}

// An older point learns the film's media from the first write of the film it was judged to be for,
// and a rebuild's media are known before it takes the film's place.
TEST_F(RestorePointsTest, WritesNoteTheMediaTheFilmMayCarry) {
    const fs::path film = test::scopedCopy("film.mp4", dir.path());
    ASSERT_TRUE(RestorePoints::saveIfMissing(film, {name}, 10));
    const fs::path manifestFile = RestorePoints::folder(film) / "manifest.json";
    auto manifest = nlohmann::json::parse(test::readFile(manifestFile));
    manifest.erase("media");
    test::writeFile(manifestFile, manifest.dump(2));

    const fs::path rebuilt = test::scopedCopy("plain.mp4", dir.path());
    RestorePoints::noteWrite(film, {{name}, {artist}}, rebuilt);
    manifest = nlohmann::json::parse(test::readFile(manifestFile));
    const auto own = RestorePoints::mediaDigests(film);
    const auto rebuilds = RestorePoints::mediaDigests(rebuilt);
    EXPECT_EQ(manifest["media"], nlohmann::json::array({*own.listed, *rebuilds.listed}));
    EXPECT_EQ(manifest["mediaKept"], nlohmann::json::array({*own.kept, *rebuilds.kept}));
    fs::rename(rebuilt, film);
    EXPECT_EQ(RestorePoints::originalAtoms(film, {artist}), (Atoms{name}));
    RestorePoints::noteWrite(film, {{artist}});
    EXPECT_EQ(nlohmann::json::parse(test::readFile(manifestFile))["media"], manifest["media"]);
    EXPECT_EQ(nlohmann::json::parse(test::readFile(manifestFile))["mediaKept"], manifest["mediaKept"]);
}

TEST_F(RestorePointsTest, AManifestNestedTooDeepIsNoPointAndIsLeftAsItIs) {
    const fs::path film = test::scopedCopy("film.mp4", dir.path());
    ASSERT_TRUE(RestorePoints::saveIfMissing(film, {name}, 10));
    const fs::path manifestFile = RestorePoints::folder(film) / "manifest.json";
    const std::string saved = test::readFile(manifestFile);
    struct Case {
        size_t levels;  // of the whole manifest
        bool read;
    };
    const Case cases[] = {{63, true}, {64, true}, {65, false}, {1000, false}, {150000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.levels);
        // An entry Corvel doesn't know takes the manifest `levels` deep.
        std::string manifest = saved;
        manifest.insert(manifest.find('{') + 1,
                        "\"other\": " + std::string(c.levels - 1, '[') + std::string(c.levels - 1, ']') + ",");
        test::writeFile(manifestFile, manifest);
        if (c.read) {
            EXPECT_EQ(RestorePoints::originalAtoms(film, {artist}), (Atoms{name}));
        } else {
            EXPECT_EQ(errorOf([&] { RestorePoints::originalAtoms(film, {artist}); }),
                      "there is no saved original for this file");
        }
        // Noting a write reads the manifest and writes it out again; one beyond the bound is left.
        RestorePoints::noteWrite(film, {{artist}});
        const std::string after = test::readFile(manifestFile);
        EXPECT_EQ(after == manifest, !c.read);
    }
}

// A save that fails leaves nothing beside the points; one killed leaves a folder named by its
// process, which the launch's clean-up removes once that process is gone.
TEST_F(RestorePointsTest, ASaveThatFailsOrWasKilledLeavesNothingBehind) {
    auto hidden = [] {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(RestorePoints::root(), ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().string().front() == '.') names.push_back(it->path().filename().string());
        return names;
    };
    {
        test::SmallDisk disk("1m");
        if (disk.mounted()) {
            std::map<std::string, std::string> onDisk;
            for (const char* variable : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
                if (auto value = ProcessEnv::get(variable)) onDisk[variable] = *value;
            onDisk["XDG_DATA_HOME"] = disk.path().string();
            ProcessEnv::setForTests(ProcessEnv::arguments(), onDisk);
            disk.fill(16 * 1024);  // room for the folders, not for the list
            const Atoms big = {IlstEditor::text("\xC2\xA9nam", std::string(64 * 1024, 'x'))};
            EXPECT_NE(errorOf([&] { RestorePoints::saveIfMissing(file("film.mp4"), big, 10); }), "");
            EXPECT_TRUE(hidden().empty());
            EXPECT_FALSE(fs::exists(RestorePoints::folder(file("film.mp4"))));
            ProcessEnv::reset();
        }
    }
    struct Died {};
    EXPECT_THROW(RestorePoints::saveIfMissing(file("other.mp4"), {name}, 10, [] { throw Died{}; }), Died);
    const auto left = hidden();
    ASSERT_EQ(left.size(), 1u);
    const std::string prefix =
        "." + RestorePoints::folder(file("other.mp4")).filename().string() + "-" + std::to_string(::getpid()) + "-";
    EXPECT_EQ(left.front().rfind(prefix, 0), 0u) << left.front();
    RestorePoints::removeLeftovers();
    EXPECT_EQ(hidden(), left) << "a running process's save stays";
    const fs::path gone =
        RestorePoints::root() / (prefix.substr(0, 22) + "999999999-" + left.front().substr(prefix.size()));
    fs::rename(RestorePoints::root() / left.front(), gone);
    RestorePoints::removeLeftovers();
    EXPECT_TRUE(hidden().empty());
}

// A point whose list is there but whose record can't be read is moved aside whole, never replaced.
TEST_F(RestorePointsTest, AnUnreadablePointIsSetAsideWithItsList) {
    const fs::path film = file("film.mp4");
    EXPECT_EQ(RestorePoints::setAsideUnreadable(film), std::nullopt);
    ASSERT_TRUE(RestorePoints::saveIfMissing(film, {name, account}, 10));
    const fs::path folder = RestorePoints::folder(film);
    EXPECT_EQ(RestorePoints::setAsideUnreadable(film), std::nullopt) << "a whole point stays";
    const std::string bin = test::readFile(folder / "ilst.bin");
    test::writeFile(folder / "manifest.json", "{\"path\":\"/a.mp4\",}");
    EXPECT_EQ(errorOf([&] { RestorePoints::originalAtoms(film, {name}); }), "there is no saved original for this file");
    const auto aside = RestorePoints::setAsideUnreadable(film);
    ASSERT_TRUE(aside);
    EXPECT_EQ(aside->parent_path(), folder.parent_path());
    EXPECT_EQ(aside->filename().string().rfind(folder.filename().string() + ".unreadable-", 0), 0u);
    EXPECT_EQ(test::readFile(*aside / "ilst.bin"), bin);
    EXPECT_EQ(test::readFile(*aside / "manifest.json"), "{\"path\":\"/a.mp4\",}");
    EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace corvel
