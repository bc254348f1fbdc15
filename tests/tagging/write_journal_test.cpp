#include "tagging/write_journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "foundation/file_identity.h"
#include "foundation/paths.h"
#include "foundation/sha256.h"
#include "foundation/uuid.h"
#include "foundation/work_area.h"
#include "support/test_support.h"
#include "tagging/tag_writer.h"
#include "tagging/write_test_helpers.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

TEST(WriteJournalTest, DecodesOnlyCompleteRecords) {
    struct Case {
        std::string text;
        bool decodes;
    };
    const std::vector<Case> cases = {
        {R"({"file":"/a.mp4","temp":"/w/a.mp4","size":12})", true},
        {R"({"size":12,"temp":"/w/a.mp4","file":"/a.mp4","other":true})", true},
        {R"({"file":"/a.mp4","temp":"/w/a.mp4","size":12,"kind":"original"})", true},
        {R"({"file":"/a.mp4","temp":"/w/a.mp4"})", false},
        {R"({"file":"/a.mp4","temp":"/w/a.mp4","size":"12"})", false},
        {R"({"file":"/a.mp4","temp":"/w/a.mp4","size":-1})", false},
        {R"({"file":1,"temp":"/w/a.mp4","size":12})", false},
        {"not json", false},
        {"[1,2]", false},
    };
    for (const auto& c : cases) EXPECT_EQ(WriteJournal::decode(c.text).has_value(), c.decodes) << c.text;
    WriteJournal journal{"/a.mp4", "/w/a.mp4", 12, std::nullopt};
    EXPECT_EQ(WriteJournal::decode(journal.encode()), journal);
    EXPECT_EQ(journal.encode().find('\n'), std::string::npos);
    journal.kind = "original";
    EXPECT_EQ(WriteJournal::decode(journal.encode()), journal);
    journal.sha256 = std::string(64, 'a');
    journal.dev = 2049;
    journal.ino = 131;
    EXPECT_EQ(WriteJournal::decode(journal.encode()), journal);
    journal.fileSize = 10;
    journal.birthTime = 1'700'000'000'123'456'789;
    journal.regionOffset = 4;
    journal.regionLength = 8;
    EXPECT_EQ(WriteJournal::decode(journal.encode()), journal);
    // Paths that are not UTF-8 (byte 0xE9 of a Latin-1 share) come back byte for byte.
    const WriteJournal latin{"/media/Caf\xE9/a.mp4", "/w/Caf\xE9.mp4", 12, std::nullopt};
    EXPECT_EQ(WriteJournal::decode(latin.encode()), latin);
    // A second copy of another type names none, unlike a record without one.
    EXPECT_EQ(WriteJournal::decode(R"({"size":12,"temp":"/w/a.mp4","file":"/a.mp4","other":true})")->other, "");
    // Added keys of another type are read as absent, never as a reason to drop the record.
    auto odd = WriteJournal::decode(R"({"file":"/a.mp4","temp":"/w/a.mp4","size":12,"sha256":5,"dev":"1","ino":-2})");
    ASSERT_TRUE(odd);
    EXPECT_EQ(*odd, (WriteJournal{"/a.mp4", "/w/a.mp4", 12, std::nullopt}));
}

class RecoveryTest : public testing::Test {
protected:
    void SetUp() override {
        WriteJournal::remove();
        work = Paths::workDir() / Uuid::make();
        fs::create_directories(work);
    }
    void TearDown() override {
        WriteJournal::remove();
        std::error_code ec;
        fs::remove_all(work, ec);
    }
    // The journal as the write flow saves it, naming the job's other copy when given.
    void journal(const fs::path& file, const fs::path& temp, uint64_t size,
                 std::optional<std::string> kind = std::nullopt, const std::optional<fs::path>& other = std::nullopt) {
        WriteJournal record{file.string(), temp.string(), size, std::move(kind)};
        if (other) record.other = other->string();
        record.save();
    }
    test::TempDir dir;
    fs::path work;
};

TEST_F(RecoveryTest, NothingToDoWithoutAReadableJournal) {
    EXPECT_FALSE(TagWriter::recoverInterruptedWrite());
    EXPECT_FALSE(fs::exists(Paths::journalFile()));
    fs::create_directories(Paths::journalFile().parent_path());
    test::writeFile(Paths::journalFile(), "{broken");
    EXPECT_FALSE(TagWriter::recoverInterruptedWrite());
    EXPECT_TRUE(fs::exists(Paths::journalFile()));
}

