#include "tagging/film_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "foundation/fd.h"
#include "tagging/tag_writer.h"

namespace corvel {
namespace fs = std::filesystem;

FilmWriter::Interference::Interference(Act act, bool written, bool complete)
    : MFError(FilmWriter::words(act, written)), act(act), written(written), complete(complete) {}

std::string FilmWriter::words(Act act, bool written) {
    switch (act) {
        case Act::replaced:
            return "the file was replaced while Corvel was working on it";
        case Act::added:
            return TagWriter::addedWords;
        case Act::cut:
            if (written) return "another program shortened this file while Corvel was writing to it";
            break;
        case Act::changed:
            if (written) return "another program changed this file while Corvel was writing to it";
            break;
    }
    return "the file changed while it was being processed";
}

FilmWriter::FilmWriter(fs::path file, int film, const FileStamp& lastLook, FileOps::Flush flush)
    : file_(std::move(file)), film_(film), flush_(std::move(flush)), left_(lastLook), ownEnd_(lastLook.size) {}

std::optional<FilmWriter::Act> FilmWriter::difference(const FileStamp& now, bool exact, uint64_t expectedLength) const {
    if (!left_.sameFile(now)) return Act::replaced;
    if (now.size > expectedLength) return Act::added;
    if (now.size < expectedLength) return Act::cut;
    // Only before a step's first byte: the step's own bytes move the time on. The change time is
    // not asked: a link made to the film, or a rename, moves it without touching a byte.
    if (exact && now.modified != left_.modified) return Act::changed;
    return std::nullopt;
}

void FilmWriter::check(int fd, bool exact, uint64_t expectedLength, bool written, bool complete) const {
    const auto now = FileStamp::of(fd);
    // A film whose length can't be read is never written: any length would pass for its own.
    if (!now) throw std::system_error(errno, std::generic_category(), "cannot read the file's length");
    if (const auto act = difference(*now, exact, expectedLength)) throw Interference(*act, written, complete);
}

std::optional<FilmWriter::Act> FilmWriter::look() const {
    const auto now = FileStamp::of(file_);
    if (!now) {
        struct stat st {};
        if (::lstat(file_.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return Act::replaced;
        throw std::system_error(errno, std::generic_category(), "cannot look at " + file_.string());
    }
    return difference(*now, true, left_.size);
}

uint64_t FilmWriter::length() const { return lengthOf(film_); }

void FilmWriter::restamp(bool own) {
    const auto now = FileStamp::of(film_);
    if (!now) return;
    left_ = *now;
    if (own) ownEnd_ = now->size;
}

void FilmWriter::takeOwnStep() { restamp(true); }

void FilmWriter::failed() {
    if (wroteAny_) takeOwnStep();
    // A step that could not even open the film because it left its path says so.
    std::optional<Act> act;
    try {
        act = look();
    } catch (const std::exception&) {
        return;
    }
    if (act == Act::replaced) throw Interference(Act::replaced, wroteAny_);
}

void FilmWriter::keepAdded() { restamp(false); }

bool FilmWriter::holds(const fs::path& other, uint64_t from, uint64_t count) const {
    RunControl silent;
    try {
        return TagWriter::sameRange(file_, other, from, count, silent);
    } catch (const std::exception&) {
        return false;
    }
}

void FilmWriter::writeAt(uint64_t offset, std::span<const uint8_t> bytes, std::optional<uint64_t> length,
                         const std::string& failure, const FileOps::Guard& also) {
    const uint64_t end = offset + bytes.size();
    const FileOps::Guard guard = [&](int fd, bool lengthNext) {
        if (!lengthNext) {
            check(fd, true, left_.size, wroteAny_);
            if (also) also(fd, false);
            wroteAny_ = true;
            return;
        }
        if (also) also(fd, true);
        ownEnd_ = std::max(ownEnd_, end);
        check(fd, false, std::max(left_.size, end), true, true);
    };
    try {
        FileOps::patch(file_, {{offset, bytes, failure}}, "cannot open the file to write the tags", length, flush_,
                       guard);
    } catch (const Interference&) {
        throw;
    } catch (...) {
        failed();
        throw;
    }
    const uint64_t reached = std::max(left_.size, end);
    const uint64_t now = length.value_or(reached);
    restamp(false);
    ownEnd_ = std::min(now, std::max(ownEnd_, end));
    // What the step should have left: a film found otherwise next is another program's doing.
    left_.size = now;
}

void FilmWriter::writeWhole(const fs::path& from, std::optional<uint64_t> length, const FileOps::Progress& progress) {
    const Fd source = openForReading(from);
    const uint64_t size = lengthOf(source.get());
    const FileOps::Guard guard = [&](int fd, bool lengthNext) {
        if (!lengthNext) {
            check(fd, true, left_.size, wroteAny_);
            wroteAny_ = true;
            if (size > left_.size) {
                // Grown first: bytes added while the copy goes in then land past it.
                if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
                    FileOps::throwSystem("cannot set final size", errno);
                left_.size = size;
                ownEnd_ = size;
            }
            return;
        }
        ownEnd_ = std::max(ownEnd_, size);
        check(fd, false, std::max(left_.size, size), true, true);
    };
    try {
        FileOps::overwriteInPlace(file_, from, progress, guard, length);
    } catch (const Interference&) {
        throw;
    } catch (...) {
        failed();
        throw;
    }
    const uint64_t now = length.value_or(size);
    restamp(false);
    ownEnd_ = std::min(now, std::max(ownEnd_, size));
    left_.size = now;
}

}  // namespace corvel
