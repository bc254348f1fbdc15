// Another program acts on the film at every named step of every write into it: the details write,
// the whole-file write with the rebuilt file shorter than, as long as and longer than the film, its
// retry, both put-backs, the launch's finishing of a write killed at each step, right after a
// block of Corvel's own stopped half written with the film then unreadable once or while the job
// runs, and while a put-back so stopped goes in once more. Every cell checks that nothing that
// program wrote outside what Corvel was writing at that moment is lost, that the film is the
// verified result, its original (with added bytes kept), or that both copies are kept for good
// where the ending says, that no change of another program ends "done", and that the ending's
// sentence is true.
#include "tagging/film_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "foundation/fd.h"
#include "foundation/file_identity.h"
#include "foundation/file_ops.h"
#include "foundation/paths.h"
#include "foundation/run_control.h"
#include "foundation/work_area.h"
#include "support/test_support.h"
#include "tagging/ilst_editor.h"
#include "tagging/restore_points.h"
#include "tagging/tag_writer.h"
#include "tagging/write_journal.h"
#include "tagging/write_test_helpers.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using Status = WriteOutcome::Status;
using test::titleOf;

const fs::path remuxTool = CORVEL_BINARY_DIR "/bin/corvel-remux";

std::string pattern(size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) % 251);
    return bytes;
}

// What another program does to the film, and what the checks need to know of it.
enum class Act { append, shorten, edit, swap, move };

std::string nameOf(Act act) {
    switch (act) {
        case Act::append:
            return "append";
        case Act::shorten:
            return "shorten";
        case Act::edit:
            return "edit";
        case Act::swap:
            return "swap";
        case Act::move:
            return "move";
    }
    return "";
}

const std::vector<Act> everyAct = {Act::append, Act::shorten, Act::edit, Act::swap, Act::move};

class FilmWriterTest : public testing::Test {
protected:
    void SetUp() override {
        hooks.openForWriting = [](const fs::path&) { return std::vector<std::string>{}; };
        hooks.remuxTool = [] { return std::optional<fs::path>(remuxTool); };
        WriteJournal::remove();
    }
    void TearDown() override { WriteJournal::remove(); }

    // A new film at `file` from `bytes`, with a second link to it, through which the film is seen
    // wherever it goes.
    void place(const std::string& bytes) {
        for (const auto& gone : {file, twin, moved}) fs::remove(gone);
        fs::remove_all(RestorePoints::folder(file));
        test::writeFile(file, bytes);
        fs::create_hard_link(file, twin);
        original = bytes;
    }

    // Does `act` to the film once, as another program would.
    void perform(Act act) {
        if (acted) return;
        acted = true;
        const uint64_t length = fs::file_size(file);
        switch (act) {
            case Act::append:
                at = length;
                std::ofstream(file, std::ios::app | std::ios::binary) << added;
                break;
            case Act::shorten:
                at = length / 2;
                fs::resize_file(file, at);
                break;
            case Act::edit: {
                // At 1, the film's last bytes.
                at = std::min(static_cast<uint64_t>(static_cast<double>(length) * editAt) & ~uint64_t{4095},
                              length - patch.size());
                const int fd = ::open(file.c_str(), O_WRONLY);
                ASSERT_EQ(::pwrite(fd, patch.data(), patch.size(), static_cast<off_t>(at)),
                          static_cast<ssize_t>(patch.size()));
                ::close(fd);
                break;
            }
            case Act::swap:
                test::writeFile(dir / "other.part", other);
                fs::rename(dir / "other.part", file);
                break;
            case Act::move:
                fs::rename(file, moved);
                break;
        }
        afterAct = test::readFile(twin);
    }

    // The checks every cell shares. `mayGo`: the act fell on bytes Corvel was writing at that very
    // moment, which no check before or after a write can see.
    void check(Act act, const std::string& sentence, bool mayGo) {
        ASSERT_TRUE(acted) << "the act never happened: " << sentence;
        const std::string film = test::readFile(twin);
        // Nothing the other program wrote is lost.
        switch (act) {
            case Act::append:
                EXPECT_TRUE(film.ends_with(added)) << "the added bytes are gone";
                break;
            case Act::shorten:
                if (!mayGo) {
                    EXPECT_EQ(film.size(), at) << "the film was stretched back";
                }
                break;
            case Act::edit:
                if (!mayGo) {
                    EXPECT_EQ(film.substr(at, patch.size()), patch) << "the edit was written over";
                }
                break;
            case Act::swap:
                EXPECT_EQ(test::readFile(file), other) << "the file put at the path was written";
                break;
            case Act::move:
                EXPECT_FALSE(fs::exists(file)) << "a file was made at the film's former path";
                break;
        }
        // The sentence is true. It names each copy kept by what it is, in either order.
        static const std::regex verifiedWords(
            R"((?:copy it was writing|verified copy) (?:is kept )?at (/[^,]+?)(?:, and|\.(?: |$)))");
        static const std::regex beforeWords(R"(file as it was before (?:is kept )?at (/[^,]+?)(?:, and|\.(?: |$)))");
        std::smatch verifiedAt;
        std::smatch beforeAt;
        if (sentence.ends_with("; left untouched")) {
            EXPECT_EQ(film, afterAct) << "written although left untouched";
        } else if (std::regex_search(sentence, verifiedAt, verifiedWords) &&
                   std::regex_search(sentence, beforeAt, beforeWords)) {
            const fs::path verified = verifiedAt[1].str();
            const fs::path before = beforeAt[1].str();
            EXPECT_TRUE(verified.parent_path().filename().string().starts_with("kept-")) << sentence;
            EXPECT_EQ(titleOf(verified), newTitle) << "the verified copy named is not the result";
            EXPECT_EQ(test::readFile(before), original) << "the copy named is not the film as it was";
            EXPECT_FALSE(WriteJournal::pending());
            // Kept for good: no clean-up ever takes it.
            WorkArea::cleanUp(false, std::chrono::system_clock::now() + std::chrono::hours(24 * 365));
            EXPECT_TRUE(fs::exists(verified) && fs::exists(before));
        } else if (sentence.find("the original was put back") != std::string::npos) {
            EXPECT_TRUE(film.starts_with(original)) << "the original is not back";
            EXPECT_EQ(sentence.find("added bytes kept") != std::string::npos, act == Act::append) << sentence;
            if (act != Act::append) {
                EXPECT_EQ(film, original);
            }
            EXPECT_FALSE(WriteJournal::pending());
        } else if (mayGo && sentence.starts_with("Details written")) {
            EXPECT_EQ(titleOf(twin), newTitle);
        } else if (sentence.ends_with("that program's change kept")) {
            EXPECT_EQ(film.substr(0, at), original.substr(0, at));
            EXPECT_EQ(film.substr(at + patch.size()), original.substr(at + patch.size()));
        } else {
            ADD_FAILURE() << "an ending the checks don't know: " << sentence;
        }
        EXPECT_EQ(sentence.find("finishes it the next time"), std::string::npos) << sentence;
    }

    // Runs `request` and leaves what a kill at `kill` leaves (a named step, or "copy": after the first
    // block of the rebuilt bytes): the film as it was then, the journal and the job's folder.
    void killAt(const WriteRequest& request, const std::string& kill) {
        std::string film;
        std::string journal;
        fs::path folder;
        const fs::path snapshot = dir / "snapshot";
        const auto die = [&] {
            if (!journal.empty()) return;
            film = test::readFile(twin);
            journal = test::readFile(Paths::journalFile());
            folder = fs::path(WriteJournal::pending()->temp).parent_path();
            fs::remove_all(snapshot);
            fs::copy(folder, snapshot, fs::copy_options::recursive);
        };
        hooks.step = [&](std::string_view step) {
            if (step == kill) die();
        };
        RunControl control;
        TagWriter(hooks).write(request, control, [&](double f, const std::string& text) {
            if (kill == "copy" && text == "Writing the rebuilt file" && f > 0.7) die();
        });
        hooks.step = {};
        ASSERT_FALSE(journal.empty());
        test::writeFile(twin, film);
        test::writeFile(Paths::journalFile(), journal);
        fs::remove_all(folder);
        fs::copy(snapshot, folder, fs::copy_options::recursive);
    }

