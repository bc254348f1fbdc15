// Picture subtitles read as text: every event of a PGS track is drawn and read by Tesseract, in
// process, by up to four workers, and what could be read becomes timed text cues.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/mkv_file.h"
#include "convert/pgs_image.h"
#include "convert/pgs_parser.h"
#include "convert/subtitle_text.h"
#include "foundation/run_control.h"

namespace corvel::PGSOCR {

// One recognised picture: its lines top first, joined by line feeds, and their mean confidence
// from 0 to 1.
struct Result {
    std::string text;
    float confidence = 0;

    bool operator==(const Result&) const = default;
};

// One text line as a recogniser reports it. Rows grow downward; the confidence runs from 0 to 100.
struct Line {
    std::optional<std::string> text;
    int top = 0;
    int bottom = 0;
    float confidence = 0;
};

// One worker's recogniser, made and used on that worker's thread only.
class Engine {
public:
    virtual ~Engine() = default;
    // The lines found in the image in the recogniser's own order; none when recognition failed.
    virtual std::optional<std::vector<Line>> lines(const Image& image) = 0;
};

// Makes a worker's engine for the recogniser languages; none when it can't be started.
using EngineMaker = std::function<std::unique_ptr<Engine>(const std::vector<std::string>& languages)>;

// At most this many workers read one track.
inline constexpr size_t maxWorkers = 4;

// Tesseract's data folder: TESSDATA_PREFIX, else Debian's.
std::filesystem::path dataFolder();

// The recogniser language of a subtitle language code (any case): a list of Tesseract's name for it,
// or none when the code has no row in the table or its ".traineddata" is not in the data folder.
std::optional<std::vector<std::string>> visionLanguages(std::string_view code);

// A Tesseract engine (LSTM with its dictionaries, the image as one block of text) for the languages,
// its data from dataFolder(); none when Tesseract can't start with them.
std::unique_ptr<Engine> tesseract(const std::vector<std::string>& languages);

// The engine's lines with text, top first (lines at one height keep the engine's order); none when
// recognition failed or no line has text.
std::optional<Result> read(const Image& image, Engine& engine);

// The cues of a PGS track read as text, in event order. Fails before the track is read when the
// language can't be recognised, and when more than half the events gave no text; throws CancelError.
std::vector<Cue> cues(const MKVFile& mkv, const MKVTrack& track, std::string_view language, bool forcedOnly,
                      RunControl& control, const EngineMaker& makeEngine = tesseract);

// The same for events already parsed, with the recogniser languages already chosen.
std::vector<Cue> cuesOf(const std::vector<PGSParser::Event>& events, const std::vector<std::string>& languages,
                        RunControl& control, const EngineMaker& makeEngine = tesseract);

}  // namespace corvel::PGSOCR