TEST_F(RecoveryTest, FinishesOrConfirmsTheWrite) {
    const fs::path file = dir / "film.mp4";
    const fs::path temp = work / "film.rebuilt.mp4";
    const fs::path former = work / "film.mp4";
    for (const std::string before : {"the verified bytes", "half written, and longer than the copy"}) {
        test::writeFile(file, before);
        fs::create_directories(work);
        test::writeFile(temp, "the verified bytes");
        test::writeFile(former, "half written, and longer than the copy");
        journal(file, temp, fs::file_size(temp), std::nullopt, former);
        EXPECT_EQ(TagWriter::recoverInterruptedWrite(),
                  "A previous write to film.mp4 was interrupted. It has been finished and checked byte for byte.");
        EXPECT_EQ(test::readFile(file), "the verified bytes");
        EXPECT_FALSE(fs::exists(work)) << "the copy's folder is removed";
        EXPECT_FALSE(fs::exists(Paths::journalFile()));
    }
}

// Bytes another program adds to the file while the recovery writes the copy over it are never cut:
// the finish stops, writes nothing more, and keeps the copy for good where it says.
TEST_F(RecoveryTest, BytesAddedWhileTheWriteIsFinishedAreNeverCut) {
    const fs::path file = dir / "film.mp4";
    const fs::path temp = work / "film.rebuilt.mp4";
    test::writeFile(temp, "the verified bytes");
    test::writeFile(file, "half written, and longer than the copy");
    test::writeFile(work / "film.mp4", "half written, and longer than the copy");
    journal(file, temp, fs::file_size(temp), std::nullopt, work / "film.mp4");
    const fs::path kept = work.parent_path() / ("kept-" + work.filename().string());
    EXPECT_EQ(TagWriter::recoverInterruptedWrite(
                  [&](double) { std::ofstream(file, std::ios::app | std::ios::binary) << "+added"; }),
              "A previous write to film.mp4 was interrupted, and finishing it stopped: another program added to this "
              "file while Corvel was writing to it. Corvel wrote nothing more into it. The copy it was writing is kept "
              "at " +
                  (kept / "film.rebuilt.mp4").string() + ", and the file as it was before at " +
                  (kept / "film.mp4").string() + ". Corvel won't look at it again.");
    EXPECT_EQ(test::readFile(file), "the verified byteslonger than the copy+added");
    EXPECT_FALSE(WriteJournal::pending());
    EXPECT_EQ(test::readFile(kept / "film.rebuilt.mp4"), "the verified bytes");
    fs::remove_all(kept);
}

TEST_F(RecoveryTest, APuttingBackOfTheOriginalIsReportedAsSuch) {
    const fs::path file = dir / "film.m4v";
    const fs::path temp = work / "film.m4v";
    test::writeFile(temp, "the original bytes");
    test::writeFile(file, "the rebuilt bytes, partly put back");
    test::writeFile(work / "film.rebuilt.mp4", "the rebuilt bytes, partly put back");
    journal(file, temp, fs::file_size(temp), "original", work / "film.rebuilt.mp4");
    EXPECT_EQ(TagWriter::recoverInterruptedWrite(),
              "A previous write to film.m4v was interrupted. Its original was put back and checked byte for byte.");
    EXPECT_EQ(test::readFile(file), "the original bytes");
    EXPECT_FALSE(fs::exists(work));
    EXPECT_FALSE(fs::exists(Paths::journalFile()));
}

