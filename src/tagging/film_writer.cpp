#include "tagging/film_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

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
        case Act::moved:
            if (written) return "the film was moved or deleted while Corvel was writing to it";
            return "the file was moved or deleted while it was being processed";
        case Act::added:
            if (written) return TagWriter::addedWords;
            break;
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
    // Only where the writer knows the time its own last bytes left: the change time is not asked, as
    // a link made to the film, or a rename, moves it without touching a byte.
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
        if (::lstat(file_.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return Act::moved;
        throw std::system_error(errno, std::generic_category(), "cannot look at " + file_.string());
    }
    return difference(*now, true, left_.size);
}

std::optional<FilmWriter::Act> FilmWriter::actNow(std::optional<Act> known) const {
    std::optional<Act> seen;
    try {
        seen = look();
        if (seen == Act::moved || seen == Act::replaced) return seen;
        const uint64_t now = length();
        if (now > ownEnd_) return Act::added;
        if (now < ownEnd_) return Act::cut;
    } catch (const std::exception&) {
        return known;
    }
    return known ? known : seen;
}

bool FilmWriter::onlyOwnBytes(uint64_t end) const {
    if (copies_.empty()) return true;
    constexpr size_t page = 4096;
    constexpr size_t chunk = 256 * page;
    try {
        std::vector<Fd> files;
        files.push_back(Fd(::dup(film_)));
        for (const auto& copy : copies_) files.push_back(openForReading(copy));
        std::vector<std::vector<uint8_t>> bytes(files.size(), std::vector<uint8_t>(chunk));
        bool mixed = false;  // the one page where a write stopped part way was met
        for (uint64_t at = 0; at < end; at += chunk) {
            for (size_t i = 0; i < files.size(); ++i) {
                const size_t read = readAtOrThrow(files[i].get(), bytes[i].data(), chunk, at);
                std::fill(bytes[i].begin() + static_cast<std::ptrdiff_t>(read), bytes[i].end(), 0);
            }
            const size_t upTo = static_cast<size_t>(std::min<uint64_t>(chunk, end - at));
            for (size_t offset = 0; offset < upTo; offset += page) {
                const size_t count = std::min(page, upTo - offset);
                const uint8_t* film = bytes[0].data() + offset;
                bool own = false;
                for (size_t i = 1; i < files.size() && !own; ++i)
                    own = std::memcmp(film, bytes[i].data() + offset, count) == 0;
                if (own) continue;
                if (mixed) return false;
                mixed = true;
                for (size_t b = 0; b < count; ++b) {
                    bool known = false;
                    for (size_t i = 1; i < files.size() && !known; ++i) known = film[b] == bytes[i][offset + b];
                    if (!known) return false;
                }
            }
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

uint64_t FilmWriter::length() const { return lengthOf(film_); }

void FilmWriter::restamp(bool own) {
    const auto now = FileStamp::of(film_);
    if (!now) return;
    left_ = *now;
    if (own) ownEnd_ = now->size;
}

void FilmWriter::begin() {
    stepBegun_ = true;
    wroteAny_ = true;
    stepFloor_ = left_.size;
    stepReach_ = left_.size;
}

void FilmWriter::blockIn(int fd) {
    const auto now = FileStamp::of(fd);
    if (!now) throw std::system_error(errno, std::generic_category(), "cannot read the file's length");
    if (const auto act = difference(*now, false, left_.size)) throw Interference(*act, true);
    left_ = *now;
}

void FilmWriter::failed() {
    std::optional<Act> act;
    if (stepBegun_) {
        stepBegun_ = false;
        if (const auto now = FileStamp::of(film_)) {
            if (now->size > stepReach_) {
                act = Act::added;
                // The added bytes begin where the step's own bytes end: at its reach when the film
                // holds only Corvel's bytes up to there, else no further than the length it kept.
                ownEnd_ = onlyOwnBytes(stepReach_) ? stepReach_ : stepFloor_;
                left_.size = ownEnd_;
            } else if (now->size < stepFloor_) {
                act = Act::cut;
            } else {
                // A length the step can have left is its own, whatever bytes another program wrote.
                left_ = *now;
                ownEnd_ = now->size;
                if (!onlyOwnBytes(now->size)) act = Act::changed;
            }
        }
    }
    // A step that could not even open the film because it left its path says so.
    try {
        if (const auto path = look(); path == Act::moved || path == Act::replaced) act = path;
    } catch (const std::exception&) {
        // The path can't be looked at: the step's own failure says why.
    }
    if (act) throw Interference(*act, wroteAny_);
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
            begin();
            stepReach_ = std::max({stepReach_, end, length.value_or(0)});
            return;
        }
        if (also) also(fd, true);
        ownEnd_ = std::max(ownEnd_, end);
        check(fd, false, std::max(left_.size, end), true, true);
        // Without a length of its own the step keeps the film's, which is its floor already.
        if (length) stepFloor_ = std::min(stepFloor_, *length);
    };
    try {
        FileOps::patch(file_, {{offset, bytes, failure}}, "cannot open the file to write the tags", length, flush_,
                       guard);
    } catch (const Interference&) {
        stepBegun_ = false;
        throw;
    } catch (...) {
        failed();
        throw;
    }
    stepBegun_ = false;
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
            begin();
            stepReach_ = std::max({stepReach_, size, length.value_or(0)});
            if (size > left_.size) {
                // Grown first: bytes added while the copy goes in then land past it.
                if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
                    FileOps::throwSystem("cannot set final size", errno);
                ownEnd_ = size;
                stepFloor_ = size;
                left_.size = size;
                // The blocks that follow find the film as the growth left it.
                blockIn(fd);
            }
            return;
        }
        ownEnd_ = std::max(ownEnd_, size);
        // Every block's stamp was taken: the film is as the last block left it, to the time.
        check(fd, true, left_.size, true, true);
        stepFloor_ = std::min(stepFloor_, length.value_or(size));
    };
    const FileOps::Guard eachBlock = [&](int fd, bool written) {
        if (written) return blockIn(fd);
        check(fd, true, left_.size, true);
    };
    try {
        FileOps::overwriteInPlace(file_, from, progress, guard, length, eachBlock, flush_);
    } catch (const Interference&) {
        stepBegun_ = false;
        throw;
    } catch (...) {
        failed();
        throw;
    }
    stepBegun_ = false;
    const uint64_t now = length.value_or(size);
    restamp(false);
    ownEnd_ = std::min(now, std::max(ownEnd_, size));
    left_.size = now;
}

}  // namespace corvel
