// The History file: its JSON form, all-or-nothing reading with the unreadable file set aside, and
// saving on every change, on a thread of the store's own, with a failed save reported once; two
// stores, also in two processes, keeping each other's entries in one file.
#include "app/history_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "app/history_test_entries.h"
#include "foundation/paths.h"
#include "foundation/run_control.h"
#include "support/fake_server.h"
#include "support/pipe_wait.h"
#include "support/test_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using test::at;
using test::bareEntry;
using test::fullEntry;

// Drives HistoryStore against files in a temporary folder. An append or clear changes the list in
// memory at once and leaves the writing to another thread, so a test calls finishSaves before it
// looks at the file. A save merges with what the file holds by then, under a lock file beside it;
// when the lock is not free in time, new entries and clears wait in files of their own until a
// later save or start takes them in. Several stores on one path play several running programs, and
// one test forks real processes.
const std::set<std::string> requiredKeys = {"id",     "date",    "path",    "title", "isMovie",
                                            "result", "changes", "message", "size"};

// An entry with an id of its own, `minutes` after the others' date.
HistoryEntry entryOf(const std::string& title, int minutes) {
    HistoryEntry e = bareEntry(title);
    // The ten keeps the number at two digits for 0 to 89 minutes, which completes the twelve
    // digits of the last UUID group: 1 minute gives an id ending in 11. Entries with the same
    // minutes share an id, so entries meant to be distinct need different minutes.
    e.id = "6F9619FF-8B86-D011-B42D-0000000000" + std::to_string(10 + minutes);
    // Merged lists are ordered by date, so more minutes means nearer to the front.
    e.date += std::chrono::minutes(minutes);
    return e;
}

// Keeps the order of the list, so comparing titles also checks that the newest comes first.
std::vector<std::string> titles(const std::vector<HistoryEntry>& entries) {
    std::vector<std::string> found;
    for (const HistoryEntry& entry : entries) found.push_back(entry.title);
    return found;
}

class HistoryStoreTest : public testing::Test {
protected:
    fs::path file() const { return dir_ / "data" / "history.json"; }
    // The time in the name is the one clock_ is set to below; the two must be changed together.
    fs::path asideFile() const { return dir_ / "data" / "history.json.unreadable-20250131T180405Z"; }
    void writeFile(const std::string& bytes) const {
        fs::create_directories(file().parent_path());
        test::writeFile(file(), bytes);
    }
    // Loads the file as a new start would. Call finishSaves on the writing store first, or this
    // may read an older list.
    std::vector<HistoryEntry> reread() const { return HistoryStore(file(), clock_).entries(); }

    test::TempDir dir_;
    ManualClock clock_{at("2025-01-31T18:04:05Z")};
};