// An older version's put-back journal names no verified copy: the start looks for it among the
// files of the copy's folder, at most 64 of them, as a job's folder holds a few, whatever the letter
// case of the film's extension (the job names a details write's verified copy with it in lower
// case). One verified copy among that many is found; in a folder of more, or beside a second one,
// none is, and the film is left alone with the sentence naming both copies where they are kept and
// never saying that none is there.
TEST_F(RecoveryTest, AnOlderPutBackFindsItsVerifiedCopyOnlyInAFolderOfAFew) {
    struct Case {
        std::string film;
        std::string verified;  // the verified copy's name in the folder
        size_t files;          // in the folder, the copy and the verified copy among them
        bool twoVerified;
        bool finished;
        std::string because;
    };
    const std::vector<Case> cases = {
        {"film.m4v", "film.rebuilt.mp4", 2, false, true, ""},
        {"film.m4v", "film.rebuilt.mp4", 63, false, true, ""},
        {"film.m4v", "film.rebuilt.mp4", 64, false, true, ""},
        {"film.m4v", "film.rebuilt.mp4", 65, false, false, "its folder holds more files than Corvel looks through"},
        {"film.m4v", "film.rebuilt.mp4", 300, false, false, "its folder holds more files than Corvel looks through"},
        {"film.m4v", "film.rebuilt.mp4", 3, true, false, "more than one beside its copy could be it"},
        {"film.MP4", "candidate-1.mp4", 2, false, true, ""},
        {"film.M4V", "candidate-1.m4v", 2, false, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.film + ", " + std::to_string(c.files) + " files" +
                     (c.twoVerified ? ", two verified copies" : ""));
        const fs::path file = dir / c.film;
        const fs::path temp = work / c.film;
        fs::create_directories(work);
        test::writeFile(temp, "the original bytes");
        test::writeFile(file, "the rebuilt bytes, partly put back");
        test::writeFile(work / c.verified, "the rebuilt bytes, partly put back");
        if (c.twoVerified) test::writeFile(work / "candidate-1.m4v", "the rebuilt bytes, partly put back");
        for (size_t i = c.twoVerified ? 3 : 2; i < c.files; ++i)
            test::writeFile(work / ("note-" + std::to_string(i)), "");
        journal(file, temp, fs::file_size(temp), "original");
        const auto sentence = TagWriter::recoverInterruptedWrite();
        ASSERT_TRUE(sentence);
        if (c.finished) {
            EXPECT_EQ(*sentence, "A previous write to " + c.film +
                                     " was interrupted. Its original was put back and checked byte for byte.");
            EXPECT_EQ(test::readFile(file), "the original bytes");
        } else {
            const fs::path kept = work.parent_path() / ("kept-" + work.filename().string());
            EXPECT_NE(sentence->find(c.because), std::string::npos) << *sentence;
            EXPECT_EQ(sentence->find("none is beside"), std::string::npos) << *sentence;
            EXPECT_NE(sentence->find("The file as it was before is kept at " + (kept / c.film).string()),
                      std::string::npos)
                << *sentence;
            if (!c.twoVerified) {
                EXPECT_NE(sentence->find("the verified copy at " + (kept / c.verified).string()), std::string::npos)
                    << *sentence;
            }
            EXPECT_EQ(test::readFile(file), "the rebuilt bytes, partly put back");
        }
        EXPECT_FALSE(WriteJournal::pending());
        for (const auto& folder : test::foldersSetAside()) fs::remove_all(folder);
        fs::remove_all(work);
    }
}

TEST_F(RecoveryTest, ACopyOfAnotherSizeOrAMissingFile) {
    const fs::path file = dir / "film.mp4";
    const fs::path temp = work / "film.mp4";
    test::writeFile(file, "old");
    test::writeFile(temp, "verified");
    journal(file, temp, 9);
    EXPECT_EQ(
        TagWriter::recoverInterruptedWrite(),
        "A previous write to film.mp4 was interrupted and its verified copy is gone. Check the file by playing it.");
    EXPECT_FALSE(fs::exists(Paths::journalFile()));
    EXPECT_TRUE(fs::exists(temp));
    EXPECT_EQ(test::readFile(file), "old");

    // A file moved or renamed since: left alone, said once, and the journal no longer holds up
    // every later write; the copy is kept for good, where no clean-up takes it.
    fs::remove(file);
    journal(file, temp, 8);
    test::writeFile(work / ".lock", "");
    const fs::path kept = work.parent_path() / ("kept-" + work.filename().string());
    EXPECT_EQ(TagWriter::recoverInterruptedWrite(),
              "A previous write to film.mp4 was interrupted, and the file is no longer at " + file.string() +
                  ", so Corvel left it alone. The copy it was writing is kept at " + (kept / "film.mp4").string() +
                  ". Corvel won't look at it again.");
    EXPECT_FALSE(fs::exists(Paths::journalFile()));
    EXPECT_EQ(TagWriter::recoverInterruptedWrite(), std::nullopt);
    EXPECT_FALSE(fs::exists(file));
    WorkArea::cleanUp(false, std::chrono::system_clock::now() + std::chrono::hours(24 * 365));
    EXPECT_EQ(test::readFile(kept / "film.mp4"), "verified");
    fs::remove_all(kept);
}