    // Runs `request` with every try of the rebuilt file failing once its blocks are in, and its
    // put-back stopped by an I/O error after its first block. Answers the job's outcome; with
    // `killed`, the film, the journal and the job's folder are then as that stop left them, as a
    // kill there would.
    WriteOutcome stopPutBack(const WriteRequest& request, bool killed) {
        int tries = 0;
        int failed = 0;
        std::string left;
        std::string journal;
        fs::path folder;
        const fs::path snapshot = dir / "snapshot";
        hooks.step = [&](std::string_view step) {
            if (step == "overwrite") ++tries;
        };
        RunControl control;
        const auto outcome = TagWriter(hooks).write(request, control, [&](double f, const std::string& text) {
            if (text == "Writing the rebuilt file" && f > 0.87 && failed < tries) {
                ++failed;
                throw MFError("write failed: Input/output error");
            }
            if (text != "Putting the original back" || !left.empty()) return;
            left = test::readFile(twin);
            journal = test::readFile(Paths::journalFile());
            folder = fs::path(WriteJournal::pending()->temp).parent_path();
            fs::remove_all(snapshot);
            fs::copy(folder, snapshot, fs::copy_options::recursive);
            throw MFError("write failed: Input/output error");
        });
        hooks.step = {};
        EXPECT_FALSE(left.empty()) << outcome.message;
        if (killed && !left.empty()) {
            test::writeFile(twin, left);
            test::writeFile(Paths::journalFile(), journal);
            fs::remove_all(folder);
            fs::copy(snapshot, folder, fs::copy_options::recursive);
        }
        return outcome;
    }

    // Whether `fd` is open on the film.
    bool isFilm(int fd) const {
        const auto open = FileIdentity::of(fd);
        return open && open == FileIdentity::of(twin);
    }

    // Clears what a cell left: folders set aside, the journal.
    void clear() {
        for (const auto& folder : test::foldersSetAside()) fs::remove_all(folder);
        WriteJournal::remove();
        acted = false;
    }

    // The length of the flat film rebuilt with `newTitle`, from the same write with nothing else going on.
    uint64_t rebuiltLength() {
        place(test::readFile(test::fixture("flat.mp4")));
        auto rebuild = test::details(file, newTitle);
        rebuild.fixLayout = true;
        RunControl quiet;
        EXPECT_EQ(TagWriter(hooks).write(rebuild, quiet, {}).status, Status::done);
        clear();
        return fs::file_size(file);
    }

    // A film whose details are longer than the new ones, so that their region shrinks.
    std::string longDetails() {
        place(test::readFile(test::fixture("film.mp4")));
        RunControl quiet;
        EXPECT_EQ(TagWriter(hooks).write(test::details(file, std::string(30000, 'L')), quiet, {}).status, Status::done);
        clear();
        return test::readFile(file);
    }

    TagWriter::TestHooks hooks;
    test::TempDir dir;
    const fs::path file = dir / "film.mp4";
    const fs::path twin = dir / "twin.mp4";
    const fs::path moved = dir / "moved.mp4";
    std::string newTitle = std::string(20000, 'T');
    std::string added = pattern(1 << 20, 1);
    const std::string patch = pattern(4096, 2);
    const std::string other = "another program's film";
    std::string original;
    std::string afterAct;
    uint64_t at = 0;
    bool acted = false;
    // Where in the film an edit falls, as a share of its length.
    double editAt = 1.0 / 3;
};

// A top-level free box of `size` bytes (at least 8), which padding the film moves its length.
std::string freeBox(uint64_t size) {
    std::string box(size, '\0');
    for (int i = 0; i < 4; ++i) box[static_cast<size_t>(i)] = static_cast<char>((size >> (24 - 8 * i)) & 0xff);
    box.replace(4, 4, "free");
    return box;
}

// What a block that stops part way leaves: the film as it was before the block (`before`) with the
// block's bytes (`now`) up to half way through what it changed. A film grown before the block keeps
// its length, zeros past its former end.
std::string stoppedHalfWay(const std::string& before, const std::string& now, bool grownFirst) {
    size_t from = 0;
    while (from < std::min(before.size(), now.size()) && before[from] == now[from]) ++from;
    const size_t middle = from + (now.size() - from) / 2;
    std::string film = now.substr(0, middle) + (before.size() > middle ? before.substr(middle) : "");
    if (grownFirst && film.size() < now.size()) film.resize(now.size(), '\0');
    return film;
}

TEST_F(FilmWriterTest, EveryWriteIntoTheFilmYieldsToAnotherProgram) {
    const std::string flat = test::readFile(test::fixture("flat.mp4"));
    const uint64_t rebuilt = rebuiltLength();
    ASSERT_GT(rebuilt, flat.size() + 8);
    const std::string longDetails = this->longDetails();
    auto rebuild = test::details(file, newTitle);
    rebuild.fixLayout = true;

    struct Path {
        std::string name;
        std::string film;
        bool whole;
    };
    const std::vector<Path> paths = {
        {"details, region grows", test::readFile(test::fixture("film.mp4")), false},
        {"details, region shrinks", longDetails, false},
        {"whole, rebuilt longer", flat, true},
        {"whole, rebuilt as long", flat + freeBox(rebuilt - flat.size()), true},
        {"whole, rebuilt shorter", flat + freeBox(rebuilt - flat.size() + (1 << 20)), true},
    };
    // The moments another program acts: a named step; "copy" while the rebuilt bytes go in;
    // "retry" before the second try, after a first that failed part way; "put-back" while the
    // former bytes go back after the write failed part way (every try, for the whole-file write);
    // "unread" right after the write's first block stopped half written, the film then failing its
    // next read, and "unread for good" so with every read failing while the job runs, the next
    // start judging the film; "put-back unread" while the former bytes go back once more, after the
    // write failed part way and the put-back's first block stopped half written, the film then
    // failing its next read.
    const std::vector<std::string> moments = {"journal",         "region-written", "applied",  "copy",
                                              "overwritten",     "retry",          "put-back", "unread",
                                              "unread for good", "put-back unread"};
    for (const auto& path : paths) {
        for (const auto& moment : moments) {
            const bool wholeOnly = moment == "copy" || moment == "overwritten" || moment == "retry";
            const bool regionOnly = moment == "region-written" || moment == "applied";
            if ((wholeOnly && !path.whole) || (regionOnly && path.whole)) continue;
            // A growing region fails part way only with every byte in place: there is nothing to put back.
            if (moment.starts_with("put-back") && path.name == "details, region grows") continue;
            for (const Act act : everyAct) {
                SCOPED_TRACE(path.name + ", " + moment + ", " + nameOf(act));
                place(path.film);
                int tries = 0;
                int failedTries = 0;
                const int failing = moment == "retry" ? 1 : moment.starts_with("put-back") ? 3 : 0;
                const bool unread = moment.starts_with("unread");
                const bool putBackUnread = moment == "put-back unread";
                bool puttingBack = false;
                bool putBackStopped = false;
                std::string before;
                int failingReads = 0;
                hooks.beforeFilmRead = [&] {
                    if (failingReads == 0) return;
                    if (moment != "unread for good") --failingReads;
                    throw std::system_error(EIO, std::generic_category(), "read failed");
                };
                hooks.step = [&](std::string_view step) {
                    if (unread && (step == "journal" || step == "overwrite")) before = test::readFile(twin);
                    if (unread && step == "block-in" && !acted) {
                        test::writeFile(twin, stoppedHalfWay(before, test::readFile(twin), path.whole));
                        perform(act);
                        failingReads = 1;
                        throw MFError("write failed: Input/output error");
                    }
                    if (putBackUnread && step == "put-back") {
                        puttingBack = true;
                        before = test::readFile(twin);
                    }
                    if (putBackUnread && step == "block-in" && puttingBack) {
                        if (putBackStopped) return perform(act);
                        putBackStopped = true;
                        test::writeFile(twin, stoppedHalfWay(before, test::readFile(twin), false));
                        failingReads = 1;
                        throw MFError("write failed: Input/output error");
                    }
                    if (step == "overwrite") ++tries;
                    if (step == moment || (moment == "retry" && step == "overwrite" && tries == 2)) perform(act);
                    // The details write fails once its region is in, before its length is set.
                    if (step == "region-written" && moment.starts_with("put-back"))
                        throw MFError("write failed: Input/output error");
                };
                RunControl control;
                const auto outcome = TagWriter(hooks).write(path.whole ? rebuild : test::details(file, newTitle),
                                                            control, [&](double f, const std::string& text) {
                                                                if (text != "Writing the rebuilt file" || f <= 0.7)
                                                                    return;
                                                                if (moment == "copy") perform(act);
                                                                // A try that fails part way, after its first block.
                                                                if (failedTries < failing && failedTries < tries) {
                                                                    ++failedTries;
                                                                    throw MFError("write failed: Input/output error");
                                                                }
                                                            });
                hooks.step = {};
                hooks.beforeFilmRead = {};
                // Bytes Corvel is writing at that very moment may be written over, unseen; the film is
                // then the verified result.
                const bool mayGo = moment == "copy" && (act == Act::edit || act == Act::shorten);
                if (!mayGo) {
                    EXPECT_NE(outcome.status, Status::done) << outcome.message;
                }
                // A film the job could not read back is judged by the next start.
                std::string sentence = outcome.message;
                if (unread && outcome.message.find("Corvel couldn't read the file back") != std::string::npos) {
                    EXPECT_EQ(moment, "unread for good") << outcome.message;
                    EXPECT_EQ(outcome.message.find("another program"), std::string::npos) << outcome.message;
                    const auto next = TagWriter::recoverInterruptedWrite();
                    ASSERT_TRUE(next);
                    sentence = *next;
                }
                check(act, sentence, mayGo);
                clear();
            }
        }
    }
}

