#include "tagging/restore_points.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "foundation/run_control.h"
#include "support/test_support.h"
#include "tagging/ilst_editor.h"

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

    // Written into in place, the file stays the same file.
    test::writeFile(film, "the first file, changed");
    EXPECT_FALSE(RestorePoints::saveIfMissing(film, {artist}, 14));
    EXPECT_EQ(RestorePoints::originalAtoms(film, {artist}), (Atoms{name}));

    // Another file put in its place (made beside it, so it can't get its inode number) has none.
    test::writeFile(file("download.part"), "the second file");
    fs::rename(file("download.part"), film);
    EXPECT_EQ(errorOf([&] { RestorePoints::originalAtoms(film, {artist}); }), "there is no saved original for this file");
    ASSERT_TRUE(RestorePoints::saveIfMissing(film, {artist}, 15));
    RestorePoints::verifySaved(film, {artist}, true);
    EXPECT_EQ(RestorePoints::originalAtoms(film, {}), (Atoms{artist}));

    // A point made before the numbers were recorded is trusted as it always was.
    auto older = nlohmann::json::parse(test::readFile(manifestFile));
    older.erase("dev");
    older["ino"] = 1;  // one key alone is no record
    test::writeFile(manifestFile, older.dump(2));
    test::writeFile(file("download.part"), "a third file");
    fs::rename(file("download.part"), film);
    EXPECT_EQ(RestorePoints::originalAtoms(film, {}), (Atoms{artist}));
    EXPECT_FALSE(RestorePoints::saveIfMissing(film, {name}, 12));
}

}  // namespace
}  // namespace corvel
