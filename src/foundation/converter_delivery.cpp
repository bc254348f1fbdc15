/*
 * Puts a finished file into the destination folder under a free name without replacing anything
 * there. The bytes go first into a hidden temporary beside the final name, are proven there, and
 * then take the final name by a move that refuses an occupied one. The source's snapshot is
 * compared before the copy and again after the move. A failure during the save removes the
 * temporary and comes out as one MFError with a common prefix.
 */
#include "foundation/converter_delivery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/file_key.h"
#include "foundation/file_ops.h"
#include "foundation/uuid.h"

namespace corvel::Converter {
namespace fs = std::filesystem;

namespace {

bool somethingAt(const fs::path& path) {
    // lstat doesn't follow links, so a link whose target is gone still occupies its name.
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

SrcStat snapshot(const fs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) throw MFError("the original can't be read");
    return SrcStat{static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
                   static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9};
}

bool isTemporaryName(const std::string& name) {
    const std::string prefix = ".corvel-";
    // The length is checked first, so the loop below can read eight characters after the prefix
    // without passing the end.
    if (name.size() < prefix.size() + 8 || name.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < prefix.size() + 8; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    const std::string rest = name.substr(prefix.size() + 8);
    return rest == ".part" || rest == ".part.partial";
}

fs::path freeName(const fs::path& source, const fs::path& outputDir) {
    const std::string base = source.stem().string();
    const fs::path own = standardized(source);
    for (unsigned long n = 1;; ++n) {
        std::string name = base;
        if (n >= 2) {
            name += ' ';
            name += std::to_string(n);
        }
        fs::path candidate = outputDir / (name + ".m4v");
        // With "Film.m4v" as the source in its own folder, the first candidate is the source
        // itself, so the answer is "Film 2.m4v". The path comparison holds even if the source has
        // gone from the disk.
        if (!somethingAt(candidate) && standardized(candidate) != own) return candidate;
    }
}

fs::path deliver(const fs::path& built, const fs::path& source, const SrcStat& srcStat, const fs::path& outputDir,
                 RunControl& control, const JobProgress& progress, const BeforeSaving& beforeSaving,
                 const std::string& builtDigest) {
    if (snapshot(source) != srcStat) throw MFError("the original changed while it was being converted; nothing was saved");
    const fs::path finalName = freeName(source, outputDir);
    const fs::path temporary = outputDir / (".corvel-" + Uuid::make().substr(0, 8) + ".part");
    // The temporary's path is announced before the critical section and the copy begin, so word of
    // it exists before the file does.
    if (beforeSaving) beforeSaving(temporary);

    CriticalSection critical(control);
    auto step = [&](double start, double span, const char* text) {
        // Maps a step's own fraction onto its share of the job: halfway through the copy gives
        // 0.87 + 0.08 × 0.5 = 0.91.
        return [&progress, start, span, text](double f) {
            if (progress) progress(start + span * f, text);
        };
    };
    if (progress) progress(0.87, "Saving the new file");
    try {
        if (builtDigest.empty()) {
            FileOps::copy(built, temporary, control, step(0.87, 0.08, "Saving the new file"));
            if (!FileOps::filesEqual(built, temporary, control, step(0.95, 0.04, "Checking the new file")))
                throw MFError("the saved file didn't match");
        } else {
            // The digest of the checked file stands for a second reading of it: the saved file, read
            // again from the disk rather than the cache, must give the same digest, whatever happened
            // to the built file since it was checked.
            FileOps::copy(built, temporary, control, step(0.87, 0.08, "Saving the new file"));
            if (FileOps::hashFile(temporary, true, control, step(0.95, 0.04, "Checking the new file")) != builtDigest)
                throw MFError("the saved file didn't match");
        }
        // The name was free when freeName looked, but may have been taken during the copy; the
        // move then fails with an errno and the temporary is removed below.
        if (int err = FileOps::moveNoReplace(temporary, finalName)) throw MFError(std::strerror(err));
        try {
            FileOps::syncFolder(outputDir);
        } catch (const MFError&) {
            // A new file whose name may not survive a crash is not saved.
            ::unlink(finalName.c_str());
            // Goes on to the outer handler, which adds the prefix; its unlink finds nothing, as
            // the temporary has already been moved.
            throw;
        }
    } catch (const MFError& error) {
        ::unlink(temporary.c_str());
        throw MFError("saving the new file failed: " + error.description());
    } catch (const std::exception& error) {
        ::unlink(temporary.c_str());
        throw MFError(std::string("saving the new file failed: ") + error.what());
    }
    // Outside the try, so this message goes out without the prefix, and the new file stays under
    // its final name.
    if (snapshot(source) != srcStat)
        throw MFError("the original changed (it is not touched by Corvel; check what else is using it)");
    return finalName;
}

}  // namespace corvel::Converter