// The launch finishes a write killed at each of its steps only in a film nobody else touched since:
// acted on before the launch or while the launch writes, the film is left as it is and both copies
// are kept for good where the sentence says.
TEST_F(FilmWriterTest, TheLaunchFinishesAKilledWriteOnlyInAFilmNobodyElseTouched) {
    struct Path {
        std::string name;
        std::string fixture;
        bool whole;
        std::vector<std::string> kills;  // "copy": after the first block of the rebuilt bytes
    };
    const std::vector<Path> paths = {
        {"details", "film.mp4", false, {"journal", "region-written", "applied"}},
        {"whole", "flat.mp4", true, {"journal", "copy", "overwritten"}},
    };
    for (const auto& path : paths) {
        for (const auto& kill : path.kills) {
            for (const std::string moment : {"before the launch", "while the launch writes"}) {
                for (const Act act : everyAct) {
                    SCOPED_TRACE(path.name + ", killed at " + kill + ", " + moment + ", " + nameOf(act));
                    place(test::readFile(test::fixture(path.fixture)));
                    auto request = test::details(file, newTitle);
                    request.fixLayout = path.whole;
                    killAt(request, kill);

                    const bool during = moment == "while the launch writes";
                    // A film the kill left as the copy already is not written at the launch.
                    const fs::path temp = WriteJournal::pending()->temp;
                    if (during && test::readFile(twin) == test::readFile(temp)) {
                        fs::remove_all(temp.parent_path());
                        clear();
                        continue;
                    }
                    if (!during) perform(act);
                    const auto sentence = TagWriter::recoverInterruptedWrite([&](double) {
                        if (during) perform(act);
                    });
                    ASSERT_TRUE(sentence);
                    if (!acted) ADD_FAILURE() << *sentence;
                    check(act, *sentence, during && (act == Act::edit || act == Act::shorten));
                    clear();
                }
            }
        }
    }
}

// A copy that goes in over several blocks looks at the film before each of them: another program
// writing ahead of it (at 80 % of the film while the copy is at about 45 %) or shortening the film
// while it goes in stops it at the next block, in the whole-file write, its retry, the put-back and
// the launch's finishing of a write. So does an edit made right after one of Corvel's blocks went in,
// before the writer looks at the film again: it is seen by its bytes, whatever the film's time says.
// Nothing of that program's is written over or grown back, and both copies are kept where the
// sentence says.
TEST_F(FilmWriterTest, AnActAheadOfALongCopyStopsItAtTheNextBlock) {
    const std::string flat = test::readFile(test::fixture("flat.mp4"));
    // Details that make the rebuilt file over two blocks long, over a film longer still.
    newTitle = std::string(FileOps::blockSize * 2 + FileOps::blockSize / 8, 'T');
    const std::string film = flat + freeBox(FileOps::blockSize * 2 + FileOps::blockSize / 2);
    editAt = 0.8;
    auto request = test::details(file, newTitle);
    request.fixLayout = true;
    struct Moment {
        std::string name;
        std::vector<Act> acts;
        bool blockGoingIn;
    };
    const std::vector<Moment> moments = {{"after a block", {Act::edit, Act::shorten}, false},
                                         {"while a block goes in", {Act::edit}, true}};
    for (const std::string path : {"whole-file write", "retry", "put-back", "launch"}) {
        for (const auto& moment : moments) {
            for (const Act act : moment.acts) {
                SCOPED_TRACE(path + ", " + moment.name + ", " + nameOf(act));
                place(film);
                if (path == "launch") {
                    killAt(request, "copy");
                    const auto acting = [&] { perform(act); };
                    const auto sentence = moment.blockGoingIn
                                              ? TagWriter::recoverInterruptedWrite({}, {}, acting)
                                              : TagWriter::recoverInterruptedWrite([&](double) { acting(); });
                    ASSERT_TRUE(sentence);
                    check(act, *sentence, false);
                    clear();
                    continue;
                }
                // Tries that fail after their first block before the one the act falls in.
                const int failing = path == "retry" ? 1 : path == "put-back" ? 3 : 0;
                int tries = 0;
                int failed = 0;
                bool puttingBack = false;
                hooks.step = [&](std::string_view step) {
                    if (step == "overwrite") ++tries;
                    if (step == "put-back") puttingBack = true;
                    // The first block of the step the act falls in, before the writer's next look.
                    const bool theStep = path == "put-back" ? puttingBack : tries == failing + 1;
                    if (step == "block-in" && moment.blockGoingIn && theStep) perform(act);
                };
                RunControl control;
                const auto outcome = TagWriter(hooks).write(request, control, [&](double f, const std::string& text) {
                    if (text == "Writing the rebuilt file" && f > 0.7) {
                        if (failed < failing && failed < tries) {
                            ++failed;
                            throw MFError("write failed: Input/output error");
                        }
                        if (path != "put-back" && !moment.blockGoingIn) perform(act);
                    }
                    if (text == "Putting the original back" && path == "put-back" && !moment.blockGoingIn) perform(act);
                });
                hooks.step = {};
                EXPECT_NE(outcome.status, Status::done) << outcome.message;
                check(act, outcome.message, false);
                clear();
            }
        }
    }
}

// Another program appends to, shortens or edits the film during a step that then fails part way (at
// its write or at its flush): what the step can't have left is never taken for Corvel's own, so the
// retry and the put-back never cut the added bytes, stretch the film back or write over the edit,
// in the details write, the whole-file write, its retry, the put-back and the launch's finishing.
// A launch whose flush fails with nothing else going on keeps the verified copy for the next start.
TEST_F(FilmWriterTest, AnActDuringAStepThatFailsIsNeverTakenForCorvels) {
    const std::string details = test::readFile(test::fixture("film.mp4"));
    const std::string flat = test::readFile(test::fixture("flat.mp4"));
    for (const std::string path : {"details", "whole-file write", "retry", "put-back", "launch"}) {
        for (const std::string failure : {"write", "flush"}) {
            std::vector<std::optional<Act>> acts = {Act::append, Act::shorten, Act::edit};
            if (path == "launch" && failure == "flush") acts.push_back(std::nullopt);
            for (const auto act : acts) {
                SCOPED_TRACE(path + ", failing at the " + failure + ", " + (act ? nameOf(*act) : "nothing else"));
                place(path == "details" ? details : flat);
                auto request = test::details(file, newTitle);
                request.fixLayout = path != "details";
                bool flushFailed = false;
                const auto actAndFail = [&] {
                    if (act) perform(*act);
                    throw MFError("write failed: Input/output error");
                };
                // Tries that fail after their first block with nothing else going on, before the step
                // the act falls in.
                const int plain = path == "retry" ? 1 : path == "put-back" ? 3 : 0;
                int tries = 0;
                int failed = 0;
                bool puttingBack = false;
                const auto theStep = [&] {
                    if (path == "details" || path == "launch") return true;
                    return path == "put-back" ? puttingBack : tries == plain + 1;
                };
                const FileOps::Flush flush = [&](int fd) {
                    if (failure == "flush" && !flushFailed && isFilm(fd) && theStep()) {
                        flushFailed = true;
                        if (act) perform(*act);
                        errno = EIO;
                        return -1;
                    }
                    return ::fsync(fd);
                };
                if (path == "launch") {
                    killAt(request, "journal");
                    const fs::path temp = WriteJournal::pending()->temp;
                    const auto sentence = TagWriter::recoverInterruptedWrite(
                        [&](double) {
                            if (failure == "write") actAndFail();
                        },
                        flush);
                    ASSERT_TRUE(sentence);
                    EXPECT_TRUE(flushFailed || failure == "write") << "the launch's flush was never asked";
                    if (act) {
                        check(*act, *sentence, false);
                    } else {
                        // The film holds the verified copy, unflushed: the copy stays for the next start.
                        const std::string copies =
                            "The verified copy is at " + temp.string() + ", and the file as it was before at " +
                            (temp.parent_path() / "film.mp4").string() + ". Corvel tries again the next time it opens.";
                        EXPECT_EQ(*sentence,
                                  "A previous write to film.mp4 was interrupted and finishing it failed "
                                  "(write failed: Input/output error). " +
                                      copies);
                        EXPECT_EQ(test::readFile(temp), test::readFile(twin));
                        EXPECT_EQ(titleOf(temp), newTitle);
                        // Found already as written, the film is flushed before it is called finished.
                        const FileOps::Flush failingAgain = [&](int fd) {
                            if (!isFilm(fd)) return ::fsync(fd);
                            errno = EIO;
                            return -1;
                        };
                        EXPECT_EQ(TagWriter::recoverInterruptedWrite({}, failingAgain),
                                  "A previous write to film.mp4 was interrupted and finishing it failed "
                                  "(cannot flush film.mp4 to the disk: Input/output error). " +
                                      copies);
                        ASSERT_TRUE(WriteJournal::pending());
                        EXPECT_EQ(TagWriter::recoverInterruptedWrite(),
                                  "A previous write to film.mp4 was interrupted. It has been finished and checked "
                                  "byte for byte.");
                        EXPECT_EQ(titleOf(twin), newTitle);
                        EXPECT_FALSE(WriteJournal::pending());
                    }
                    clear();
                    continue;
                }
                hooks.step = [&](std::string_view step) {
                    if (step == "overwrite") ++tries;
                    if (step == "put-back") puttingBack = true;
                    if (step == "region-written" && failure == "write") actAndFail();
                };
                hooks.flush = flush;
                RunControl control;
                const auto outcome = TagWriter(hooks).write(request, control, [&](double f, const std::string& text) {
                    const bool writing = text == "Writing the rebuilt file" && f > 0.7;
                    if (writing && failed < plain && failed < tries) {
                        ++failed;
                        throw MFError("write failed: Input/output error");
                    }
                    if ((writing || text == "Putting the original back") && failure == "write" && theStep())
                        actAndFail();
                });
                hooks.step = {};
                hooks.flush = {};
                EXPECT_NE(outcome.status, Status::done) << outcome.message;
                check(*act, outcome.message, false);
                clear();
            }
        }
    }
}

