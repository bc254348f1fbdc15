// Long films for the benchmarks, made cheaply: a ten-second 1080p clip with sound (H.264 at about
// 10 Mbit/s, AC3 5.1 that mkvmerge laces, AAC stereo) is encoded once, then mkvmerge appends it to
// itself, a stream copy, until the file is as large as asked. Made files stay in the folder for later
// runs; removing them is the caller's (or the person's) business.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"

namespace corvel::bench {

// The length of the clip a long film repeats.
constexpr double clipSeconds = 10.0;

inline std::filesystem::path filmClip(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    const fs::path clip = folder / "corvel-bench-clip.mkv";
    if (fs::exists(clip)) return clip;
    const fs::path video = folder / "corvel-bench-video.mp4";
    const fs::path surround = folder / "corvel-bench-surround.ac3";
    const fs::path stereo = folder / "corvel-bench-stereo.m4a";
    const std::string seconds = std::to_string(static_cast<int>(clipSeconds));
    const std::vector<std::string> ffmpeg = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                             "-f",     "lavfi"};
    const auto made = [&](std::vector<std::string> args) {
        args.insert(args.begin(), ffmpeg.begin(), ffmpeg.end());
        if (!run(args)) throw std::runtime_error("ffmpeg could not make the clip");
    };
    // Noise keeps the picture from compressing to nothing, as a film's would not.
    made({"-i", "testsrc2=size=1920x1080:rate=24:duration=" + seconds, "-vf", "noise=alls=12:allf=t", "-c:v",
          "libx264", "-preset", "ultrafast", "-b:v", "10M", "-maxrate", "10M", "-bufsize", "20M", "-g", "48",
          "-pix_fmt", "yuv420p", video.string()});
    made({"-i", "sine=frequency=440:sample_rate=48000:duration=" + seconds, "-ac", "6", "-c:a", "ac3", "-b:a",
          "448k", surround.string()});
    made({"-i", "sine=frequency=660:sample_rate=48000:duration=" + seconds, "-ac", "2", "-c:a", "aac", "-b:a",
          "160k", stereo.string()});
    const bool muxed = run({"mkvmerge", "-q", "-o", clip.string(), video.string(), surround.string(), stereo.string()});
    for (const auto& part : {video, surround, stereo}) fs::remove(part);
    if (!muxed) throw std::runtime_error("mkvmerge could not make the clip");
    return clip;
}

// Writes further inputs for a film of the given length in seconds and answers their paths.
using FilmExtras = std::function<std::vector<std::filesystem::path>(double seconds)>;

// `name` in `folder`: the clip appended to itself to about `targetBytes`, with the inputs `extras`
// writes muxed in after it. A file of that name and about that size is taken as it is.
inline std::filesystem::path longFilm(const std::filesystem::path& folder, const std::string& name,
                                      uint64_t targetBytes, const FilmExtras& extras = {}) {
    namespace fs = std::filesystem;
    const fs::path film = folder / name;
    if (fs::exists(film) && fs::file_size(film) >= targetBytes * 9 / 10) return film;
    const fs::path clip = filmClip(folder);
    const uint64_t copies = std::max<uint64_t>(1, targetBytes / fs::file_size(clip));
    std::vector<std::string> args{"mkvmerge", "-q", "-o", film.string(), clip.string()};
    for (uint64_t i = 1; i < copies; ++i) {
        args.push_back("+");
        args.push_back(clip.string());
    }
    const std::vector<fs::path> more = extras ? extras(static_cast<double>(copies) * clipSeconds) : std::vector<fs::path>{};
    for (const auto& path : more) args.push_back(path.string());
    const bool muxed = run(args);
    for (const auto& path : more) fs::remove(path);
    if (!muxed) throw std::runtime_error("mkvmerge could not make " + film.string());
    return film;
}

}  // namespace corvel::bench