TEST_F(HistoryStoreTest, EntriesRoundTripWithAbsentKeysLeftOutOfTheFile) {
    HistoryStore store(file(), clock_);
    std::map<HistoryStore::Field, int> told;
    Subscription watch = store.observe([&](HistoryStore::Field field) { ++told[field]; });
    store.append(bareEntry());
    store.append(fullEntry());
    // One notice for each append, given without waiting for the save.
    EXPECT_EQ(told[HistoryStore::Field::entries], 2);
    ASSERT_EQ(store.entries().size(), 2u);
    EXPECT_EQ(store.entries().front().title, "Pilot");  // newest first

    // The file is written on another thread; without this wait it might be absent or hold only the
    // first entry.
    store.finishSaves();
    const std::string text = test::readFile(file());
    EXPECT_EQ(text.find('\n'), std::string::npos);  // compact
    EXPECT_EQ(text.substr(0, 10), "[{\"id\":\"1B");
    const json saved = json::parse(text);
    ASSERT_TRUE(saved.is_array());
    ASSERT_EQ(saved.size(), 2u);
    std::set<std::string> fullKeys, bareKeys;
    for (const auto& [key, value] : saved[0].items()) fullKeys.insert(key);
    for (const auto& [key, value] : saved[1].items()) bareKeys.insert(key);
    // Nine keys are required, so the full entry has eleven optional ones, and the bare entry
    // writes none of them, not even as null.
    EXPECT_EQ(fullKeys.size(), 20u);
    EXPECT_EQ(bareKeys, requiredKeys);
    EXPECT_EQ(saved[0]["date"], "2025-01-31T18:04:05Z");
    EXPECT_EQ(saved[0]["id"], "1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
    EXPECT_TRUE(saved[1]["size"].is_number_unsigned());
    // The largest 64-bit unsigned value. A detour through a double would round it, so the number
    // must stay an integer both in writing and in reading.
    EXPECT_EQ(saved[1]["size"].get<uint64_t>(), 18'446'744'073'709'551'615ull);

    EXPECT_EQ(reread(), store.entries());
}

TEST_F(HistoryStoreTest, OlderFilesNullsAndUnknownKeysLoad) {
    // As an earlier version wrote it: no batchID, isRestore, posterPath, year, how or summary; plus a
    // lower-case id, an offset date, a null optional and a key this version does not know.
    writeFile(R"([{"id":"1b4e28ba-2fa1-11d2-883f-0016d3cca427","date":"2025-01-31T20:04:05+02:00","path":"/a.mp4",)"
              R"("title":"A","show":null,"season":3,"isMovie":false,"result":"skipped","before":1,)"
              R"("changes":[],"message":"m","size":0,"colour":"red","extra":{"a":[1,{"b":null}],"c":[]}}])");
    HistoryStore store(file(), clock_);
    ASSERT_EQ(store.entries().size(), 1u);
    const HistoryEntry& e = store.entries()[0];
    // Ids are brought to capitals on loading, so one id written in two ways compares equal.
    EXPECT_EQ(e.id, "1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
    // 20:04:05 at two hours ahead of UTC is 18:04:05 UTC.
    EXPECT_EQ(e.date, at("2025-01-31T18:04:05Z"));
    // A null optional reads as absent, and the whole number 1 is accepted where a fraction is
    // allowed.
    EXPECT_FALSE(e.show);
    EXPECT_EQ(e.season, 3);
    EXPECT_EQ(e.before, 1.0);
    EXPECT_FALSE(e.batchID || e.isRestore || e.posterPath || e.year || e.how || e.summary);
    EXPECT_FALSE(store.loadNotice());
    EXPECT_TRUE(fs::exists(file()));
}

TEST_F(HistoryStoreTest, AnEmptyListIsAGoodFile) {
    writeFile(" [ ] ");
    HistoryStore store(file(), clock_);
    EXPECT_TRUE(store.entries().empty());
    EXPECT_FALSE(store.loadNotice());
    // Loading alone does not rewrite a good file: the spaces are still there.
    EXPECT_EQ(test::readFile(file()), " [ ] ");
}

TEST_F(HistoryStoreTest, ADamagedFileIsSetAsideWholeAndTheNextSaveStartsAfresh) {
    const std::string good = HistoryJson::encode({bareEntry()});
    // Gives a list whose one entry lacks the key, built from a good entry so that nothing else can
    // be the cause of the refusal.
    const auto without = [&](const std::string& key) {
        json entry = json::parse(good)[0];
        entry.erase(key);
        return json::array({entry}).dump();
    };
    const auto with = [&](const std::string& key, const json& value) {
        json entry = json::parse(good)[0];
        entry[key] = value;
        // The good entry must not be loaded on its own: one bad entry makes the whole file
        // unreadable.
        return json::array({json::parse(good)[0], entry}).dump();  // a good entry first
    };
    struct Case {
        const char* what;
        std::string text;
    };
    // The season 4,294,967,296 is 2 to the power of 32 and would turn into 0 if it were cut to 32
    // bits. An empty file counts as damaged, unlike an empty list.
    const Case cases[] = {
        {"missing required key", without("title")},
        {"required key null", with("message", nullptr)},
        {"date with fractions", with("date", "2025-01-31T18:04:05.250Z")},
        {"date that is no date", with("date", "yesterday")},
        {"date without a zone", with("date", "2025-01-31T18:04:05")},
        {"string size", with("size", "1200")},
        {"negative size", with("size", -1)},
        {"id that is no UUID", with("id", "1234")},
        {"batch id that is no UUID", with("batchID", "batch-1")},
        {"wrong type of optional", with("season", "1")},
        {"season beyond an int", with("season", 4'294'967'296ll)},
        {"change that is no text", with("changes", json::array({1}))},
        {"changes inside changes", with("changes", json::array({json::array({"a"})}))},
        {"title that is an object", with("title", json::object({{"text", "A"}}))},
        {"size with a fraction", with("size", 1.5)},
        {"element that is no object", "[1]"},
        {"not an array", R"({"entries":[]})"},
        {"not JSON", "[{\"id\":"},
        {"text after the list", good + "x"},
        {"empty file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one clock time and therefore one name for the file set aside, so the one
        // from the case before has to go.
        fs::remove_all(dir_.path() / "data");
        writeFile(c.text);
        HistoryStore store(file(), clock_);
        EXPECT_TRUE(store.entries().empty());
        EXPECT_FALSE(fs::exists(file()));
        ASSERT_TRUE(fs::exists(asideFile()));
        EXPECT_EQ(test::readFile(asideFile()), c.text);
        EXPECT_EQ(store.loadNotice(),
                  "Corvel couldn't read its History file, so the History starts empty. The old file was kept as " +
                      asideFile().string() + ".");

        // Once the damaged file is out of the way, saving works as usual, and the copy that was
        // kept is not touched again.
        store.append(fullEntry());
        store.finishSaves();
        EXPECT_EQ(test::readFile(asideFile()), c.text);
        EXPECT_EQ(reread(), std::vector<HistoryEntry>{fullEntry()});
    }
}

TEST_F(HistoryStoreTest, AFileFarLargerThanAHistoryIsSetAsideUnread) {
    writeFile("[]");
    // Sparse: the test writes nothing, and the store must read nothing either.
    fs::resize_file(file(), HistoryStore::largestFile + 1);
    HistoryStore store(file(), clock_);
    EXPECT_TRUE(store.entries().empty());
    EXPECT_FALSE(fs::exists(file()));
    ASSERT_TRUE(fs::exists(asideFile()));
    // One byte over the limit is enough to be refused, and the file is moved with its size
    // unchanged.
    EXPECT_EQ(fs::file_size(asideFile()), HistoryStore::largestFile + 1);
    EXPECT_EQ(store.loadNotice(),
              "Corvel couldn't read its History file (1.07 GB, far more than a History holds), so the History starts "
              "empty. The old file was kept as " +
                  asideFile().string() + ".");
    fs::remove(asideFile());
}

TEST_F(HistoryStoreTest, ADamagedFileThatCannotBeMovedIsNeverWrittenOver) {
    writeFile("not json");
    // A folder under the new name: the move is refused, even for root.
    fs::create_directories(asideFile());
    HistoryStore store(file(), clock_);
    EXPECT_EQ(store.loadNotice(),
              "Corvel couldn't read its History file, so the History starts empty. The old file was left where it is.");
    // With the damaged file still in place the store works in memory only, so none of these three
    // changes may reach the disk.
    store.append(fullEntry());
    store.clear();
    store.append(bareEntry());
    EXPECT_EQ(store.entries(), std::vector<HistoryEntry>{bareEntry()});  // changes stay in memory
    EXPECT_EQ(test::readFile(file()), "not json");
    EXPECT_TRUE(fs::is_empty(asideFile()));
}

TEST_F(HistoryStoreTest, APipeWhereTheFileShouldBeIsSetAsideUnread) {
    fs::create_directories(file().parent_path());
    // Opening a pipe for reading normally waits until someone opens it for writing, so a load that
    // just opened the path would hang here.
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    std::optional<std::string> notice;
    bool empty = false;
    EXPECT_TRUE(test::endsWithoutWaitingOn(file(), [&] {
        const HistoryStore store(file(), clock_);
        notice = store.loadNotice();
        empty = store.entries().empty();
    })) << "the load waited for someone to write into the pipe";
    EXPECT_TRUE(empty);
    EXPECT_EQ(notice, "Corvel couldn't read its History file, so the History starts empty. The old file was kept as " +
                          asideFile().string() + ".");
    // The pipe itself was moved; it was not read and copied into an ordinary file.
    EXPECT_TRUE(fs::is_fifo(asideFile()));
}

TEST_F(HistoryStoreTest, AMissingFileStartsEmptyAndTheFirstAppendMakesFolderAndFile) {
    HistoryStore store(file(), clock_);
    EXPECT_TRUE(store.entries().empty());
    EXPECT_FALSE(store.loadNotice());
    // Loading creates nothing; the folder comes with the first save.
    EXPECT_FALSE(fs::exists(file().parent_path()));
    store.append(bareEntry());
    store.finishSaves();
    EXPECT_EQ(json::parse(test::readFile(file())).size(), 1u);
    std::set<std::string> names;
    for (const auto& made : fs::directory_iterator(file().parent_path())) names.insert(made.path().filename());
    // The lock file stays after the save, but no temporary file does.
    EXPECT_EQ(names, (std::set<std::string>{"history.json", "history.json.lock"}));
    // A temporary file left by a save that was cut short is not read.
    test::writeFile(file().string() + ".tmp-1-0", "[");
    EXPECT_EQ(reread(), store.entries());
}

TEST_F(HistoryStoreTest, ClearWritesAnEmptyListButCreatesNoFolder) {
    HistoryStore empty(file(), clock_);
    int told = 0;
    Subscription watch = empty.observe([&](HistoryStore::Field) { ++told; });
    empty.clear();
    // Clearing an empty list with no file behind it changes nothing, so it neither saves nor tells
    // observers.
    EXPECT_FALSE(fs::exists(file().parent_path()));
    EXPECT_EQ(told, 0);  // it was empty already

    empty.append(bareEntry());
    empty.clear();
    empty.finishSaves();
    EXPECT_TRUE(empty.entries().empty());
    EXPECT_EQ(test::readFile(file()), "[]");
    // One notice for the append and one for the clear that really removed something.
    EXPECT_EQ(told, 2);
}

TEST_F(HistoryStoreTest, TextThatIsNotUtf8IsSavedWithReplacementCharactersAndThePathExactlyBesideIt) {
    HistoryEntry e = bareEntry();
    // The byte E9 followed by a space is no valid UTF-8, though it is a legal byte in a file name.
    e.path = "/films/caf\xE9 Noir.mkv";
    // E2 82 is the start of a three-byte character that was cut off; it comes back as a single
    // replacement character. Only the path has an exact form beside it, so here the original bytes
    // are lost.
    e.changes = {"ok \xC3\xA9", "cut \xE2\x82"};
    HistoryStore store(file(), clock_);
    store.append(e);
    store.append(bareEntry("Later"));  // one such entry stops no later save
    store.finishSaves();
    const auto back = reread();
    ASSERT_EQ(back.size(), 2u);
    // Restore, Show in Files and Try Again find the file by this path.
    EXPECT_EQ(back[1].path, "/films/caf\xE9 Noir.mkv");
    EXPECT_EQ(back[1].changes, (std::vector<std::string>{"ok \xC3\xA9", "cut \xEF\xBF\xBD"}));
    // Readers that know no byte form find the text they always found.
    const json saved = json::parse(test::readFile(file()));
    // The later entry is at index 0, so this one is at 1. In "pathBytes" the byte E9 is written as
    // %E9 and the space as %20; a path that needs no such form gets no key.
    EXPECT_EQ(saved[1]["path"], "/films/caf\xEF\xBF\xBD Noir.mkv");
    EXPECT_EQ(saved[1]["pathBytes"], "/films/caf%E9%20Noir.mkv");
    EXPECT_FALSE(saved[0].contains("pathBytes"));
}

TEST_F(HistoryStoreTest, APathWithAControlCharacterIsSavedWithoutItAndExactlyBesideIt) {
    HistoryEntry e = bareEntry();
    // 1B is valid UTF-8, so a check of the encoding alone would let it through; it is replaced for
    // being a control character. The byte form writes it as %1B and leaves the bracket after it as
    // it is.
    e.path = "/films/Example\x1B[31mFilm (2001).mp4";
    HistoryStore store(file(), clock_);
    store.append(e);
    store.finishSaves();
    EXPECT_EQ(reread().at(0).path, "/films/Example\x1B[31mFilm (2001).mp4");
    // A reader that shows the text hands no terminal an escape.
    const json saved = json::parse(test::readFile(file()));
    EXPECT_EQ(saved[0]["path"], "/films/Example\xEF\xBF\xBD[31mFilm (2001).mp4");
    EXPECT_EQ(saved[0]["pathBytes"], "/films/Example%1B[31mFilm%20(2001).mp4");
}

TEST_F(HistoryStoreTest, SavesRunOffTheCallersThreadAndOnlyTheNewestWaitingListIsWritten) {
    test::Gate gate;
    const std::atomic<bool> never{false};
    std::mutex mutex;
    std::vector<size_t> written;
    std::set<std::thread::id> writers;
    // The writer given here takes the place of the usual one: it waits at the gate, notes the
    // list's length and its thread, then writes the file for real.
    HistoryStore store(file(), clock_, [&](const fs::path& path, const std::vector<HistoryEntry>& list) {
        gate.pass(never);
        {
            std::lock_guard lock(mutex);
            written.push_back(list.size());
            writers.insert(std::this_thread::get_id());
        }
        HistoryStore::writeFile(path, list);
    });
    // The first save is held at the gate while three more jobs end: none of them waits for it.
    store.append(bareEntry("First"));
    // The first save must be inside the writer before more entries come. Otherwise the later lists
    // could replace the first one while it still waited, and a list of one entry would not be
    // written.
    ASSERT_TRUE(gate.waitForArrivals(1));
    for (const char* title : {"Second", "Third", "Fourth"}) store.append(bareEntry(title));
    EXPECT_EQ(store.entries().size(), 4u);
    // The four entries are already listed while the disk has nothing yet.
    EXPECT_FALSE(fs::exists(file()));
    gate.release();
    store.finishSaves();
    std::lock_guard lock(mutex);
    // Of the lists that waited meanwhile only the newest is written, and nothing older after it.
    EXPECT_EQ(written, (std::vector<size_t>{1, 4}));
    EXPECT_FALSE(writers.contains(std::this_thread::get_id()));
    EXPECT_EQ(reread(), store.entries());
}

TEST_F(HistoryStoreTest, AFailedSaveIsReportedOnceAndTheEntriesStayInMemory) {
    // A file where the data folder should be: no save succeeds, not even as root.
    test::writeFile(file().parent_path(), "not a folder");
    const std::string sentence = "Corvel couldn't save its History (cannot write " + file().string() +
                                 ": Not a directory); its newest entries last until Corvel quits";
    // Reports arrive on the saving thread while the test reads them on its own, so both lists are
    // guarded by the mutex. The mutex also makes the type impossible to copy, which is why it is
    // passed on through a lambda holding a reference.
    struct Told {
        std::mutex mutex;
        std::vector<std::string> sentences;
        std::set<std::thread::id> threads;
        void operator()(const std::string& text) {
            std::lock_guard lock(mutex);
            sentences.push_back(text);
            threads.insert(std::this_thread::get_id());
        }
    };
    {
        SCOPED_TRACE("report set before the saves");
        // Declared before the store and so destroyed after it: a report made while the store is
        // ending still finds it alive.
        Told told;
        HistoryStore store(file(), clock_);
        store.onSaveFailed([&told](const std::string& text) { told(text); });
        store.append(fullEntry());
        // Lets the first failure happen before more changes come, so that the later saves are
        // failures of their own and not merged into the first.
        store.finishSaves();
        store.append(bareEntry());
        store.clear();
        store.append(bareEntry("Later"));
        store.finishSaves();
        EXPECT_EQ(store.entries(), std::vector<HistoryEntry>{bareEntry("Later")});
        std::lock_guard lock(told.mutex);
        // The saves after the first failed as well, but the sentence is given once for each store.
        EXPECT_EQ(told.sentences, std::vector<std::string>{sentence});
        EXPECT_FALSE(told.threads.contains(std::this_thread::get_id()));
    }
    {
        SCOPED_TRACE("report set after a failure");
        Told told;
        HistoryStore store(file(), clock_);
        store.append(fullEntry());
        store.finishSaves();
        // A failure from before the report was set neither gets lost nor uses up the one report:
        // the sentence still arrives exactly once.
        store.onSaveFailed([&told](const std::string& text) { told(text); });
        store.append(bareEntry());
        store.finishSaves();
        EXPECT_EQ(store.entries().size(), 2u);
        std::lock_guard lock(told.mutex);
        EXPECT_EQ(told.sentences, std::vector<std::string>{sentence});
    }
    EXPECT_EQ(test::readFile(file().parent_path()), "not a folder");
}

TEST_F(HistoryStoreTest, TwoProcessesSavingAtOnceKeepEachOthersEntries) {
    // As two runs started together: both load the file before either saves, then each saves an
    // entry of its own at the same moment.
    writeFile(HistoryJson::encode({entryOf("Kept", 0)}));
    // The children write to the first pipe and the parent reads it; the second carries the start
    // signal the other way.
    int loaded[2];
    int go[2];
    ASSERT_EQ(::pipe2(loaded, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    std::vector<pid_t> children;
    for (int minutes : {1, 2}) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(loaded[0]);
            ::close(go[1]);
            HistoryStore store(file(), clock_);
            char byte = 0;
            // The byte says that the file has been loaded. The read then holds the child until the
            // parent has heard from both, so both stores start from a file with only "Kept" in it.
            const bool started = ::write(loaded[1], "L", 1) == 1 && ::read(go[0], &byte, 1) == 1;
            store.append(entryOf(minutes == 1 ? "First" : "Second", minutes));
            // Has to come before the exit, since _exit runs no destructors and would cut a save
            // short. The store's own list then has two entries, "Kept" and its own; the other
            // child's entry goes only into the file.
            store.finishSaves();
            ::_exit(started && store.entries().size() == 2 ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    ::close(loaded[1]);
    ::close(go[0]);
    // Each child says it has loaded; one that ended before that ends the read short.
    char said[2];
    size_t heard = 0;
    while (heard < 2) {
        // The two bytes may come one at a time, so they are counted. The parent has closed its own
        // writing end, as the read would otherwise never see the end of the pipe if a child died.
        const ssize_t n = ::read(loaded[0], said + heard, 2 - heard);
        if (n <= 0) break;
        heard += static_cast<size_t>(n);
    }
    EXPECT_EQ(heard, 2u);
    // Two bytes, because each child takes exactly one.
    EXPECT_EQ(::write(go[1], "GG", 2), 2);
    ::close(go[1]);
    ::close(loaded[0]);
    for (const pid_t child : children) {
        int status = -1;
        // The limit only bounds a hang.
        if (!test::eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; })) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(titles(reread()), (std::vector<std::string>{"Second", "First", "Kept"}));
}

TEST_F(HistoryStoreTest, AClearTakesWhatTheStoreHeldAndLeavesWhatAnotherSavedMeanwhile) {
    writeFile(HistoryJson::encode({entryOf("Old", 0)}));
    // Both stores load "Old" here, and neither takes what the other saves later into its own list.
    HistoryStore mine(file(), clock_);
    HistoryStore theirs(file(), clock_);
    theirs.append(entryOf("Theirs", 1));
    theirs.finishSaves();
    // This store never held "Theirs", so its clear removes only "Old" from the file.
    mine.clear();
    mine.finishSaves();
    EXPECT_EQ(titles(reread()), std::vector<std::string>{"Theirs"});
    // The entry cleared stays gone; the other store's goes into the file by its date.
    mine.append(entryOf("Mine", 2));
    mine.finishSaves();
    EXPECT_EQ(titles(reread()), (std::vector<std::string>{"Mine", "Theirs"}));
    EXPECT_EQ(titles(mine.entries()), std::vector<std::string>{"Mine"});
}

TEST_F(HistoryStoreTest, AFileDamagedWhileTheStoreRunsIsSetAsideBeforeTheNextSaveAndSaid) {
    HistoryStore store(file(), clock_);
    std::mutex mutex;
    std::vector<std::string> told;
    store.onSaveFailed([&](const std::string& sentence) {
        std::lock_guard guard(mutex);
        told.push_back(sentence);
    });
    store.append(entryOf("First", 0));
    store.finishSaves();
    // Replaces the file behind the store's back, as a failing disk or another program might.
    writeFile("[{broken");
    store.append(entryOf("Second", 1));
    store.finishSaves();
    EXPECT_EQ(test::readFile(asideFile()), "[{broken");
    // "First" is written again although it was saved before and the file no longer shows it. An
    // unreadable file says nothing about removed entries, so the full list is saved anew.
    EXPECT_EQ(reread(), store.entries());
    std::lock_guard guard(mutex);
    // The save itself succeeded; the report also serves to say that a damaged file was set aside.
    EXPECT_EQ(told, std::vector<std::string>{"Corvel couldn't read its History file, so it kept it as " +
                                             asideFile().string() + " and saved its History anew."});
}

TEST_F(HistoryStoreTest, AnEntryAnotherCorvelRemovedIsNotWrittenBackAndOneNotYetSavedIsSaved) {
    writeFile(HistoryJson::encode({entryOf("Old", 0)}));
    HistoryStore mine(file(), clock_);
    HistoryStore theirs(file(), clock_);
    // "Mine" is in the file before the other store clears, but that store loaded earlier and does
    // not know it, so the clear spares it.
    mine.append(entryOf("Mine", 1));
    mine.finishSaves();
    // The other Corvel clears what it holds, which is only what both read at the start.
    theirs.clear();
    theirs.finishSaves();
    ASSERT_EQ(titles(reread()), std::vector<std::string>{"Mine"});
    // This store still lists the entry it read, but none of its later saves brings it back, while
    // each saves what it added.
    mine.append(entryOf("Later", 2));
    mine.finishSaves();
    mine.append(entryOf("Latest", 3));
    mine.finishSaves();
    EXPECT_EQ(titles(mine.entries()), (std::vector<std::string>{"Latest", "Later", "Mine", "Old"}));
    // "Old" was once read from the file and is now missing there, so it counts as removed
    // elsewhere. "Later" and "Latest" had never been in the file, so they count as new and are
    // written. The list in memory keeps all four.
    EXPECT_EQ(titles(reread()), (std::vector<std::string>{"Latest", "Later", "Mine"}));
}

// Waits short enough for a test: the lock is given up on after 0.1 s.
constexpr HistoryStore::Waits shortWaits{.lock = std::chrono::milliseconds(100), .retry = std::chrono::hours(1)};

// Decodes the file without opening a store, since a store would also take in the files kept beside
// it and change what is being checked. An unreadable file gives a marker title, so it cannot pass
// for an empty list.
std::vector<std::string> titlesIn(const fs::path& file) {
    const auto list = HistoryJson::decode(test::readFile(file));
    return list ? titles(*list) : std::vector<std::string>{"(unreadable)"};
}

// The files stores kept beside the History: new entries and clears.
std::vector<fs::path> keptBesideIn(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& item : fs::directory_iterator(folder)) {
        const std::string name = item.path().filename().string();
        // Two kinds of file, one for entries not yet in the History and one for clears not yet
        // applied to it. The lock file and files set aside do not count.
        if (name.starts_with("history.json.pending-") || name.starts_with("history.json.cleared-"))
            found.push_back(item.path());
    }
    return found;
}

TEST_F(HistoryStoreTest, ALockHeldByAnotherProgramKeepsTheNewEntriesBesideUntilTheNextChance) {
    struct Case {
        const char* what;
        bool byItself;  // the store tries again on its own, or the next save does
    };
    for (const Case c : {Case{"the next save", false}, Case{"on its own", true}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(file().parent_path());
        writeFile(HistoryJson::encode({entryOf("Old", 0)}));
        // With a retry after an hour, only the next save can bring the entries in during the test;
        // the 50 ms set below let the store do it without another append.
        HistoryStore::Waits waits = shortWaits;
        if (c.byItself) waits.retry = std::chrono::milliseconds(50);
        HistoryStore store(file(), clock_, HistoryStore::writeFile, waits);
        std::mutex mutex;
        std::vector<std::string> told;
        store.onSaveFailed([&](const std::string& sentence) {
            std::lock_guard guard(mutex);
            told.push_back(sentence);
        });
        test::HeldLock holder(file().string() + ".lock");
        ASSERT_TRUE(holder.held());
        EXPECT_TRUE(holder.endsWhileHeld([&] {
            store.append(entryOf("First", 1));
            store.finishSaves();
            // A second save while the lock is still held must add to the entries kept beside, not
            // replace them.
            store.append(entryOf("Second", 2));
            store.finishSaves();
        })) << "a save waited for the lock";
        EXPECT_EQ(titlesIn(file()), std::vector<std::string>{"Old"});
        // Only the new entries are kept beside, newest first; "Old" is in the History already.
        EXPECT_EQ(titlesIn(store.pendingFile()), (std::vector<std::string>{"Second", "First"}));
        {
            // The guard ends with this block. Held any longer, it would block the saving thread as
            // soon as that had something to report.
            std::lock_guard guard(mutex);
            EXPECT_EQ(told, std::vector<std::string>{"Corvel couldn't save its History (another program holds its lock "
                                                     "file " +
                                                     file().string() + ".lock); its newest entries are kept in " +
                                                     store.pendingFile().string() +
                                                     " and go into the History once the lock is free"});
        }
        holder.letGo();
        if (c.byItself) {
            // Nothing is appended in this case, so only the store's own retry can bring the file
            // to three entries.
            EXPECT_TRUE(test::eventually([&] { return titlesIn(file()).size() == 3; }));
            store.finishSaves();
        } else {
            store.append(entryOf("Third", 3));
            store.finishSaves();
        }
        EXPECT_EQ(reread(), store.entries());
        // The file beside goes once its entries are in the History, or a later start would take
        // them in again.
        EXPECT_EQ(keptBesideIn(file().parent_path()), std::vector<fs::path>{});
        std::lock_guard guard(mutex);
        // Two saves were held back and one went through, yet there was a single report.
        EXPECT_EQ(told.size(), 1u);
    }
}

TEST_F(HistoryStoreTest, EntriesKeptBesideWhenTheStoreEndedGoIntoTheHistoryAtTheNextStart) {
    writeFile(HistoryJson::encode({entryOf("Old", 0)}));
    test::HeldLock holder(file().string() + ".lock");
    ASSERT_TRUE(holder.held());
    std::vector<std::string> listed;
    EXPECT_TRUE(holder.endsWhileHeld([&] {
        // As a Corvel that quits while the lock is held.
        HistoryStore(file(), clock_, HistoryStore::writeFile, shortWaits).append(entryOf("Kept", 1));
        // One started meanwhile lists the entry at once, and keeps it beside too.
        HistoryStore meanwhile(file(), clock_, HistoryStore::writeFile, shortWaits);
        listed = titles(meanwhile.entries());
    })) << "a store waited for the lock";
    EXPECT_EQ(listed, (std::vector<std::string>{"Kept", "Old"}));
    EXPECT_EQ(titlesIn(file()), std::vector<std::string>{"Old"});
    // One file from the store that quit and one from the store started meanwhile, both holding
    // "Kept".
    EXPECT_EQ(keptBesideIn(file().parent_path()).size(), 2u);
    holder.letGo();
    HistoryStore next(file(), clock_);
    // "Kept" stands in two files beside the History but is listed once.
    EXPECT_EQ(titles(next.entries()), (std::vector<std::string>{"Kept", "Old"}));
    // No entry is appended to this store: loading what was kept beside is reason enough for it to
    // save.
    next.finishSaves();
    EXPECT_EQ(titlesIn(file()), (std::vector<std::string>{"Kept", "Old"}));
    EXPECT_EQ(keptBesideIn(file().parent_path()), std::vector<fs::path>{});
}

TEST_F(HistoryStoreTest, AClearMadeWhileAnotherProgramHoldsTheLockSticksAfterTheCorvelThatMadeItQuit) {
    struct Case {
        const char* what;
        bool byRunningStore;  // applied by the next save of a store that ran all along, or by the next start
    };
    for (const Case c : {Case{"the next start", false}, Case{"another store's next save", true}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(file().parent_path());
        writeFile(HistoryJson::encode({entryOf("Old", 0)}));
        test::HeldLock holder(file().string() + ".lock");
        ASSERT_TRUE(holder.held());
        // Optional, so that the store can be built under the held lock inside the lambda and still
        // live on after it.
        std::optional<HistoryStore> running;
        std::vector<std::string> listed;
        EXPECT_TRUE(holder.endsWhileHeld([&] {
            // A Corvel that quits with an entry kept beside the History.
            HistoryStore(file(), clock_, HistoryStore::writeFile, shortWaits).append(entryOf("Kept", 1));
            if (c.byRunningStore) running.emplace(file(), clock_, HistoryStore::writeFile, shortWaits);
            // The Corvel that clears lists both entries, and quits before it could try again.
            HistoryStore clearing(file(), clock_, HistoryStore::writeFile, shortWaits);
            listed = titles(clearing.entries());
            // The store ends with the lambda while the lock is still held, and its retry is an
            // hour away, so the clear can last only in a file beside the History.
            clearing.clear();
        })) << "a store waited for the lock";
        EXPECT_EQ(listed, (std::vector<std::string>{"Kept", "Old"}));
        holder.letGo();
        if (running) {
            // This store still lists "Kept" and "Old" from its start. Its save has to apply the
            // clear left by the other store, so only "New" may remain.
            running->append(entryOf("New", 2));
            running->finishSaves();
            EXPECT_EQ(titlesIn(file()), std::vector<std::string>{"New"});
            // Ends the running store first, so the check that follows has only one store at work
            // on the files.
            running.reset();
        }
        HistoryStore next(file(), clock_);
        next.finishSaves();
        const std::vector<std::string> expected =
            c.byRunningStore ? std::vector<std::string>{"New"} : std::vector<std::string>{};
        EXPECT_EQ(titles(next.entries()), expected);
        EXPECT_EQ(titlesIn(file()), expected);
        EXPECT_EQ(keptBesideIn(file().parent_path()), std::vector<fs::path>{});
    }
}

// An entry kept beside the History by one store, then taken into the History by another, which
// either clears it there or fails to write.
TEST_F(HistoryStoreTest, AnEntryKeptBesideAndTakenUpByAnotherIsNotBroughtBackOnceClearedNorLostUnwritten) {
    struct Case {
        const char* what;
        bool takerFails;     // the other store's writes fail: it neither saves nor clears anything
        bool nextKeptAside;  // the first store's next save finds the lock held too
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"cleared, next save written", false, false, {"Later"}},
        {"cleared, next save kept aside", false, true, {"Later"}},
        {"not written, next save written", true, false, {"Later", "Kept", "Old"}},
        {"not written, next save kept aside", true, true, {"Later", "Kept", "Old"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(file().parent_path());
        writeFile(HistoryJson::encode({entryOf("Old", 0)}));
        // This store stays alive through the whole case and remembers "Kept", so its later saves
        // could wrongly bring the entry back.
        HistoryStore first(file(), clock_, HistoryStore::writeFile, shortWaits);
        {
            test::HeldLock holder(file().string() + ".lock");
            ASSERT_TRUE(holder.held());
            EXPECT_TRUE(holder.endsWhileHeld([&] {
                first.append(entryOf("Kept", 1));
                first.finishSaves();
            })) << "a save waited for the lock";
            ASSERT_EQ(titlesIn(first.pendingFile()), std::vector<std::string>{"Kept"});
        }
        {
            const HistoryStore::Writer failing = [](const fs::path&, const std::vector<HistoryEntry>&) {
                throw MFError("the disk is full");
            };
            // Both branches need the same type, hence the explicit Writer around the usual
            // function.
            HistoryStore other(file(), clock_, c.takerFails ? failing : HistoryStore::Writer(HistoryStore::writeFile));
            EXPECT_EQ(titles(other.entries()), (std::vector<std::string>{"Kept", "Old"}));
            other.finishSaves();
            // The other store takes the file away even if its own writing fails. "Kept" must then
            // survive elsewhere, which the two cases with a failing writer check at the end.
            ASSERT_FALSE(fs::exists(first.pendingFile()));
            if (!c.takerFails) {
                ASSERT_EQ(titlesIn(file()), (std::vector<std::string>{"Kept", "Old"}));
                other.clear();
                other.finishSaves();
                ASSERT_EQ(titlesIn(file()), std::vector<std::string>{});
            }
        }
        if (c.nextKeptAside) {
            test::HeldLock holder(file().string() + ".lock");
            ASSERT_TRUE(holder.held());
            EXPECT_TRUE(holder.endsWhileHeld([&] {
                first.append(entryOf("Later", 2));
                first.finishSaves();
            })) << "a save waited for the lock";
            // The first store does not keep "Kept" a second time: its file was taken up by another
            // store, which is now answerable for the entry.
            EXPECT_EQ(titlesIn(first.pendingFile()), std::vector<std::string>{"Later"});
        } else {
            first.append(entryOf("Later", 2));
            first.finishSaves();
        }
        HistoryStore next(file(), clock_);
        // After a clear only "Later" remains, although the first store still had "Kept" in memory;
        // after a failed write nothing is missing.
        EXPECT_EQ(titles(next.entries()), c.expected);
        next.finishSaves();
        EXPECT_EQ(titlesIn(file()), c.expected);
    }
}

TEST_F(HistoryStoreTest, ADamagedFileIsLeftWhileAnotherHoldsTheLockAndKeptAsideByTheFirstSaveAfter) {
    writeFile("[{broken");
    test::HeldLock holder(file().string() + ".lock");
    ASSERT_TRUE(holder.held());
    // Built inside the lambda to show that loading does not wait, and used again once the lock is
    // free.
    std::optional<HistoryStore> store;
    EXPECT_TRUE(holder.endsWhileHeld([&] { store.emplace(file(), clock_, HistoryStore::writeFile, shortWaits); }))
        << "the load waited for the lock";
    EXPECT_TRUE(store->entries().empty());
    EXPECT_EQ(
        store->loadNotice(),
        "Corvel couldn't read its History file, so the History starts empty. Another program holds its lock file " +
            file().string() + ".lock, so the old file stays where it is for now.");
    // Moving the file needs the lock as well, so without it the load leaves the bytes where they
    // are.
    EXPECT_EQ(test::readFile(file()), "[{broken");
    holder.letGo();
    // The first save that gets the lock finds the file still unreadable, sets it aside and only
    // then writes the new list.
    store->append(entryOf("New", 1));
    store->finishSaves();
    EXPECT_EQ(test::readFile(asideFile()), "[{broken");
    EXPECT_EQ(titlesIn(file()), std::vector<std::string>{"New"});
}

TEST(HistoryJsonTest, StringsAreEscapedAsTheJsonLibraryDoesWithItsReplacingHandler) {
    // Among the broken texts, ED A0 80 encodes a surrogate, F4 90 80 80 lies above the last code
    // point 10FFFF, and C0 AF is a slash in an overlong form. The rest mix cut characters and
    // stray bytes with good text, since the number of replacement characters has to match too.
    const std::string texts[] = {
        "plain",           "quote \" and \\ back",   "controls \b\f\n\r\t\x01\x1f\x7f",
        "\xE0\x80 short",  "\xED\xA0\x80 surrogate", "\xF4\x90\x80\x80 too high",
        "\xC0\xAF overlong", "\xF0\x9F\x8E\xAC ok",  "trailing \xF0\x9F\x8E",
        "\xFF\xFE",        "caf\xC3\xA9",            "\xE2\x82 \xE2\x82\xAC",
    };
    for (const std::string& text : texts) {
        HistoryEntry e = bareEntry();
        e.title = text;
        const json saved = json::parse(HistoryJson::encode({e}));
        // Both sides are parsed before they are compared, so the resulting text has to agree but
        // the choice of escapes may differ.
        const std::string expected =
            json::parse(json(text).dump(-1, ' ', false, json::error_handler_t::replace)).get<std::string>();
        EXPECT_EQ(saved[0]["title"], expected) << json(text).dump(-1, ' ', true, json::error_handler_t::replace);
    }
}

TEST(HistoryJsonTest, DatesMustBeInternetDateTimesWithWholeSeconds) {
    struct Case {
        const char* text;
        const char* utc;  // null: refused
    };
    // An offset is subtracted to get UTC: 17:34:05 at -00:30 becomes 18:04:05. Dates in the right
    // form that do not exist, such as 30 February or hour 25, are refused and not carried over
    // into the next day or month.
    const Case cases[] = {
        {"2025-01-31T18:04:05Z", "2025-01-31T18:04:05Z"},
        {"2025-01-31T19:04:05+01:00", "2025-01-31T18:04:05Z"},
        {"2025-01-31T17:34:05-00:30", "2025-01-31T18:04:05Z"},
        {"2025-01-31T18:04:05.5Z", nullptr},
        {"2025-01-31T18:04:05", nullptr},
        {"2025-01-31 18:04:05Z", nullptr},
        {"2025-01-31T18:04:05+0100", nullptr},
        {"2025-02-30T18:04:05Z", nullptr},
        {"2025-01-31T25:04:05Z", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const auto parsed = HistoryJson::parseDate(c.text);
        if (c.utc) {
            ASSERT_TRUE(parsed) << c.text;
            EXPECT_EQ(IsoTime::format(*parsed), c.utc);
        } else {
            EXPECT_FALSE(parsed) << c.text;
        }
    }
}

TEST(HistoryStoreSharedTest, LivesInTheDataFolder) {
    EXPECT_EQ(HistoryStore::shared().file(), Paths::documentsDir() / "history.json");
    // Each call returns the same object, so its users share one list and one saving thread.
    EXPECT_EQ(&HistoryStore::shared(), &HistoryStore::shared());
}

}  // namespace
}  // namespace corvel