// A block of Corvel's own step stops half written at an I/O error, and the film can't be read back
// right after it, once or for as long as the job runs: in the details write, the whole-file write
// and their put-backs. Nobody else acted, so no sentence names another program. The job judges the
// film as the start would once it reads again and writes again or puts the original back, once
// more for a put-back, which a second such stop leaves to the next start; where it can't read the
// film, it ends with the journal and both copies, named, and the next start judges the film. A
// start whose own finish stops so, the film then unreadable, keeps the journal and both copies,
// named, for the start after it. Either way the film ends as the original or the verified result,
// byte for byte.
TEST_F(FilmWriterTest, AStepThatFailsAndCantBeReadBackIsJudgedAsTheStartWould) {
    // Details that shrink: a write that fails once its region is in leaves the film longer than the
    // result, so that it is put back.
    const std::string details = longDetails();
    const std::string flat = test::readFile(test::fixture("flat.mp4"));
    struct Case {
        std::string stopped;  // the step whose block stops half written
        bool readsKeepFailing;
        int stops;        // how many of its blocks stop so, each with one failing read after it
        bool startFails;  // the next start's finish stops so too, with every read failing then
    };
    const std::vector<Case> cases = {
        {"write", false, 1, false},    {"write", true, 1, false},     {"write", true, 1, true},
        {"put-back", false, 1, false}, {"put-back", false, 2, false}, {"put-back", false, 2, true},
        {"put-back", true, 1, false},  {"put-back", true, 1, true},
    };
    for (const bool whole : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(whole ? "whole" : "details") + ", the " + c.stopped + " stopped " +
                         std::to_string(c.stops) + " times, " +
                         (c.readsKeepFailing ? "reads that keep failing" : "one failing read") +
                         (c.startFails ? ", the next start's finish stopped too" : ""));
            place(whole ? flat : details);
            auto request = test::details(file, newTitle);
            request.fixLayout = whole;
            std::string before;
            bool puttingBack = false;
            int stops = 0;
            int failingReads = 0;
            hooks.beforeFilmRead = [&] {
                if (failingReads == 0) return;
                if (!c.readsKeepFailing) --failingReads;
                throw std::system_error(EIO, std::generic_category(), "read failed");
            };
            hooks.step = [&](std::string_view step) {
                if (step == "journal" || step == "overwrite" || step == "put-back") before = test::readFile(twin);
                if (step == "put-back") puttingBack = true;
                // Before the put-back, the step it follows fails once all its bytes are in.
                if (c.stopped == "put-back" && !puttingBack && (step == "region-written" || step == "block-in"))
                    throw MFError("write failed: Input/output error");
                if (step != "block-in" || stops == c.stops || (c.stopped == "put-back") != puttingBack) return;
                // A second stop stops where the first did, measured from the film as the step first found it.
                ++stops;
                test::writeFile(twin, stoppedHalfWay(before, test::readFile(twin), whole && !puttingBack));
                failingReads = 1;
                throw MFError("write failed: Input/output error");
            };
            RunControl control;
            const auto outcome = TagWriter(hooks).write(request, control, {});
            hooks.step = {};
            hooks.beforeFilmRead = {};
            ASSERT_EQ(stops, c.stops) << outcome.message;
            EXPECT_EQ(outcome.message.find("another program"), std::string::npos) << outcome.message;
            if (c.readsKeepFailing) {
                EXPECT_EQ(outcome.status, Status::stopped);
                EXPECT_TRUE(outcome.message.starts_with(
                    "writing failed (write failed: Input/output error), and Corvel couldn't read the file back "
                    "to check it (read failed: Input/output error). "))
                    << outcome.message;
                EXPECT_TRUE(outcome.message.ends_with("; Corvel checks the file again the next time it opens"))
                    << outcome.message;
            } else if (c.stopped == "write" && whole) {
                // Found as its own writes left it, the film is written again.
                EXPECT_EQ(outcome.status, Status::done) << outcome.message;
                EXPECT_EQ(titleOf(twin), newTitle);
            } else if (c.stops == 1) {
                // Found as its own writes left it, the film has its former bytes put back.
                EXPECT_EQ(outcome.message,
                          "writing failed (write failed: Input/output error); the original was put back");
                EXPECT_TRUE(test::readFile(twin) == original);
            } else {
                EXPECT_EQ(outcome.status, Status::stopped);
                EXPECT_TRUE(outcome.message.starts_with(
                    "writing failed (write failed: Input/output error) and the original could not be put back yet. "))
                    << outcome.message;
                EXPECT_TRUE(outcome.message.ends_with("; Corvel puts the file as it was back the next time it opens"))
                    << outcome.message;
            }
            const auto journal = WriteJournal::pending();
            if (outcome.status != Status::stopped) {
                EXPECT_FALSE(journal);
                clear();
                continue;
            }
            // Both copies are named, and are what they are named as.
            ASSERT_TRUE(journal);
            const fs::path folder = fs::path(journal->temp).parent_path();
            const fs::path staged = folder / file.filename();
            const fs::path verified = fs::path(*journal->other == staged ? journal->temp : *journal->other);
            static const std::regex named(
                R"(^(?:.*The verified copy is kept at (/[^,]+), and the file as it was before at (/[^;]+);)"
                R"(|.*The file as it was before is kept at (/[^,]+), and the verified copy at (/[^;]+);))");
            std::smatch at;
            ASSERT_TRUE(std::regex_search(outcome.message, at, named)) << outcome.message;
            EXPECT_EQ(at[1].matched ? at[1].str() : at[4].str(), verified.string());
            EXPECT_EQ(at[1].matched ? at[2].str() : at[3].str(), staged.string());
            EXPECT_EQ(test::readFile(staged), original);
            EXPECT_EQ(titleOf(verified), newTitle);
            const std::string copy = test::readFile(journal->temp);
            const bool puttingOriginalBack = journal->kind == "original";
            if (c.startFails) {
                // The start's finish stops half written, and the film can't be read back after it.
                bool finishStopped = false;
                bool unreadable = false;
                const std::string left = test::readFile(twin);
                const auto sentence = TagWriter::recoverInterruptedWrite(
                    {}, {},
                    [&] {
                        if (finishStopped) return;
                        finishStopped = true;
                        test::writeFile(twin, stoppedHalfWay(left, test::readFile(twin), false));
                        unreadable = true;
                        throw MFError("write failed: Input/output error");
                    },
                    {},
                    [&] {
                        if (unreadable) throw std::system_error(EIO, std::generic_category(), "read failed");
                    });
                ASSERT_TRUE(finishStopped) << sentence.value_or("");
                const std::string copies = puttingOriginalBack
                                               ? "The file as it was before is at " + staged.string() +
                                                     ", and the verified copy at " + verified.string()
                                               : "The verified copy is at " + verified.string() +
                                                     ", and the file as it was before at " + staged.string();
                EXPECT_EQ(sentence,
                          "A previous write to film.mp4 was interrupted and finishing it failed (write failed: "
                          "Input/output error), and Corvel couldn't read the file back to check it (read failed: "
                          "Input/output error). " +
                              copies + ". Corvel tries again the next time it opens.");
                ASSERT_TRUE(WriteJournal::pending());
                EXPECT_EQ(test::readFile(staged), original);
                EXPECT_EQ(titleOf(verified), newTitle);
            }
            // The next start judges the film and finishes the write, or puts the original back.
            const auto sentence = TagWriter::recoverInterruptedWrite();
            ASSERT_TRUE(sentence);
            EXPECT_EQ(*sentence,
                      "A previous write to film.mp4 was interrupted. " +
                          std::string(puttingOriginalBack ? "Its original was put back" : "It has been finished") +
                          " and checked byte for byte.");
            EXPECT_TRUE(test::readFile(twin) == copy);
            EXPECT_FALSE(WriteJournal::pending());
            clear();
        }
    }
}

