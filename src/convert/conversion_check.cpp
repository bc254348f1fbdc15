#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "convert/conversion_tracks.h"
#include "foundation/child_process.h"
#include "foundation/run_control.h"

namespace corvel::Converter {

namespace {

// Stream index to codec type, from ffprobe's JSON; empty when the output is not that.
std::map<int64_t, std::string> listedTypes(const std::string& output) {
    std::map<int64_t, std::string> types;
    const auto json = nlohmann::json::parse(output, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return types;
    const auto streams = json.find("streams");
    if (streams == json.end() || !streams->is_array()) return types;
    for (const auto& stream : *streams) {
        if (!stream.is_object()) continue;
        const auto index = stream.find("index");
        const auto type = stream.find("codec_type");
        if (index == stream.end() || !index->is_number_integer()) continue;
        types[index->get<int64_t>()] = type != stream.end() && type->is_string() ? type->get<std::string>() : "";
    }
    return types;
}

}  // namespace

void checkTrackIDs(const std::filesystem::path& ffprobe, const std::filesystem::path& file, const MKVFile& mkv,
                   const ConvertPlanSnapshot& plan) {
    std::string output;
    {
        ChildProcess child(ffprobe,
                           {"-v", "quiet", "-print_format", "json", "-show_entries", "stream=index,codec_type",
                            "file:" + file.string()},
                           [&](std::string_view bytes) { output.append(bytes); });
        child.wait();
    }
    const auto types = listedTypes(output);
    auto check = [&](int64_t track, std::string_view wanted) {
        const auto index = streamIndex(mkv, track);
        if (!index) return;
        const auto listed = types.find(*index);
        if (listed == types.end() || listed->second == wanted) return;
        throw MFError(fmt::format("track {} is not the kind of track Corvel expected ({})", track, listed->second));
    };
    check(plan.video, "video");
    for (const auto& a : plan.audio) check(a.track, "audio");
}

}  // namespace corvel::Converter
