/*
 * Asks ffprobe which kind of stream stands at each index of a file and compares the answer with
 * what the plan takes its tracks to be. checkTrackIDs runs the tool, listedTypes turns its output
 * into a map, and the picture and each sound track are then looked up by stream index. Only a
 * contradiction stops the conversion: a track or listing that tells nothing is let through.
 */
#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>

#include "convert/conversion_tracks.h"
#include "foundation/bounded_json.h"
#include "foundation/run_control.h"
#include "foundation/text.h"
#include "foundation/tool_runner.h"

namespace corvel::Converter {

namespace {

// A few hundred streams' entries with room to spare; a listing longer than this is no listing.
constexpr size_t keptProbeOutput = 1 << 20;

// Trimmed first, since a final line break would otherwise make the last line empty.
std::string lastLine(const std::string& output) {
    const std::string text = Text::trim(output);
    const size_t end = text.find_last_of('\n');
    return end == std::string::npos ? text : text.substr(end + 1);
}

// Stream index to codec type, from ffprobe's JSON; empty when the output is not that. Error lines
// of a probe that still succeeded may stand before the JSON.
std::map<int64_t, std::string> listedTypes(const std::string& output) {
    std::map<int64_t, std::string> types;
    size_t start = 0;
    // Skips whole lines until one begins with a brace, so a brace inside an error line isn't taken
    // for the JSON. If no line does, an empty text is left to parse.
    while (start < output.size() && output[start] != '{') {
        start = output.find('\n', start);
        start = start == std::string::npos ? output.size() : start + 1;
    }
    const auto json = BoundedJson::parse(std::string_view(output).substr(start));
    if (json.is_discarded() || !json.is_object()) return types;
    const auto streams = json.find("streams");
    if (streams == json.end() || !streams->is_array()) return types;
    for (const auto& stream : *streams) {
        if (!stream.is_object()) continue;
        const auto index = stream.find("index");
        const auto type = stream.find("codec_type");
        if (index == stream.end() || !index->is_number_integer()) continue;
        // A stream without a type is kept as "", which then fails the comparison, unlike a stream
        // that isn't listed at all.
        types[index->get<int64_t>()] = type != stream.end() && type->is_string() ? type->get<std::string>() : "";
    }
    return types;
}

}  // namespace

void checkTrackIDs(const std::filesystem::path& ffprobe, const std::filesystem::path& file, const MKVFile& mkv,
                   const ConvertPlanSnapshot& plan, RunControl& control) {
    const auto [status, output] = ToolRunner::collect(ffprobe,
                                                      {"-v", "error", "-print_format", "json", "-show_entries",
                                                       "stream=index,codec_type", ToolRunner::filePath(file)},
                                                      control, {}, keptProbeOutput);
    if (status != 0)
        throw MFError(fmt::format("{} failed (exit {}): {}", ffprobe.filename().string(), status, lastLine(output)));
    const auto types = listedTypes(output);
    auto check = [&](int64_t track, std::string_view wanted) {
        const auto index = streamIndex(mkv, track);
        // No index means nothing to compare; for the picture and copied sounds, buildArguments
        // later reports such a track.
        if (!index) return;
        const auto listed = types.find(*index);
        if (listed == types.end() || listed->second == wanted) return;
        throw MFError(fmt::format("track {} is not the kind of track Corvel expected ({})", track, listed->second));
    };
    check(plan.video, "video");
    // Covers converted tracks as well as copied ones, as both are read from the source.
    for (const auto& a : plan.audio) check(a.track, "audio");
}

}  // namespace corvel::Converter