// A whole-file put-back that stops after its first block, at an I/O error or a kill, is finished at
// the next start, which the job's sentence says: the journal names the original before it goes back.
TEST_F(FilmWriterTest, APutBackStoppedAfterItsFirstBlockIsFinishedAtTheNextStart) {
    // Over a block of details: the tries leave the rebuilt file's bytes past the put-back's first block.
    newTitle = std::string(FileOps::blockSize + FileOps::blockSize / 4, 'T');
    const std::string film =
        test::readFile(test::fixture("flat.mp4")) + freeBox(FileOps::blockSize + FileOps::blockSize / 2);
    auto request = test::details(file, newTitle);
    request.fixLayout = true;
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "an I/O error");
        place(film);
        const auto outcome = stopPutBack(request, killed);
        ASSERT_TRUE(WriteJournal::pending());
        const fs::path folder = fs::path(WriteJournal::pending()->temp).parent_path();
        ASSERT_TRUE(test::readFile(twin) != original) << "the put-back's first block left the film whole";
        if (!killed) {
            EXPECT_EQ(outcome.status, Status::stopped);
            EXPECT_TRUE(outcome.message.ends_with("The file as it was before is kept at " +
                                                  (folder / "film.mp4").string() + ", and the verified copy at " +
                                                  (folder / "film.rebuilt.mp4").string() +
                                                  "; Corvel puts the file as it was back the next time it opens"))
                << outcome.message;
        }
        // A start whose finish fails names each copy by what it is, and keeps both for the next.
        const fs::path verified = folder / "film.rebuilt.mp4";
        const FileOps::Flush failing = [&](int fd) {
            if (!isFilm(fd)) return ::fsync(fd);
            errno = EIO;
            return -1;
        };
        EXPECT_EQ(TagWriter::recoverInterruptedWrite({}, failing),
                  "A previous write to film.mp4 was interrupted and finishing it failed (write failed: Input/output "
                  "error). The file as it was before is at " +
                      (folder / "film.mp4").string() + ", and the verified copy at " + verified.string() +
                      ". Corvel tries again the next time it opens.");
        EXPECT_EQ(titleOf(verified), newTitle);
        EXPECT_EQ(TagWriter::recoverInterruptedWrite(),
                  "A previous write to film.mp4 was interrupted. Its original was put back and checked byte for byte.");
        EXPECT_EQ(test::readFile(twin), original);
        EXPECT_FALSE(WriteJournal::pending());
        clear();
    }
}

// A put-back cut short after its first block (by an I/O error or a kill), or finished but still
// under its journal when the process died, is finished by the next start only over a film nobody
// touched since: another program's append, cut or edit behind or ahead of where it stopped is never
// written over or cut, and both copies are kept where the sentence says.
TEST_F(FilmWriterTest, APutBackCutShortIsFinishedOnlyOverCorvelsOwnBytes) {
    const std::string film =
        test::readFile(test::fixture("flat.mp4")) + freeBox(FileOps::blockSize + FileOps::blockSize / 2);
    struct Copy {
        std::string name;
        size_t title;
    };
    // Details over a block long: the tries leave the rebuilt file's bytes past the put-back's first
    // block. One rebuilt file is shorter than the film, the other about 1 MiB longer.
    const std::vector<Copy> copies = {{"rebuilt shorter", FileOps::blockSize + FileOps::blockSize / 4},
                                      {"rebuilt longer", FileOps::blockSize + FileOps::blockSize / 2 + (1 << 20)}};
    struct Other {
        Act act;
        double at;
        size_t added;
    };
    const std::vector<Other> others = {
        {Act::append, 0, 4096}, {Act::shorten, 0, 0}, {Act::edit, 1.0 / 3, 0}, {Act::edit, 0.8, 0}};
    for (const auto& copy : copies) {
        newTitle = std::string(copy.title, 'T');
        auto request = test::details(file, newTitle);
        request.fixLayout = true;
        for (const std::string stop : {"an I/O error", "a kill", "a kill once put back"}) {
            for (const auto& other : others) {
                SCOPED_TRACE(copy.name + ", " + stop + ", " + nameOf(other.act) + " at " + std::to_string(other.at));
                place(film);
                added = pattern(other.added, 5);
                editAt = other.at;
                int tries = 0;
                int failed = 0;
                std::string left;
                std::string journal;
                fs::path folder;
                const fs::path snapshot = dir / "snapshot";
                const auto keep = [&] {
                    left = test::readFile(twin);
                    journal = test::readFile(Paths::journalFile());
                    folder = fs::path(WriteJournal::pending()->temp).parent_path();
                    fs::remove_all(snapshot);
                    fs::copy(folder, snapshot, fs::copy_options::recursive);
                };
                hooks.step = [&](std::string_view step) {
                    if (step == "overwrite") ++tries;
                    if (step == "put-back-written" && stop == "a kill once put back") keep();
                };
                RunControl control;
                const auto outcome = TagWriter(hooks).write(request, control, [&](double f, const std::string& text) {
                    // Each try fails once all its blocks are in.
                    if (text == "Writing the rebuilt file" && f > 0.87 && failed < tries) {
                        ++failed;
                        throw MFError("write failed: Input/output error");
                    }
                    if (text != "Putting the original back" || !left.empty() || stop == "a kill once put back") return;
                    keep();
                    throw MFError("write failed: Input/output error");
                });
                hooks.step = {};
                ASSERT_FALSE(left.empty()) << outcome.message;
                if (stop == "an I/O error") {
                    EXPECT_EQ(outcome.status, Status::stopped);
                    EXPECT_TRUE(outcome.message.ends_with("Corvel puts the file as it was back the next time it opens"))
                        << outcome.message;
                } else {
                    test::writeFile(twin, left);
                    test::writeFile(Paths::journalFile(), journal);
                    fs::remove_all(folder);
                    fs::copy(snapshot, folder, fs::copy_options::recursive);
                }
                perform(other.act);
                const auto sentence = TagWriter::recoverInterruptedWrite();
                ASSERT_TRUE(sentence);
                EXPECT_EQ(sentence->find("checked byte for byte"), std::string::npos) << *sentence;
                check(other.act, *sentence, false);
                clear();
            }
        }
    }
}

// The details write's put-back goes in under a journal naming the former bytes, as the whole-file
// one does: killed inside it, the next start puts the original back rather than take the film for
// another program's.
TEST_F(FilmWriterTest, ADetailsPutBackCutShortIsFinishedAtTheNextStart) {
    // Details longer than the new ones: a write that fails before the region's length is set has
    // something to put back.
    place(longDetails());
    bool failedOnce = false;
    bool puttingBack = false;
    std::string left;
    std::string journal;
    fs::path folder;
    const fs::path snapshot = dir / "snapshot";
    hooks.step = [&](std::string_view step) {
        if (step == "put-back") puttingBack = true;
        if (step == "region-written" && !failedOnce) {
            failedOnce = true;
            throw MFError("write failed: Input/output error");
        }
    };
    // Killed once the former region went in, before the film is flushed.
    hooks.flush = [&](int fd) {
        if (puttingBack && left.empty() && isFilm(fd)) {
            left = test::readFile(twin);
            journal = test::readFile(Paths::journalFile());
            folder = fs::path(WriteJournal::pending()->temp).parent_path();
            fs::copy(folder, snapshot, fs::copy_options::recursive);
        }
        return ::fsync(fd);
    };
    RunControl control;
    const auto outcome = TagWriter(hooks).write(test::details(file, newTitle), control, {});
    hooks.step = {};
    hooks.flush = {};
    ASSERT_FALSE(left.empty()) << outcome.message;
    EXPECT_EQ(WriteJournal::decode(journal)->kind, "original");
    test::writeFile(twin, left);
    test::writeFile(Paths::journalFile(), journal);
    fs::remove_all(folder);
    fs::copy(snapshot, folder, fs::copy_options::recursive);
    EXPECT_EQ(TagWriter::recoverInterruptedWrite(),
              "A previous write to film.mp4 was interrupted. Its original was put back and checked byte for byte.");
    EXPECT_EQ(test::readFile(twin), original);
    EXPECT_FALSE(WriteJournal::pending());
}

