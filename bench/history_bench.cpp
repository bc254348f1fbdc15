// Makes a History of 100,000 entries with every key present and reports, in one run, the time of a
// plain parse of the file's bytes by the JSON library (the reference), of the store's load, of one
// append with its save (encoding the whole list and the atomic write with its flushes) and of the
// part of the append that holds up the main thread, and the peak heap memory of the load and of the
// plain parse against the file's size.
// Run by hand: corvel_bench_history [folder] [entries]
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/history_store.h"
#include "foundation/atomic_file.h"

namespace {

// Heap in use and its peak, counted by the global allocation functions below.
std::atomic<size_t> inUse{0};
std::atomic<size_t> peak{0};

void* counted(size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    const size_t now = inUse += malloc_usable_size(p);
    size_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    return p;
}

void uncounted(void* p) {
    if (!p) return;
    inUse -= malloc_usable_size(p);
    std::free(p);
}

}  // namespace

void* operator new(size_t size) { return counted(size); }
void* operator new[](size_t size) { return counted(size); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using corvel::HistoryEntry;

HistoryEntry entry(size_t i) {
    HistoryEntry e;
    e.id = fmt::format("6F9619FF-8B86-D011-B42D-{:012X}", i);
    e.date = corvel::IsoTime::TimePoint{std::chrono::seconds{1'700'000'000 + static_cast<long>(i) * 60}};
    e.path = fmt::format("/home/someone/Videos/Shows/The Long Running Show/Season {:02}/"
                         "The Long Running Show - S{:02}E{:02} - An Episode Title.m4v",
                         i % 30, i % 30, i % 24);
    e.title = fmt::format("An Episode Title Number {}", i);
    e.show = "The Long Running Show";
    e.season = static_cast<int>(i % 30);
    e.episode = static_cast<int>(i % 24);
    e.isMovie = false;
    e.result = "done";
    e.before = 2.345678 + static_cast<double>(i % 7);
    e.after = 0.5;
    e.changes = {"Title", "Description", "Artwork", "Sound layout fixed for Apple TV"};
    e.message = "the details were written and the file was checked byte for byte; the sound layout is now 0.50 s";
    e.size = 1'234'567'890ull + i;
    e.batchID = "C56A4180-65AA-42EC-A945-5FD21DEC0538";
    e.isRestore = false;
    e.posterPath = "/pB8BM7pdSp6B6Ih7QZ4DrQ3PmJK.jpg";
    e.year = 2008;
    e.how = "Changed in place";
    e.summary = "New title, description and artwork; sound layout fixed";
    return e;
}

template <class Work>
double seconds(Work work) {
    const auto start = Steady::now();
    work();
    return std::chrono::duration<double>(Steady::now() - start).count();
}

// The fastest of three runs, which is least disturbed by other work on the machine.
template <class Work>
double best(Work work) {
    double fastest = 1e9;
    for (int i = 0; i < 3; ++i) fastest = std::min(fastest, seconds(work));
    return fastest;
}

// Peak heap above what was in use before `work`.
template <class Work>
size_t peakOf(Work work) {
    const size_t base = inUse.load();
    peak.store(base);
    work();
    return peak.load() - base;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "corvel-history-bench";
    const size_t count = argc > 2 ? std::stoul(argv[2]) : 100'000;
    fs::create_directories(folder);
    const fs::path file = folder / "history.json";

    {
        std::vector<HistoryEntry> entries;
        entries.reserve(count);
        for (size_t i = 0; i < count; ++i) entries.push_back(entry(count - i));
        corvel::AtomicFile::write(file, corvel::HistoryJson::encode(entries));
    }
    const double size = static_cast<double>(fs::file_size(file));
    std::string bytes = *corvel::AtomicFile::read(file);

    const double parse = best([&] { const auto tree = nlohmann::json::parse(bytes); });
    const double load = best([&] { corvel::HistoryStore store(file); });
    const size_t treePeak = peakOf([&] { const auto tree = nlohmann::json::parse(bytes); });
    bytes = std::string();
    const size_t loadPeak = peakOf([&] { corvel::HistoryStore store(file); });

    const size_t before = inUse.load();
    corvel::HistoryStore store(file);
    const size_t held = inUse.load() - before;
    if (store.entries().size() != count) {
        std::fprintf(stderr, "the store loaded %zu entries of %zu\n", store.entries().size(), count);
        return 1;
    }
    size_t next = count;
    // The save runs on the store's own thread: the append with its save is timed to the end of the
    // save, and the main thread's part alone with no save under way before it.
    const double append = best([&] {
        store.append(entry(++next));
        store.finishSaves();
    });
    double onMain = 1e9;
    for (int i = 0; i < 3; ++i) {
        onMain = std::min(onMain, seconds([&] { store.append(entry(++next)); }));
        store.finishSaves();
    }
    const double encode = best([&] { corvel::HistoryJson::encode(store.entries(), [](std::string_view) {}); });

    std::printf("entries                 %zu\n", count);
    std::printf("file size               %.1f MB\n", size / 1e6);
    std::printf("raw parse               %.3f s\n", parse);
    std::printf("store load              %.3f s  (%.2f x raw parse)\n", load, load / parse);
    std::printf("one append, saved       %.3f s  (%.2f x raw parse)\n", append, append / parse);
    std::printf("  of which encoding     %.3f s\n", encode);
    std::printf("  on the main thread    %.1f ms\n", onMain * 1e3);
    std::printf("peak memory, load       %.1f MB  (%.2f x file size)\n", loadPeak / 1e6, loadPeak / size);
    std::printf("memory held, loaded     %.1f MB  (%.2f x file size)\n", held / 1e6, held / size);
    std::printf("peak memory, raw parse  %.1f MB  (%.2f x file size)\n", treePeak / 1e6, treePeak / size);
    fs::remove_all(folder);
    return 0;
}
