// The last step of every job that makes a brand-new file: save the built file under a free name in
// the destination folder, prove the saved bytes, and make sure the user's source did not change
// meanwhile. The source itself is never written or moved. These are the converter's own steps, kept
// here below tagging because the tag writer delivers the new files it makes the same way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "foundation/run_control.h"

namespace corvel::Converter {

// The identity of a file at one moment. Equal only when all three fields are (times exactly).
struct SrcStat {
    uint64_t fileNumber = 0;
    uint64_t size = 0;
    double mtime = 0;  // seconds since 1970, UTC
    bool operator==(const SrcStat&) const = default;
};

// A job's progress: the overall fraction and the step's text.
using JobProgress = std::function<void(double, const std::string&)>;

// Throws "the original can't be read" when the file's attributes can't be read.
SrcStat snapshot(const std::filesystem::path& path);

// The first free name for `source` in `outputDir`: "Film.m4v", "Film 2.m4v", "Film 3.m4v", …; the
// source's own location never counts as free.
std::filesystem::path freeName(const std::filesystem::path& source, const std::filesystem::path& outputDir);

// Called with the temporary file's path before anything is written there, so that a job can leave
// word of it where the launch clean-up looks should the process die during the save.
using BeforeSaving = std::function<void(const std::filesystem::path& temporary)>;

// Saves `built` into `outputDir` under freeName() through a temporary ".corvel-XXXXXXXX.part" file
// there, inside a critical section, and answers the saved file. `srcStat` is the snapshot the job
// took of `source` when it began. The saved bytes are proven against `builtDigest`, the SHA-256 (in
// lower-case hexadecimal) of the built file as the job checked it, when one is given: the saved file
// read back from the disk must have it. Without one, the saved file is compared with the built file
// byte for byte.
std::filesystem::path deliver(const std::filesystem::path& built, const std::filesystem::path& source,
                              const SrcStat& srcStat, const std::filesystem::path& outputDir, RunControl& control,
                              const JobProgress& progress, const BeforeSaving& beforeSaving = {},
                              const std::string& builtDigest = {});

// Whether `name` is one the delivery gives its temporary files: ".corvel-" and eight upper-case
// hexadecimal digits, then ".part" or ".part.partial".
bool isTemporaryName(const std::string& name);

}  // namespace corvel::Converter