// A write that finished, its film shorter than before, and was killed before its compare, is not
// finished again at the next start once another program appended a few bytes: the start takes no
// page at the film's end for one a write stopped in, and cuts nothing.
TEST_F(FilmWriterTest, AFewBytesAddedAfterAFinishedShorterWriteAreNeverCut) {
    const std::string flat = test::readFile(test::fixture("flat.mp4"));
    const uint64_t rebuilt = rebuiltLength();
    const std::string longDetails = this->longDetails();
    struct Path {
        std::string name;
        std::string film;
        bool whole;
        std::string kill;
    };
    const std::vector<Path> paths = {
        {"whole, rebuilt 1 MiB shorter", flat + freeBox(rebuilt - flat.size() + (1 << 20)), true, "overwritten"},
        {"details, region shrinks", longDetails, false, "applied"},
    };
    for (const auto& path : paths) {
        for (const size_t count : {size_t{100}, size_t{4096}}) {
            SCOPED_TRACE(path.name + ", " + std::to_string(count) + " bytes added");
            place(path.film);
            added = pattern(count, 6);
            auto request = test::details(file, newTitle);
            request.fixLayout = path.whole;
            killAt(request, path.kill);
            perform(Act::append);
            const auto sentence = TagWriter::recoverInterruptedWrite();
            ASSERT_TRUE(sentence);
            check(Act::append, *sentence, false);
            clear();
        }
    }
}

