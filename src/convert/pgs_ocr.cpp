/*
 * Reads picture subtitles as text on several threads and turns the results into timed cues. cues
 * settles the recogniser language, parses the events and hands them to cuesOf, whose workers each
 * draw their share of the events with image and pass the pictures to read with an engine of their
 * own. Every result goes into the slot of its event, so the cues keep event order whichever worker
 * finishes first. Cancellation, worker failures and the share of readable events are judged only
 * after all workers have joined.
 */
#include "convert/pgs_ocr.h"

#include <fmt/format.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "foundation/lang.h"
#include "foundation/process_env.h"
#include "foundation/text.h"

namespace corvel::PGSOCR {

namespace fs = std::filesystem;

namespace {

// Subtitle language codes (ISO 639-2, both forms) to Tesseract's language names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 25> languageTable = {{
    {"eng", "eng"}, {"fre", "fra"}, {"fra", "fra"}, {"ger", "deu"},     {"deu", "deu"},
    {"spa", "spa"}, {"ita", "ita"}, {"por", "por"}, {"chi", "chi_sim"}, {"zho", "chi_sim"},
    {"jpn", "jpn"}, {"kor", "kor"}, {"rus", "rus"}, {"ukr", "ukr"},     {"tha", "tha"},
    {"vie", "vie"}, {"dut", "nld"}, {"nld", "nld"}, {"swe", "swe"},     {"dan", "dan"},
    {"nor", "nor"}, {"fin", "fin"}, {"pol", "pol"}, {"tur", "tur"},     {"ara", "ara"},
}};

// Tesseract assumes 70 dots per inch for an image without a resolution, and says so on stderr.
constexpr int assumedResolution = 70;

// Wraps one Tesseract instance. start must succeed before lines is called; the tesseract function
// below hands out only engines for which it did.
class TesseractEngine : public Engine {
public:
    bool start(const fs::path& folder, const std::vector<std::string>& languages) {
        // Tesseract's remarks go to its debug file, which would otherwise be stderr.
        api_.SetVariable("debug_file", "/dev/null");
        std::string joined;
        // Several languages are joined with plus signs, the form Tesseract expects: "eng" and
        // "fra" give "eng+fra".
        for (const auto& language : languages) joined += (joined.empty() ? "" : "+") + language;
        // Passing the folder keeps Tesseract from looking anywhere the process did not choose.
        if (api_.Init(folder.c_str(), joined.c_str(), tesseract::OEM_LSTM_ONLY) != 0) return false;
        api_.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
        return true;
    }

    ~TesseractEngine() override { api_.End(); }

    std::optional<std::vector<Line>> lines(const Image& image) override {
        // One byte per pixel and image.w bytes per row, as scaled lays its rows out without
        // padding.
        api_.SetImage(image.grey.data(), image.w, image.h, 1, image.w);
        // Has to follow SetImage, because the resolution belongs to the current image.
        api_.SetSourceResolution(assumedResolution);
        if (api_.Recognize(nullptr) != 0) {
            // Drops the image and any results but keeps the loaded model, so the engine can take
            // the next picture.
            api_.Clear();
            return std::nullopt;
        }
        std::vector<Line> out;
        const std::unique_ptr<tesseract::ResultIterator> line(api_.GetIterator());
        if (line) {
            // The iterator already stands on the first line, so the line is read before Next is
            // called.
            do {
                Line found;
                // The text comes as a new[] array owned by the caller, hence the array form of
                // unique_ptr. Without one, found.text stays unset and read drops the line.
                const std::unique_ptr<char[]> text(line->GetUTF8Text(tesseract::RIL_TEXTLINE));
                if (text) {
                    std::string value = text.get();
                    while (!value.empty() && value.back() == '\n') value.pop_back();
                    found.text = std::move(value);
                }
                int left = 0;
                int right = 0;
                line->BoundingBox(tesseract::RIL_TEXTLINE, &left, &found.top, &right, &found.bottom);
                found.confidence = line->Confidence(tesseract::RIL_TEXTLINE);
                out.push_back(std::move(found));
            } while (line->Next(tesseract::RIL_TEXTLINE));
        }
        api_.Clear();
        return out;
    }

private:
    tesseract::TessBaseAPI api_;
};

}  // namespace

fs::path dataFolder() {
    // A variable that is set but empty counts as not set.
    if (auto prefix = ProcessEnv::get("TESSDATA_PREFIX"); prefix && !prefix->empty()) return *prefix;
    return "/usr/share/tesseract-ocr/5/tessdata";
}

std::optional<std::vector<std::string>> visionLanguages(std::string_view code) {
    // For example "FRE" becomes "fre", finds the row with "fra", and the folder is searched for
    // "fra.traineddata".
    const std::string key = Text::lower(code);
    const auto row = std::find_if(languageTable.begin(), languageTable.end(),
                                  [&](const auto& entry) { return entry.first == key; });
    if (row == languageTable.end()) return std::nullopt;

    const std::string wanted = std::string(row->second) + ".traineddata";
    std::error_code error;
    fs::directory_iterator entry(dataFolder(), error);
    if (error) return std::nullopt;
    // An error while advancing turns the iterator into the end iterator, so the search ends as not
    // found instead of throwing.
    for (; entry != fs::directory_iterator(); entry.increment(error)) {
        if (entry->path().filename() == wanted) return std::vector<std::string>{std::string(row->second)};
    }
    return std::nullopt;
}

