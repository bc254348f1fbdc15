/*
 * Starts a tool, decodes its output as it arrives, keeps the tail and turns progress figures into
 * fractions. The output callback and the calling function share the decoder and the tail: the
 * callback fills them while superviseChild waits, and the caller flushes them once it has
 * returned. Plain runs search each batch of output for a figure, whereas ffmpeg runs are cut into
 * lines first so that progress lines can be left out of the tail. Both end in the same exit
 * handling, which returns the text or throws.
 */
#include "foundation/tool_runner.h"

#include <charconv>
#include <mutex>
#include <string_view>

#include "foundation/child_process.h"
#include "foundation/output_tail.h"
#include "foundation/run_control.h"
#include "foundation/text.h"
#include "foundation/tool_log.h"

namespace corvel::ToolRunner {
namespace {

const std::string resetSequence = "\x1b[0m";

std::string withoutResets(std::string text) {
    // The search resumes at the same position because the erase has moved the following text
    // there, so resets in a row all go.
    for (size_t pos = text.find(resetSequence); pos != std::string::npos; pos = text.find(resetSequence, pos))
        text.erase(pos, resetSequence.size());
    return text;
}

// The keys of the blocks that ffmpeg writes for "-progress": lines that say how far it got, not
// what went wrong, so they stay out of the kept output.
bool isFFmpegProgressLine(std::string_view line) {
    static const std::vector<std::string_view> keys = {
        "frame=",     "fps=",     "bitrate=", "total_size=", "out_time_us=", "out_time_ms=",
        "out_time=",  "dup_frames=", "drop_frames=", "speed=", "progress=", "stream_"};
    // A "stream_" line counts only with "_q=" in it, as in "stream_0_0_q=28.0"; other lines with
    // that start are kept as output.
    for (auto key : keys)
        if (line.substr(0, key.size()) == key) return key != "stream_" || line.find("_q=") != std::string_view::npos;
    return false;
}

// Microseconds of "out_time_us=N" (ffmpeg's "out_time_ms" holds microseconds as well).
std::optional<double> outTimeSeconds(std::string_view line) {
    for (std::string_view key : {"out_time_us=", "out_time_ms="}) {
        if (line.substr(0, key.size()) != key) continue;
        auto value = line.substr(key.size());
        int64_t micros = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), micros);
        // The whole value must be a non-negative integer, so "N/A" or a negative time gives no
        // progress; 1500000 gives 1.5 seconds.
        if (ec != std::errc() || end != value.data() + value.size() || micros < 0) return std::nullopt;
        return static_cast<double>(micros) / 1e6;
    }
    return std::nullopt;
}

// Exit handling shared by both kinds of run.
std::string finish(const std::filesystem::path& tool, int status, const std::string& tail) {
    // A successful run loses only its reset codes. For a failure all colour codes go before the
    // text is trimmed and cut, so they don't use up the quoted characters.
    std::string text = withoutResets(tail);
    if (status == 0) return text;
    static const Regex colour("\\x1b\\[[0-9;]*m");
    std::string cleaned = Text::trim(colour.replaceAll(text, ""));
    throw MFError(tool.filename().string() + " failed (exit " + std::to_string(status) +
                  "): " + lastCharacters(cleaned, quotedCharacters));
}

}  // namespace

std::string filePath(const std::filesystem::path& path) { return "file:" + path.string(); }

std::optional<double> progressFigure(const std::string& text) {
    static const Regex pattern("\\((\\d+)/100\\)");
    auto match = pattern.firstMatch(text);
    if (!match) return std::nullopt;
    std::string digits;
    for (char c : text.substr(match->begin(), match->end() - match->begin()))
        if (c >= '0' && c <= '9') digits += c;
    // The digits of the whole match are run together, so "(45/100)" gives "45100"; dropping the
    // last three, the "100", leaves 45 and the answer 0.45. With three or fewer there was no
    // usable numerator.
    if (digits.size() <= 3) return std::nullopt;
    digits.resize(digits.size() - 3);
    double value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc()) return std::nullopt;
    return std::min(value / 100.0, 1.0);
}

Collected collect(const std::filesystem::path& tool, const std::vector<std::string>& arguments, RunControl& control,
                  const Progress& progress, size_t keep) {
    ToolLog::noteOnce(tool);
    // The tail and the decoder are declared before the child, so they are destroyed after it and
    // outlive the callback that refers to them.
    OutputTail tail(keep);
    Utf8Stream decoder;
    ChildProcess child(tool, arguments, [&](std::string_view bytes) {
        std::string text = decoder.decode(bytes);
        tail.append(text);
        if (!progress) return;
        if (auto fraction = progressFigure(text)) progress(*fraction);
    });
    int status = superviseChild(child, control);
    // Output may end inside a multi-byte character, so the decoder is flushed once more before the
    // tail is read.
    tail.append(decoder.finish());
    return {status, tail.text()};
}

std::string run(const std::filesystem::path& tool, const std::vector<std::string>& arguments, RunControl& control,
                Progress progress) {
    auto [status, output] = collect(tool, arguments, control, progress, keptCharacters);
    return finish(tool, status, output);
}

std::string runFFmpeg(const std::filesystem::path& ffmpeg, const std::vector<std::string>& arguments,
                      std::optional<double> duration, RunControl& control, Progress progress) {
    ToolLog::noteOnce(ffmpeg);
    OutputTail tail(keptCharacters);
    Utf8Stream decoder;
    std::string partial;  // the line still being written; only the reader thread touches it
    auto takeLine = [&](std::string_view line) {
        // The line ending is stripped only for the tests; the tail gets the line with its ending,
        // so kept output retains its line breaks.
        std::string_view content = line;
        while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) content.remove_suffix(1);
        if (!isFFmpegProgressLine(content)) {
            tail.append(line);
            return;
        }
        // Progress lines are dropped from the output even when no fraction can be told. The
        // duration test also prevents a division by zero; 15 seconds of 30 reports 0.5.
        if (!progress || !duration || *duration <= 0) return;
        if (auto seconds = outTimeSeconds(content)) progress(std::min(*seconds / *duration, 1.0));
    };
    ChildProcess child(ffmpeg, arguments, [&](std::string_view bytes) {
        partial += decoder.decode(bytes);
        size_t start = 0;
        // A carriage return ends a line too, since ffmpeg redraws its status line with it. From
        // "speed=1x\nout_ti" the first nine characters are taken and "out_ti" waits for the next
        // batch.
        for (size_t end = partial.find_first_of("\r\n"); end != std::string::npos;
             end = partial.find_first_of("\r\n", start)) {
            takeLine(std::string_view(partial).substr(start, end + 1 - start));
            start = end + 1;
        }
        // Erased only after the loop, because the views given to takeLine and the start offset
        // refer to this string.
        partial.erase(0, start);
    });
    int status = superviseChild(child, control);
    partial += decoder.finish();
    // The last line may have no ending, and an error message there would otherwise be lost.
    if (!partial.empty()) takeLine(partial);
    return finish(ffmpeg, status, tail.text());
}

}  // namespace corvel::ToolRunner