// Where Corvel's longer version left bytes of its own between the original put back and the bytes
// another program added, a `free` box covers them: the film's boxes run from its start to exactly
// where the added bytes begin. So too where that put-back then fails after its bytes went in, which
// ends with both copies kept and the added bytes said as such.
TEST_F(FilmWriterTest, CorvelsOwnBytesBeforeTheAddedOnesAreAFreeBox) {
    struct Case {
        std::string name;
        std::string fixture;
        bool whole;
        std::string moment;
        bool putBackFails;
    };
    const std::vector<Case> cases = {
        {"details, region grows", "film.mp4", false, "applied", false},
        {"whole, rebuilt longer", "flat.mp4", true, "overwritten", false},
        {"whole, rebuilt longer, put-back cut short", "flat.mp4", true, "overwritten", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        place(test::readFile(test::fixture(c.fixture)));
        hooks.step = [&](std::string_view step) {
            if (step == c.moment) perform(Act::append);
        };
        auto request = test::details(file, newTitle);
        request.fixLayout = c.whole;
        RunControl control;
        const auto outcome = TagWriter(hooks).write(request, control, [&](double, const std::string& text) {
            if (c.putBackFails && text == "Putting the original back")
                throw MFError("write failed: Input/output error");
        });
        hooks.step = {};
        check(Act::append, outcome.message, false);
        if (c.putBackFails) {
            EXPECT_TRUE(outcome.message.starts_with(TagWriter::addedWords)) << outcome.message;
        } else {
            EXPECT_TRUE(outcome.message.ends_with("the added bytes kept")) << outcome.message;
        }
        const std::string film = test::readFile(twin);
        ASSERT_GT(film.size(), original.size() + added.size());
        const uint64_t end = film.size() - added.size();
        EXPECT_EQ(film.substr(original.size(), 8), freeBox(end - original.size()).substr(0, 8));
        uint64_t at = 0;
        while (at + 8 <= end) {
            uint64_t size = 0;
            for (size_t i = 0; i < 4; ++i) size = size << 8 | static_cast<uint8_t>(film[at + i]);
            if (size < 8) break;
            at += size;
        }
        EXPECT_EQ(at, end) << "the boxes don't reach the added bytes";
        clear();
    }
}

// A write that makes the film shorter looks at the bytes it cuts off as at those it writes over:
// another program's edit there, made while the step's last block goes in, with the film's time put
// back or not, stops the length change, whatever the clock says. So in the whole-file write, the
// details write whose index shrinks, the put-back of a longer rebuilt file, and the start's finish
// of both.
TEST_F(FilmWriterTest, WhatALengthChangeCutsOffIsLookedAtAsWhatItWritesOver) {
    const std::string flat = test::readFile(test::fixture("flat.mp4"));
    const uint64_t rebuilt = rebuiltLength();
    const std::string longDetails = this->longDetails();
    // In the film's last bytes, which each of these steps cuts off.
    editAt = 1.0;
    struct Path {
        std::string name;
        std::string film;
        bool whole;
        // Where the shortening step is: the write itself, its put-back once it failed, or the
        // start's finish once it was killed.
        std::string step;
    };
    const std::vector<Path> paths = {
        {"whole, rebuilt shorter", flat + freeBox(rebuilt - flat.size() + (1 << 20)), true, "write"},
        {"details, region shrinks", longDetails, false, "write"},
        {"whole, rebuilt longer", flat, true, "put-back"},
        {"whole, rebuilt shorter", flat + freeBox(rebuilt - flat.size() + (1 << 20)), true, "start"},
        {"details, region shrinks", longDetails, false, "start"},
    };
    for (const auto& path : paths) {
        for (const bool timeKept : {false, true}) {
            SCOPED_TRACE(path.name + ", " + path.step + (timeKept ? ", the time put back" : ""));
            place(path.film);
            auto request = test::details(file, newTitle);
            request.fixLayout = path.whole;
            bool puttingBack = false;
            const auto act = [&] {
                if (acted || (path.step == "put-back" && !puttingBack)) return;
                const auto time = fs::last_write_time(twin);
                perform(Act::edit);
                if (timeKept) fs::last_write_time(twin, time);
            };
            std::string sentence;
            if (path.step == "start") {
                killAt(request, "journal");
                const auto finished = TagWriter::recoverInterruptedWrite({}, {}, act);
                ASSERT_TRUE(finished);
                sentence = *finished;
            } else {
                int tries = 0;
                int failed = 0;
                hooks.step = [&](std::string_view step) {
                    if (step == "overwrite") ++tries;
                    if (step == "put-back") puttingBack = true;
                    if (step == "block-in") act();
                    if (step == "region-written" && path.step == "put-back" && !puttingBack)
                        throw MFError("write failed: Input/output error");
                };
                RunControl control;
                sentence = TagWriter(hooks)
                               .write(request, control,
                                      [&](double f, const std::string& text) {
                                          // Every try fails once its block is in, when the put-back is the step.
                                          if (path.step == "put-back" && text == "Writing the rebuilt file" &&
                                              f > 0.7 && failed < tries) {
                                              ++failed;
                                              throw MFError("write failed: Input/output error");
                                          }
                                      })
                               .message;
                hooks.step = {};
            }
            EXPECT_EQ(sentence.find("checked byte for byte"), std::string::npos) << sentence;
            check(Act::edit, sentence, false);
            clear();
        }
    }
}

// A stop with two blocks of the whole-file write under way, each of them in or not, the second
// stopped part way: the next start finishes the write.
TEST_F(FilmWriterTest, AStopWithTwoBlocksUnderWayIsFinishedAtTheNextStart) {
    const size_t block = FileOps::blockSize;
    // Details that make the rebuilt file over two blocks long, over a film longer still.
    newTitle = std::string(block * 2 + block / 8, 'T');
    const std::string film = test::readFile(test::fixture("flat.mp4")) + freeBox(block * 2 + block / 2);
    auto request = test::details(file, newTitle);
    request.fixLayout = true;
    place(film);
    killAt(request, "journal");
    const std::string journal = test::readFile(Paths::journalFile());
    const fs::path folder = fs::path(WriteJournal::pending()->temp).parent_path();
    const std::string copy = test::readFile(WriteJournal::pending()->temp);
    ASSERT_GT(copy.size(), block * 2 + block / 16);
    ASSERT_LT(copy.size(), original.size());
    const fs::path kill = dir / "as the kill left it";
    fs::copy(folder, kill, fs::copy_options::recursive);
    for (const bool firstIn : {true, false}) {
        for (const bool secondIn : {true, false}) {
            SCOPED_TRACE(std::string("the first block under way ") + (firstIn ? "in" : "not in") + ", the second " +
                         (secondIn ? "in part" : "not in"));
            test::writeFile(Paths::journalFile(), journal);
            fs::remove_all(folder);
            fs::copy(kill, folder, fs::copy_options::recursive);
            // The block before the two under way is in; so is each of them where it says, the second
            // up to a sixteenth of a block.
            test::writeFile(twin, copy.substr(0, block) + (firstIn ? copy : original).substr(block, block) +
                                      (secondIn ? copy : original).substr(block * 2, block / 16) +
                                      original.substr(block * 2 + block / 16));
            EXPECT_EQ(TagWriter::recoverInterruptedWrite(),
                      "A previous write to film.mp4 was interrupted. It has been finished and checked byte for byte.");
            EXPECT_TRUE(test::readFile(twin) == copy);
        }
    }
    clear();
}

// A start that can't judge the film leaves it as it is and says why: a read of a copy that fails
// keeps both copies and the journal for the next start, which judges the film then; a journal whose
// second copy is not one of its work folder's, or gone, or that names none with none beside its copy
// (as older versions wrote them), keeps both copies for good. A journal of an older version is
// judged by the copy its job left beside its own. Another program's edit is never written over,
// and a film nobody touched is finished where it can be judged.
TEST_F(FilmWriterTest, AStartThatCantJudgeTheFilmLeavesItAlone) {
    const std::string flat = test::readFile(test::fixture("flat.mp4"));
    // Over a block of details: a kill after the first block leaves a film of both copies.
    const std::string longTitle(FileOps::blockSize + FileOps::blockSize / 4, 'T');
    newTitle = longTitle;
    const std::string film = flat + freeBox(FileOps::blockSize + FileOps::blockSize / 2);
    editAt = 0.6;
    auto request = test::details(file, newTitle);
    request.fixLayout = true;
    // What is done to the journal the kill left, and how the start ends.
    enum class Ending { nextStart, keptForGood, judged };
    struct Case {
        std::string name;
        // "copy": the whole-file write killed after its first block; "put-back": its put-back so;
        // "details": a details write killed once its region is in.
        std::string kill;
        std::function<void(WriteJournal&)> record;
        Ending ending;
        std::string because;
    };
    const auto sibling = [](const WriteJournal& journal) { return fs::path(*journal.other); };
    const std::vector<Case> cases = {
        {"a read that fails", "copy", {}, Ending::nextStart, "Input/output error"},
        {"a read that fails", "put-back", {}, Ending::nextStart, "Input/output error"},
        {"a read that fails", "details", {}, Ending::nextStart, "Input/output error"},
        {"a second copy outside the work folder", "copy",
         [&](WriteJournal& journal) {
             fs::copy_file(sibling(journal), dir / "outside.mp4", fs::copy_options::overwrite_existing);
             journal.other = (dir / "outside.mp4").string();
         },
         Ending::keptForGood, "its record names no second copy of its own work folder"},
        {"the copy itself as the second", "put-back", [](WriteJournal& journal) { journal.other = journal.temp; },
         Ending::keptForGood, "its record names no second copy of its own work folder"},
        // As a record with something else than a path under the key reads.
        {"a second copy that is not a path", "copy", [](WriteJournal& journal) { journal.other = ""; },
         Ending::keptForGood, "its record names no second copy of its own work folder"},
        {"a second copy that is gone", "copy", [&](WriteJournal& journal) { fs::remove(sibling(journal)); },
         Ending::keptForGood, "the second copy its record names is gone"},
        {"a second copy named that is not there", "copy",
         [&](WriteJournal& journal) { journal.other = (sibling(journal).parent_path() / "gone.mp4").string(); },
         Ending::keptForGood, "the second copy its record names is gone"},
        {"a second copy named that is not there", "put-back",
         [&](WriteJournal& journal) { journal.other = (sibling(journal).parent_path() / "gone.mp4").string(); },
         Ending::keptForGood, "the second copy its record names is gone"},
        {"an older version's journal, nothing beside its copy", "put-back",
         [&](WriteJournal& journal) {
             fs::remove(sibling(journal));
             journal.other.reset();
         },
         Ending::keptForGood, "its record names no second copy, and none is beside its copy"},
        {"an older version's journal, its verified copy beside", "put-back",
         [](WriteJournal& journal) { journal.other.reset(); }, Ending::judged, ""},
        {"an older version's journal, the former bytes beside", "copy",
         [](WriteJournal& journal) { journal.other.reset(); }, Ending::judged, ""},
    };
    for (const auto& c : cases) {
        for (const bool edited : {true, false}) {
            SCOPED_TRACE(c.name + ", killed in the " + c.kill + (edited ? ", edited" : ", untouched"));
            newTitle = c.kill == "details" ? std::string(20000, 'T') : longTitle;
            if (c.kill == "details") {
                place(test::readFile(test::fixture("film.mp4")));
                killAt(test::details(file, newTitle), "region-written");
            } else if (c.kill == "copy") {
                place(film);
                killAt(request, "copy");
            } else {
                place(film);
                stopPutBack(request, true);
            }
            auto journal = *WriteJournal::pending();
            const fs::path temp = journal.temp;
            const fs::path other = *journal.other;
            // What a finish leaves: the copy being written, whose folder goes once it is finished.
            const std::string copy = test::readFile(temp);
            if (c.record) c.record(journal);
            journal.save();
            if (edited) {
                perform(Act::edit);
            } else {
                afterAct = test::readFile(twin);
            }
            bool failedRead = false;
            const auto sentence = TagWriter::recoverInterruptedWrite({}, {}, {}, [&] {
                if (c.ending != Ending::nextStart || failedRead) return;
                failedRead = true;
                throw std::system_error(EIO, std::generic_category(), "read failed");
            });
            ASSERT_TRUE(sentence);
            if (c.ending == Ending::judged) {
                // Judged by both copies: an edit is seen, a film nobody touched is finished.
                if (edited) {
                    check(Act::edit, *sentence, false);
                } else {
                    EXPECT_TRUE(sentence->ends_with("checked byte for byte.")) << *sentence;
                    EXPECT_TRUE(test::readFile(twin) == copy);
                }
                clear();
                continue;
            }
            EXPECT_TRUE(test::readFile(twin) == afterAct) << "the film was written though it was not judged";
            EXPECT_NE(sentence->find("so Corvel left it alone"), std::string::npos) << *sentence;
            EXPECT_NE(sentence->find(c.because), std::string::npos) << *sentence;
            if (c.ending == Ending::keptForGood) {
                EXPECT_FALSE(WriteJournal::pending());
                const auto aside = test::foldersSetAside();
                ASSERT_EQ(aside.size(), 1u);
                EXPECT_NE(sentence->find((aside.front() / temp.filename()).string()), std::string::npos) << *sentence;
                EXPECT_TRUE(fs::exists(aside.front() / temp.filename()));
                // The job's other copy is named wherever it is still there, whatever the record says of it.
                if (fs::exists(aside.front() / other.filename())) {
                    EXPECT_NE(sentence->find((aside.front() / other.filename()).string()), std::string::npos)
                        << *sentence;
                }
                clear();
                continue;
            }
            // Both copies stay where the sentence names them, for the next start, which judges the film.
            ASSERT_TRUE(WriteJournal::pending());
            EXPECT_NE(sentence->find(temp.string()), std::string::npos) << *sentence;
            EXPECT_NE(sentence->find(other.string()), std::string::npos) << *sentence;
            EXPECT_TRUE(sentence->ends_with("Corvel checks the file again the next time it opens.")) << *sentence;
            const auto next = TagWriter::recoverInterruptedWrite();
            ASSERT_TRUE(next);
            if (edited) {
                check(Act::edit, *next, false);
            } else {
                EXPECT_TRUE(next->ends_with("checked byte for byte.")) << *next;
                EXPECT_TRUE(test::readFile(twin) == copy);
            }
            clear();
        }
    }
}

// A film laid out in stretches of `unit` bytes, each "w" (the written copy's), "f" (the former
// bytes'), "m": the written copy's up to the middle of the page half way through the stretch and
// the former bytes' after, or "n": the other way round, is judged as Corvel's own or not, with the
// written copy going in over the former bytes or, putting back, the other way round.
struct Layout {
    std::string layout;
    bool puttingBack;
    bool own;
};

void expectJudged(size_t unit, const std::vector<Layout>& cases) {
    test::TempDir dir;
    constexpr size_t page = 4096;
    constexpr size_t units = 8;
    const std::string written = pattern(units * unit, 1);
    const std::string former = pattern(units * unit, 2);
    test::writeFile(dir / "written.mp4", written);
    test::writeFile(dir / "former.mp4", former);
    const size_t cut = unit / 2 + (unit > page ? page / 2 : 0);
    const auto filmOf = [&](const std::string& layout) {
        std::string film;
        for (size_t i = 0; i < layout.size(); ++i) {
            const bool formerFirst = layout[i] == 'f' || layout[i] == 'n';
            std::string bytes = (formerFirst ? former : written).substr(i * unit, unit);
            if (layout[i] == 'm' || layout[i] == 'n')
                bytes.replace(cut, unit - cut, (formerFirst ? written : former).substr(i * unit + cut, unit - cut));
            film += bytes;
        }
        return film;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout + (c.puttingBack ? ", putting back" : ""));
        test::writeFile(dir / "film.mp4", filmOf(c.layout));
        const Fd held = openForReading(dir / "film.mp4");
        FilmWriter writer(dir / "film.mp4", held.get(), *FileStamp::of(held.get()));
        // Putting back, the former bytes are the copy going in over the written one.
        if (c.puttingBack) {
            writer.ownCopies({dir / "former.mp4", dir / "written.mp4"}, {0, 1, 0});
        } else {
            writer.ownCopies({dir / "written.mp4", dir / "former.mp4"}, {0, 1});
        }
        EXPECT_EQ(writer.judge(c.layout.size() * unit), c.own);
    }
}