// A write killed part way whose verified copy is gone keeps the film's former bytes, when the job's
// folder holds them, for good.
TEST_F(RecoveryTest, TheFormerBytesOfAFilmWhoseCopyIsGoneAreKept) {
    const fs::path file = dir / "film.mp4";
    test::writeFile(file, "half written");
    test::writeFile(work / "film.mp4", "the former bytes");
    journal(file, work / "film.rebuilt.mp4", 20);
    const fs::path kept = work.parent_path() / ("kept-" + work.filename().string());
    EXPECT_EQ(TagWriter::recoverInterruptedWrite(),
              "A previous write to film.mp4 was interrupted and its verified copy is gone. Check the file by playing "
              "it. The file as it was before is kept at " +
                  (kept / "film.mp4").string() + ". Corvel won't look at it again.");
    EXPECT_FALSE(WriteJournal::pending());
    WorkArea::cleanUp(false, std::chrono::system_clock::now() + std::chrono::hours(24 * 365));
    EXPECT_EQ(test::readFile(kept / "film.mp4"), "the former bytes");
    fs::remove_all(kept);
}

// A film that can't be opened at the start (here a link to itself) is left as it is: the sentence
// names both copies and says that the next start tries again, and the journal stays for it.
TEST_F(RecoveryTest, AFilmThatCantBeOpenedKeepsBothCopiesForTheNextStart) {
    const fs::path file = dir / "film.mp4";
    const fs::path temp = work / "film.rebuilt.mp4";
    test::writeFile(temp, "the verified bytes");
    test::writeFile(work / "film.mp4", "the former bytes");
    fs::create_symlink(file.filename(), file);
    journal(file, temp, fs::file_size(temp), std::nullopt, work / "film.mp4");
    const auto sentence = TagWriter::recoverInterruptedWrite();
    ASSERT_TRUE(sentence);
    EXPECT_TRUE(
        sentence->starts_with("A previous write to film.mp4 was interrupted and finishing it failed (cannot "
                              "open the file"))
        << *sentence;
    EXPECT_TRUE(sentence->ends_with("). The verified copy is at " + temp.string() +
                                    ", and the file as it was before at " + (work / "film.mp4").string() +
                                    ". Corvel tries again the next time it opens."))
        << *sentence;
    EXPECT_TRUE(WriteJournal::pending());
    EXPECT_EQ(test::readFile(temp), "the verified bytes");
    EXPECT_EQ(test::readFile(work / "film.mp4"), "the former bytes");
}

// A write that can't be finished for now (its disk is full) is tried again at each launch, and
// finished once there is room.
TEST_F(RecoveryTest, AFinishThatFailsIsTriedAgain) {
    test::SmallDisk disk("1m");
    if (!disk.mounted()) GTEST_SKIP() << "this system refused to mount a small tmpfs";
    const fs::path file = disk / "film.mp4";
    const fs::path temp = work / "film.rebuilt.mp4";
    const std::string verified(512 * 1024, 'v');
    test::writeFile(file, "old");
    test::writeFile(temp, verified);
    test::writeFile(work / "film.mp4", "old");
    disk.fill();
    journal(file, temp, verified.size(), std::nullopt, work / "film.mp4");
    for (int launch = 0; launch < 2; ++launch) {
        EXPECT_EQ(TagWriter::recoverInterruptedWrite(),
                  "A previous write to film.mp4 was interrupted and finishing it failed (write failed: No space left "
                  "on device). The verified copy is at " +
                      temp.string() + ", and the file as it was before at " + (work / "film.mp4").string() +
                      ". Corvel tries again the next time it opens.");
        EXPECT_TRUE(fs::exists(Paths::journalFile()));
        EXPECT_TRUE(fs::exists(temp));
    }
    fs::remove(disk / ".filler");
    EXPECT_EQ(TagWriter::recoverInterruptedWrite(),
              "A previous write to film.mp4 was interrupted. It has been finished and checked byte for byte.");
    EXPECT_EQ(test::readFile(file), verified);
    EXPECT_FALSE(WriteJournal::pending());
}