std::unique_ptr<Engine> tesseract(const std::vector<std::string>& languages) {
    auto engine = std::make_unique<TesseractEngine>();
    if (!engine->start(dataFolder(), languages)) return nullptr;
    return engine;
}

std::optional<Result> read(const Image& image, Engine& engine) {
    auto lines = engine.lines(image);
    if (!lines) return std::nullopt;
    // Removed before the mean is taken, so lines without text neither lower the confidence nor
    // leave blank rows.
    std::erase_if(*lines, [](const Line& line) { return !line.text || line.text->empty(); });
    if (lines->empty()) return std::nullopt;
    // Comparing the sums of top and bottom compares the middles without halving.
    std::stable_sort(lines->begin(), lines->end(),
                     [](const Line& a, const Line& b) { return a.top + a.bottom < b.top + b.bottom; });
    Result result;
    float confidence = 0;
    for (const auto& line : *lines) {
        result.text += (result.text.empty() ? "" : "\n") + *line.text;
        confidence += line.confidence;
    }
    // Mean of the lines, brought from 0–100 to 0–1: 90 and 70 give 160 / 2 / 100 = 0.8. The list
    // can't be empty here, so the division is defined.
    result.confidence = confidence / static_cast<float>(lines->size()) / 100.0f;
    return result;
}

std::vector<Cue> cues(const MKVFile& mkv, const MKVTrack& track, std::string_view language, bool forcedOnly,
                      RunControl& control, const EngineMaker& makeEngine) {
    const auto languages = visionLanguages(language);
    if (!languages) {
        throw MFError("Tesseract's text recognition doesn't support " + Lang::name(language) +
                      " yet; these picture subtitles are left out");
    }
    auto events = PGSParser::events(mkv, track, control);
    // Dropped before cuesOf counts, so its share of readable events is measured against the forced
    // ones alone. A track without any gives an empty list, not an error.
    if (forcedOnly) std::erase_if(events, [](const PGSParser::Event& event) { return !event.forced; });
    return cuesOf(events, *languages, control, makeEngine);
}

std::vector<Cue> cuesOf(const std::vector<PGSParser::Event>& events, const std::vector<std::string>& languages,
                        RunControl& control, const EngineMaker& makeEngine) {
    if (events.empty()) return {};

    // A slot stays empty when its event has no picture, no engine could be started or no text was
    // found.
    std::vector<std::optional<Result>> slots(events.size());
    std::mutex slotsLock;
    const size_t workers = std::min(events.size(), maxWorkers);
    // Each worker writes only its own entry, and the entries are read after the join, so they need
    // no lock.
    std::vector<std::exception_ptr> failures(workers);
    {
        // Joined at the end of this block, also when starting a later one fails.
        std::vector<std::jthread> threads;
        for (size_t k = 0; k < workers; ++k) {
            // `k` is copied because the loop goes on changing it; what is captured by reference
            // outlives the threads, which are joined at the end of the enclosing block.
            threads.emplace_back([&, k] {
                try {
                    // Debian's Tesseract runs OpenMP threads of its own inside every recognition; with
                    // four workers doing so a loaded machine crawls. The limit holds per thread.
                    omp_set_max_active_levels(0);
                    std::unique_ptr<Engine> engine;
                    bool engineTried = false;
                    // Worker k takes every fourth event from k on: of ten events, worker 1 reads
                    // 1, 5 and 9. With fewer than four events there is one worker for each, so the
                    // fixed step still misses none.
                    for (size_t i = k; i < events.size(); i += maxWorkers) {
                        // Only leaves the loop; the checkpoint after the join is what reports the
                        // cancellation.
                        if (control.isCancelled()) return;
                        const auto picture = image(events[i]);
                        if (!picture) continue;
                        // Started on first use: loading a model is wasted on a track that gets cancelled.
                        if (!engineTried) {
                            // Set before the attempt, so an engine that can't be started is not
                            // tried again for every event.
                            engineTried = true;
                            engine = makeEngine(languages);
                        }
                        if (!engine) continue;
                        // Runs outside the lock, which covers just the storing of the result;
                        // otherwise the workers would recognise one at a time.
                        auto result = read(*picture, *engine);
                        if (!result) continue;
                        const std::lock_guard lock(slotsLock);
                        slots[i] = std::move(result);
                    }
                } catch (...) {
                    // An exception that left the thread's function would end the whole process, so
                    // it is kept for the calling thread.
                    failures[k] = std::current_exception();
                }
            });
        }
    }
    // Comes before the failures are looked at, so a cancelled run ends as cancelled even when a
    // worker failed too.
    control.checkpoint();
    // When several workers failed, the one with the lowest number decides what is thrown.
    for (const auto& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }

    std::vector<Cue> out;
    for (size_t i = 0; i < events.size(); ++i) {
        if (slots[i] && !slots[i]->text.empty()) out.push_back({events[i].startMs, events[i].endMs, slots[i]->text});
    }
    // Exactly half is enough: 5 cues from 10 events pass, since 10 > 10 is false, while 4 cues
    // fail with 10 > 8. Engines that never started end here as well, with 0 read.
    if (events.size() > 2 * out.size()) {
        throw MFError(fmt::format("only {} of {} picture subtitles could be read as text; left out", out.size(),
                                  events.size()));
    }
    return out;
}

}  // namespace corvel::PGSOCR