// Only the runs of copies that the writes' order can leave are taken for Corvel's own: the copy
// written up to where it stopped and the former bytes after, and after a put-back stopped in turn,
// the former bytes, the copy and the former bytes again, with one page mixing two where a run
// changes. Pages of both copies by turns, or a finished film with one page put back to the former
// bytes (as a backup tool restoring the file in place leaves it), are another program's doing.
TEST(FilmWriter, OnlyTheRunsAWriteCanLeaveAreTakenForCorvels) {
    expectJudged(4096, {
                           {"wwwwwwww", false, true},
                           {"ffffffff", false, true},
                           {"wwwfffff", false, true},
                           {"wwwmffff", false, true},
                           {"fffwwwww", false, false},
                           {"wfwfwfwf", false, false},
                           {"wwwwfwww", false, false},
                           {"wwwwwwwm", false, false},
                           {"fffwwfff", true, true},
                           {"wwwwffff", true, true},
                           {"fffwwwww", true, true},
                           {"fwfwfwfw", true, false},
                           {"fffwwfwf", true, false},
                       });
    // With nothing to judge by, the film is never taken for Corvel's own.
    test::TempDir dir;
    test::writeFile(dir / "film.mp4", pattern(8 * 4096, 1));
    const Fd held = openForReading(dir / "film.mp4");
    FilmWriter writer(dir / "film.mp4", held.get(), *FileStamp::of(held.get()));
    EXPECT_THROW(writer.judge(8 * 4096), MFError);
    EXPECT_FALSE(writer.onlyOwnBytes(8 * 4096));
}

// A write has two blocks under way at once, so a stop can leave the block before the one going in
// out while that one is in, up to where it stopped: the film then holds the copy up to that block,
// what it held before over that one block, and the copy again up to where it stopped. Nothing else
// is taken for Corvel's own: a stretch left out that is not that whole block, one further back than
// the block before, or two of them.
TEST(FilmWriter, TwoBlocksUnderWayCanLeaveTheFirstOut) {
    expectJudged(FileOps::blockSize / 2, {
                                             {"wwffwwff", false, true},
                                             {"wwffwmff", false, true},
                                             {"ffwmffff", false, true},
                                             {"wwwwffff", false, true},
                                             {"wwffffww", false, false},
                                             {"wfffwwff", false, false},
                                             {"wwfwwfff", false, false},
                                             {"ffwwffww", false, false},
                                             {"wwffwwwf", false, false},
                                             {"ffwwffww", true, true},
                                             {"ffwwfnww", true, true},
                                             {"ffwwffff", true, true},
                                             {"ffwwwwff", true, true},
                                             {"fwfwffff", true, false},
                                             {"fwwwffww", true, false},
                                         });
}

// A write of a few bytes that sets a shorter length looks at what it cuts off: another program's
// edit there, its time put back, keeps the film's length; with nothing else going on, the length is set.
TEST(FilmWriter, AShorterLengthCutsOnlyCorvelsOwnBytes) {
    test::TempDir dir;
    const fs::path film = dir / "film.mp4";
    const std::string bytes = pattern(64 * 1024, 3);
    const std::string edit = pattern(4096, 4);
    for (const bool edited : {true, false}) {
        SCOPED_TRACE(edited ? "edited" : "untouched");
        test::writeFile(film, bytes);
        test::writeFile(dir / "former.mp4", bytes);
        const Fd held = openForReading(film);
        FilmWriter writer(film, held.get(), *FileStamp::of(held.get()));
        writer.ownCopies({dir / "former.mp4"}, {0});
        writer.afterEachBlock([&] {
            if (!edited) return;
            const auto time = fs::last_write_time(film);
            const int fd = ::open(film.c_str(), O_WRONLY);
            ASSERT_EQ(::pwrite(fd, edit.data(), edit.size(), static_cast<off_t>(bytes.size() - edit.size())),
                      static_cast<ssize_t>(edit.size()));
            ::close(fd);
            fs::last_write_time(film, time);
        });
        const std::string title = "a title";
        const std::span<const uint8_t> written(reinterpret_cast<const uint8_t*>(title.data()), title.size());
        if (edited) {
            try {
                writer.writeAt(100, written, bytes.size() / 2, "short write");
                ADD_FAILURE() << "the length was set over another program's edit";
            } catch (const FilmWriter::Interference& e) {
                EXPECT_EQ(e.act, FilmWriter::Act::changed);
            }
            EXPECT_EQ(test::readFile(film).size(), bytes.size());
            EXPECT_TRUE(test::readFile(film).ends_with(edit));
        } else {
            writer.writeAt(100, written, bytes.size() / 2, "short write");
            EXPECT_EQ(test::readFile(film),
                      std::string(bytes).replace(100, title.size(), title).substr(0, bytes.size() / 2));
        }
    }
}

// An edit made behind the put-back's block while it goes in, which only the compare once the
// put-back ended can see, is said as another program's change, with both copies kept.
TEST_F(FilmWriterTest, AChangeDuringAPutBackThatFailsIsSaidAsSuch) {
    newTitle = std::string(FileOps::blockSize + FileOps::blockSize / 4, 'T');
    const std::string film =
        test::readFile(test::fixture("flat.mp4")) + freeBox(FileOps::blockSize + FileOps::blockSize / 2);
    editAt = 1.0 / 3;
    auto request = test::details(file, newTitle);
    request.fixLayout = true;
    place(film);
    int tries = 0;
    int failed = 0;
    bool puttingBack = false;
    hooks.step = [&](std::string_view step) {
        if (step == "overwrite") ++tries;
        if (step == "put-back") puttingBack = true;
        if (step == "block-in" && puttingBack) perform(Act::edit);
    };
    RunControl control;
    const auto outcome = TagWriter(hooks).write(request, control, [&](double f, const std::string& text) {
        if (text == "Writing the rebuilt file" && f > 0.87 && failed < tries) {
            ++failed;
            throw MFError("write failed: Input/output error");
        }
    });
    hooks.step = {};
    EXPECT_TRUE(outcome.message.starts_with("another program changed this file while Corvel was writing to it"))
        << outcome.message;
    check(Act::edit, outcome.message, false);
}

// What another program did is said in one wording: before Corvel's first byte a film grown is "the
// file changed while it was being processed", and one gone from its path is said as moved or
// deleted, never as replaced or with the system's text.
TEST_F(FilmWriterTest, AnActBeforeTheFirstByteIsSaidInOneWording) {
    struct Case {
        std::string name;
        std::string fixture;
        bool whole;
        Act act;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {"details, added to", "film.mp4", false, Act::append,
         "the file changed while it was being processed; left untouched"},
        {"details, moved", "film.mp4", false, Act::move,
         "the file was moved or deleted while it was being processed; left untouched"},
        {"whole, added to", "flat.mp4", true, Act::append,
         "the file changed while it was being processed; left untouched"},
        {"whole, moved", "flat.mp4", true, Act::move,
         "the file was moved or deleted while it was being processed; left untouched"},
    };
    for (const auto& c : cases) {
        for (const std::string moment : {"critical", "journal"}) {
            SCOPED_TRACE(c.name + ", at " + moment);
            place(test::readFile(test::fixture(c.fixture)));
            hooks.step = [&](std::string_view step) {
                if (step == moment) perform(c.act);
            };
            auto request = test::details(file, newTitle);
            request.fixLayout = c.whole;
            RunControl control;
            const auto outcome = TagWriter(hooks).write(request, control, {});
            hooks.step = {};
            EXPECT_EQ(outcome.message, c.sentence);
            check(c.act, outcome.message, false);
            clear();
        }
    }
}

// A copy longer than the film grows the film to its length before the first byte, so that bytes
// another program appends while the copy goes in land past it, where they are seen and kept, never
// under the copy's later blocks.
TEST(FilmWriter, BytesAppendedWhileALongerCopyGoesInLandPastIt) {
    test::TempDir dir;
    const fs::path film = dir / "film.mp4";
    const fs::path copy = dir / "copy.mp4";
    const size_t block = FileOps::blockSize;
    test::writeFile(film, std::string(block + block / 16, 'o'));
    test::writeFile(copy, pattern(block + block / 4, 3));
    const std::string added = pattern(1 << 20, 4);
    const Fd held = openForReading(film);
    FilmWriter writer(film, held.get(), *FileStamp::of(held.get()));
    bool appended = false;
    try {
        writer.writeWhole(copy, std::nullopt, [&](double) {
            if (appended) return;
            appended = true;
            std::ofstream(film, std::ios::app | std::ios::binary) << added;
        });
        ADD_FAILURE() << "the write went on over the added bytes";
    } catch (const FilmWriter::Interference& e) {
        EXPECT_EQ(e.act, FilmWriter::Act::added);
        // Seen before the next block: nothing more of the copy went in.
        EXPECT_FALSE(e.complete);
    }
    ASSERT_TRUE(appended);
    const std::string now = test::readFile(film);
    EXPECT_EQ(now.size(), block + block / 4 + added.size());
    EXPECT_TRUE(now.ends_with(added));
    EXPECT_EQ(writer.ownEnd(), block + block / 4);
}

// A film whose length can't be read is never written: a length of 0 would pass for its own.
TEST(FilmWriter, AnUnknownLengthRefuses) {
    test::TempDir dir;
    const fs::path film = dir / "film.mp4";
    test::writeFile(film, "the film");
    const Fd held = openForReading(film);
    FilmWriter writer(film, -1, *FileStamp::of(held.get()));
    EXPECT_THROW(writer.length(), std::system_error);
}

}  // namespace
}  // namespace corvel