// The journal holds what tells the file being written from another at its path: inode number,
// birth time, size, and the region a region write changes. A file that fails any is left alone.
TEST_F(RecoveryTest, AnotherFileAtThePathIsNeverWrittenOver) {
    const fs::path file = dir / "film.mp4";
    const fs::path temp = work / "film.rebuilt.mp4";
    // The region write replaces bytes 10 to 13, as in a file whose index box comes first, and whose
    // media data goes on past the page the region lies in.
    const std::string media(8192, 'm');
    const std::string staged = "0123456789abcdefgh" + media;
    const std::string result = "0123456789ABCDefgh" + media;
    auto record = [&] {
        test::writeFile(file, staged);
        test::writeFile(temp, result);
        test::writeFile(work / "film.mp4", staged);
        WriteJournal journal{file.string(), temp.string(), result.size(), std::nullopt};
        journal.other = (work / "film.mp4").string();
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        journal.dev = info.st_dev;
        journal.ino = info.st_ino;
        journal.fileSize = staged.size();
        journal.birthTime = FileIdentity::birthTime(file);
        journal.regionOffset = 10;
        journal.regionLength = 4;
        journal.save();
    };
    struct Case {
        std::string what;
        std::function<void()> change;
    };
    std::vector<Case> cases = {
        // A copy over the file keeps its inode and birth time.
        {"another file copied over it", [&] { test::writeFile(file, std::string(1000, 'c')); }},
        {"another size", [&] { test::writeFile(file, staged + "+"); }},
        {"other bytes before the region", [&] { test::writeFile(file, "X123456789abcdefgh" + media); }},
        {"other bytes after the region",
         [&] { test::writeFile(file, std::string(staged).replace(staged.size() - 1, 1, "X")); }},
    };
    if (FileIdentity::birthTime(dir.path())) {
        // A file made after the old one was deleted, given its inode number: only the birth time
        // tells them apart.
        cases.push_back({"another file born in its place", [&] {
                             auto journal = *WriteJournal::pending();
                             *journal.birthTime -= 1'000'000;
                             journal.save();
                         }});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(work);
        record();
        c.change();
        const std::string before = test::readFile(file);
        const fs::path kept = work.parent_path() / ("kept-" + work.filename().string());
        EXPECT_EQ(TagWriter::recoverInterruptedWrite(),
                  "The file at " + file.string() +
                      " changed since Corvel's last write was cut short, so Corvel left it alone. The copy it was "
                      "writing is kept at " +
                      (kept / "film.rebuilt.mp4").string() + ", and the file as it was before at " +
                      (kept / "film.mp4").string() + ". Corvel won't look at it again.");
        EXPECT_EQ(test::readFile(file), before);
        EXPECT_FALSE(WriteJournal::pending());
        EXPECT_EQ(test::readFile(kept / "film.rebuilt.mp4"), result);
        EXPECT_EQ(test::readFile(kept / "film.mp4"), staged);
        fs::remove_all(kept);
    }
    fs::create_directories(work);
    // The file itself, cut short part way through the region, is finished.
    record();
    test::writeFile(file, "0123456789ABcdefgh" + media);
    EXPECT_EQ(TagWriter::recoverInterruptedWrite(),
              "A previous write to film.mp4 was interrupted. It has been finished and checked byte for byte.");
    EXPECT_EQ(test::readFile(file), result);
}

