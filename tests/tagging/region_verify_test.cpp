/*
 * Checks that TagWriter::verifyRegionEdit accepts what IlstEditor writes and names what differs
 * when a candidate is altered. makeEdit plans an edit on a copy of a fixture and applies it to a
 * second copy; a test may then damage that candidate before handing both files, the plan and the
 * intended items to the verifier. The answer is a list of lines in a fixed order, and an empty
 * list means the edit holds. The last test covers the byte-range helpers sameRange and readRange
 * directly.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "foundation/file_ops.h"
#include "foundation/run_control.h"
#include "support/test_support.h"
#include "tagging/ilst_editor.h"
#include "tagging/tag_writer.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Changes one byte in place and leaves the file's size alone. A failed ASSERT returns from this
// helper only, so the calling test runs on with the failure recorded.
void pokeByte(const fs::path& file, uint64_t offset) {
    int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    uint8_t byte = 0;
    ASSERT_EQ(::pread(fd, &byte, 1, static_cast<off_t>(offset)), 1);
    // XOR with a nonzero value changes any byte (0x00 becomes 0x5A), so the poke can't miss; a
    // second poke at the same offset would undo the first.
    byte ^= 0x5A;
    ASSERT_EQ(::pwrite(fd, &byte, 1, static_cast<off_t>(offset)), 1);
    ::close(fd);
}

// An edit of a fixture made by the editor: the original, the candidate with the plan applied, and
// the items the candidate must hold.
struct Edit {
    fs::path original;
    fs::path candidate;
    // Made from the original; its layout gives the tests their offsets and its newTotal the size
    // the candidate must have.
    IlstEditor::Plan plan;
    std::vector<IlstEditor::Atom> target;
};

// Passing `written` puts other items into the candidate than the ones the verifier is told to
// expect. An empty `written` means "write the target", so this helper can't write an empty list
// against a target that has items. IlstEditor::NoRoom passes through to the caller.
Edit makeEdit(const test::TempDir& dir, const std::string& fixture, std::vector<IlstEditor::Atom> target,
              std::vector<IlstEditor::Atom> written = {}) {
    // Gives each call its own folder, as one test may edit the same fixture twice in the same
    // directory.
    static int count = 0;
    const fs::path folder = dir / ("edit" + std::to_string(++count));
    fs::create_directories(folder);
    Edit edit;
    edit.original = test::scopedCopy(fixture, folder);
    edit.candidate = folder / ("candidate-" + fixture);
    // The plan is read from the original but applied to this copy, so the original stays as the
    // reference to compare with.
    fs::copy_file(edit.original, edit.candidate);
    edit.target = std::move(target);
    edit.plan = IlstEditor::plan(edit.original, IlstEditor::ilstBox(written.empty() ? edit.target : written));
    IlstEditor::apply(edit.plan, edit.candidate);
    return edit;
}

// Removes every title item, not just the first, then puts the new one at the front; the other
// items keep their order.
std::vector<IlstEditor::Atom> withTitle(std::vector<IlstEditor::Atom> items, const std::string& title) {
    items.erase(std::remove_if(items.begin(), items.end(), [](const auto& a) { return a.name == "\xC2\xA9nam"; }),
                items.end());
    items.insert(items.begin(), IlstEditor::text("\xC2\xA9nam", title));
    return items;
}

TEST(RegionVerifyTest, EditorEditsOfFixturesVerifyClean) {
    test::TempDir dir;
    RunControl control;
    int verified = 0;
    for (const std::string fixture : {"film.mp4", "episode.m4v", "plain.mp4", "plain_faststart.mp4"}) {
        SCOPED_TRACE(fixture);
        auto current = IlstEditor::currentIlst(test::fixture(fixture));
        // A faststart file without room in front can only take a list no longer than its own.
        bool front = IlstEditor::layout(test::fixture(fixture)).kind == IlstEditor::Layout::Kind::front;
        // Dropping the first item makes the list shorter. The empty check keeps begin() from being
        // moved past end() when the fixture has no items.
        auto target = front ? std::vector<IlstEditor::Atom>(current.begin() + (current.empty() ? 0 : 1), current.end())
                            : withTitle(current, "A New Title");
        Edit edit;
        try {
            edit = makeEdit(dir, fixture, target);
        } catch (const IlstEditor::NoRoom&) {
            continue;  // nothing to verify: the editor refused
        }
        EXPECT_EQ(TagWriter::verifyRegionEdit(edit.original, edit.candidate, edit.plan, edit.target, control), Lines{});
        ++verified;
    }
    // At most one of the four fixtures may be skipped for lack of room; more refusals would leave
    // the test proving little.
    EXPECT_GE(verified, 3);
}

TEST(RegionVerifyTest, ChangedBytesOutsideTheRegionAreCaught) {
    test::TempDir dir;
    RunControl control;
    {
        // Index box last: anything before it is outside the region.
        auto edit = makeEdit(dir, "film.mp4", withTitle(IlstEditor::currentIlst(test::fixture("film.mp4")), "X"));
        // The poke below and the expected line hold only when the media data come before the index
        // box.
        ASSERT_EQ(edit.plan.layout.kind, IlstEditor::Layout::Kind::last);
        pokeByte(edit.candidate, edit.plan.layout.mdatPos + 100);
        EXPECT_EQ(TagWriter::verifyRegionEdit(edit.original, edit.candidate, edit.plan, edit.target, control),
                  Lines{"bytes before the index box differ"});
    }
    {
        auto current = IlstEditor::currentIlst(test::fixture("episode.m4v"));
        ASSERT_FALSE(current.empty());
        auto edit = makeEdit(dir, "episode.m4v", std::vector<IlstEditor::Atom>(current.begin() + 1, current.end()));
        ASSERT_EQ(edit.plan.layout.kind, IlstEditor::Layout::Kind::front);
        // With the index box in front, the file's last byte belongs to the media data. This poke
        // comes first, yet its line is expected second: the lines follow the verifier's order, not
        // that of the damage.
        pokeByte(edit.candidate, FileOps::size(edit.candidate) - 1);
        pokeByte(edit.candidate, 9);  // inside the file-type box's brand
        EXPECT_EQ(TagWriter::verifyRegionEdit(edit.original, edit.candidate, edit.plan, edit.target, control),
                  (Lines{"the file header differs", "media data differs"}));
    }
}

TEST(RegionVerifyTest, ChangesInsideTheIndexBoxAreNamed) {
    test::TempDir dir;
    RunControl control;
    auto current = IlstEditor::currentIlst(test::fixture("film.mp4"));
    auto edit = makeEdit(dir, "film.mp4", withTitle(current, "Intended"));
    // A byte of the first track box, well inside it.
    auto moov = IlstEditor::readMoov(edit.candidate, IlstEditor::layout(edit.candidate));
    // The search starts at 8 to step over the index box's own size and type fields.
    auto trak = find(ByteView(moov.data(), moov.size()), 8, static_cast<int64_t>(moov.size()), {"trak"});
    ASSERT_TRUE(trak);
    // trak->start counts from the start of the index box, so moovPos is added to get a file
    // offset: with moovPos 1000 and start 116, byte 1156 is changed.
    pokeByte(edit.candidate, edit.plan.layout.moovPos + static_cast<uint64_t>(trak->start) + 40);
    EXPECT_EQ(TagWriter::verifyRegionEdit(edit.original, edit.candidate, edit.plan, edit.target, control),
              Lines{"index box trak differs"});

    // The list written is not the one intended, and it carries an account item nobody asked for.
    auto written = withTitle(current, "Intended");
    written.push_back(IlstEditor::text("apID", "someone@example.com"));
    auto wrong = makeEdit(dir, "film.mp4", withTitle(current, "Intended"), written);
    EXPECT_EQ(TagWriter::verifyRegionEdit(wrong.original, wrong.candidate, wrong.plan, wrong.target, control),
              (Lines{"the tag block isn't exactly the intended one", "an account tag is present"}));
    // A restore whose intended list holds the account item expects it.
    wrong.target = written;
    // The files are the same as above; only the expectation changed, so the account line depends
    // on the intended list and not on the item's mere presence.
    EXPECT_EQ(TagWriter::verifyRegionEdit(wrong.original, wrong.candidate, wrong.plan, wrong.target, control), Lines{});
}

TEST(RegionVerifyTest, WrongSizeIsTheOnlyLine) {
    test::TempDir dir;
    RunControl control;
    auto edit = makeEdit(dir, "film.mp4", withTitle(IlstEditor::currentIlst(test::fixture("film.mp4")), "Y"));
    // This change alone would be reported as a difference before the index box. Its absence from
    // the result shows that a wrong size ends the check.
    pokeByte(edit.candidate, 10);
    fs::resize_file(edit.candidate, edit.plan.newTotal + 1);
    EXPECT_EQ(TagWriter::verifyRegionEdit(edit.original, edit.candidate, edit.plan, edit.target, control),
              Lines{"new size " + std::to_string(edit.plan.newTotal + 1) + " is not the expected " +
                    std::to_string(edit.plan.newTotal)});
}

TEST(RegionVerifyTest, SameRangeAndReadRangeAtTheEdges) {
    test::TempDir dir;
    RunControl control;
    test::writeFile(dir / "a", "0123456789");
    test::writeFile(dir / "b", "0123456789");
    test::writeFile(dir / "c", "0123X56789");
    EXPECT_TRUE(TagWriter::sameRange(dir / "a", dir / "c", 0, 0, control));
    // The numbers are an offset and a length: 2 + 8 ends exactly at byte 10, the end of both
    // files, while 2 + 9 runs one byte past it.
    EXPECT_TRUE(TagWriter::sameRange(dir / "a", dir / "b", 2, 8, control));
    EXPECT_FALSE(TagWriter::sameRange(dir / "a", dir / "b", 2, 9, control)) << "past both ends";
    EXPECT_FALSE(TagWriter::sameRange(dir / "a", dir / "c", 0, 10, control));
    // Bytes 5 to 9 leave out the X at offset 4, the one place where the files differ.
    EXPECT_TRUE(TagWriter::sameRange(dir / "a", dir / "c", 5, 5, control));
    EXPECT_THROW(TagWriter::sameRange(dir / "a", dir / "absent", 0, 1, control), std::system_error);
    // A read that runs past the end is cut short, here to the 3 bytes left of the 10 asked for,
    // where sameRange answers false.
    EXPECT_EQ(TagWriter::readRange(dir / "a", 7, 10), (Bytes{'7', '8', '9'}));
    EXPECT_TRUE(TagWriter::readRange(dir / "a", 20, 10).empty());
    // Cancelling comes last because the same control serves the calls above. The two files are
    // equal, so the throw can only come from the cancellation.
    control.cancel();
    EXPECT_THROW(TagWriter::sameRange(dir / "a", dir / "b", 0, 10, control), CancelError);
}

}  // namespace
}  // namespace corvel