// The journal's digest of the copy and its record of the file decide whether recovery may write.
TEST_F(RecoveryTest, AChangedCopyOrAReplacedFileIsLeftAlone) {
    const fs::path file = dir / "film.mp4";
    const fs::path temp = work / "film.rebuilt.mp4";
    const fs::path former = work / "film.mp4";
    const fs::path kept = work.parent_path() / ("kept-" + work.filename().string());
    struct Case {
        std::string what;
        std::function<void()> change;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {"the copy altered", [&] { test::writeFile(temp, "the verifieD bytes"); },
         "The copy Corvel was writing to " + file.string() +
             " changed since that write was cut short, so Corvel left the file alone. The copy it was writing is "
             "kept at " +
             (kept / "film.rebuilt.mp4").string() + ", and the file as it was before at " +
             (kept / "film.mp4").string() + ". Corvel won't look at it again."},
        {"the file replaced",
         [&] {
             test::writeFile(dir / "download.part", "a new download");
             fs::rename(dir / "download.part", file);
         },
         "The file at " + file.string() +
             " changed since Corvel's last write was cut short, so Corvel left it alone. The copy it was writing is "
             "kept at " +
             (kept / "film.rebuilt.mp4").string() + ", and the file as it was before at " +
             (kept / "film.mp4").string() + ". Corvel won't look at it again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(work);
        test::writeFile(file, "half written");
        test::writeFile(temp, "the verified bytes");
        test::writeFile(former, "half written");
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        // As the write flow records it, in the stored form.
        const nlohmann::json record = {{"file", file.string()},
                                       {"temp", temp.string()},
                                       {"size", fs::file_size(temp)},
                                       {"other", former.string()},
                                       {"sha256", sha256Hex(std::string("the verified bytes"))},
                                       {"dev", static_cast<uint64_t>(info.st_dev)},
                                       {"ino", static_cast<uint64_t>(info.st_ino)}};
        fs::create_directories(Paths::journalFile().parent_path());
        test::writeFile(Paths::journalFile(), record.dump());
        c.change();
        const std::string before = test::readFile(file);
        // Said once: the journal then holds up no later write, and the copy is kept for good.
        EXPECT_EQ(TagWriter::recoverInterruptedWrite(), c.sentence);
        EXPECT_FALSE(WriteJournal::pending());
        EXPECT_EQ(TagWriter::recoverInterruptedWrite(), std::nullopt);
        EXPECT_EQ(test::readFile(file), before);
        EXPECT_TRUE(fs::exists(kept / "film.rebuilt.mp4"));
        EXPECT_EQ(test::readFile(kept / "film.mp4"), "half written");
        fs::remove_all(kept);
    }
    // The journal of an older version, without the added keys, leaves the film alone when nothing
    // beside its copy tells what else the film can hold, and keeps the copy for good.
    fs::create_directories(work);
    test::writeFile(file, "half written");
    test::writeFile(temp, "the verified bytes");
    journal(file, temp, fs::file_size(temp));
    EXPECT_EQ(TagWriter::recoverInterruptedWrite(),
              "A previous write to film.mp4 was interrupted, and Corvel can't check the file against its copies (its "
              "record names no second copy, and none is beside its copy), so Corvel left it alone. The copy it was "
              "writing is kept at " +
                  (kept / "film.rebuilt.mp4").string() + ". Corvel won't look at it again.");
    EXPECT_EQ(test::readFile(file), "half written");
    EXPECT_FALSE(WriteJournal::pending());
    EXPECT_EQ(test::readFile(kept / "film.rebuilt.mp4"), "the verified bytes");
    fs::remove_all(kept);
    // With the film's former bytes its job left beside the copy, the film is judged by both and finished.
    fs::create_directories(work);
    test::writeFile(temp, "the verified bytes");
    test::writeFile(former, "half written");
    journal(file, temp, fs::file_size(temp));
    EXPECT_EQ(TagWriter::recoverInterruptedWrite(),
              "A previous write to film.mp4 was interrupted. It has been finished and checked byte for byte.");
    EXPECT_EQ(test::readFile(file), "the verified bytes");
    EXPECT_FALSE(WriteJournal::pending());
}

TEST_F(RecoveryTest, AJournalPointingOutsideTheWorkRootChangesNothing) {
    const fs::path file = dir / "film.mp4";
    test::writeFile(file, "mine");
    test::writeFile(dir / "elsewhere.mp4", "other!");
    journal(file, dir / "elsewhere.mp4", 6);
    EXPECT_EQ(TagWriter::recoverInterruptedWrite(),
              "A previous write to film.mp4 was interrupted, but its record does not point into Corvel's work folder; "
              "nothing was changed. The record is " +
                  Paths::journalFile().string() + ".");
    EXPECT_EQ(test::readFile(file), "mine");
    EXPECT_TRUE(fs::exists(Paths::journalFile()));
}

}  // namespace
}  // namespace corvel
