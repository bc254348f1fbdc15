// The one writer of a user's film. Every byte Corvel writes into a film and every change of its
// length go through it: the details write and its undoing, the whole-file write, its retries and
// its undoing, and the launch's finishing of a write cut short. It remembers how Corvel's own last
// step left the film (which file, its length, its modification time, and its bytes by their
// fingerprints) and, right before each write and each length change, finds the film still so: the
// bytes it is about to write over are read and compared with what it left there, whatever the clock
// says. Anything else is another program's doing, and the writer refuses to go on rather than write
// over it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/chunk_prints.h"
#include "foundation/file_identity.h"
#include "foundation/file_ops.h"
#include "foundation/run_control.h"

namespace corvel {

class FilmWriter {
public:
    // What another program did to the film since Corvel's last step.
    // `moved`: no file is at the film's path any more.
    enum class Act { replaced, moved, added, cut, changed };

    // A step refused because of `act`. `written` when an earlier step, or this one, already changed
    // the film; `complete` when it was refused right before its length change, every one of its
    // bytes written.
    class Interference : public MFError {
    public:
        Interference(Act act, bool written, bool complete = false);
        Act act;
        bool written;
        bool complete;
    };

    // The words for what another program did, once Corvel has written into the film: "another
    // program added to this file while Corvel was writing to it", "… shortened this file …", "…
    // changed this file …"; for another file at the path, "the file was replaced while Corvel was
    // working on it"; for none, "the film was moved or deleted while Corvel was writing to it".
    // Before Corvel's first byte, a film of another length or time is "the file changed while it was
    // being processed", and one gone from its path "the file was moved or deleted while it was
    // being processed".
    static std::string words(Act act, bool written);

    // `film` is the film's descriptor, which the caller holds open while the writer lives, so that
    // no other file can be given its inode number; `lastLook` is the film as the caller last saw
    // it, which the first step must find.
    FilmWriter(std::filesystem::path file, int film, const FileStamp& lastLook, FileOps::Flush flush = {});

    // Writes `bytes` at `offset`, then sets the film's length to `length` when given. `also` is
    // asked on the written descriptor as a FileOps guard is: right after the writer's own check
    // before the first byte, and before the writer's own check of the length.
    void writeAt(uint64_t offset, std::span<const uint8_t> bytes, std::optional<uint64_t> length,
                 const std::string& failure, const FileOps::Guard& also = {});
    // Writes all of `from` over the film from its first byte, then sets its length to `length`, or
    // to `from`'s. A film shorter than `from` is first grown to `from`'s length, so that bytes
    // another program adds meanwhile land past what Corvel writes and are seen. The film is looked
    // at before every block as before the first byte, and after each block its stamp is taken again,
    // so that anything another program does while the copy goes in stops it at the next block.
    void writeWhole(const std::filesystem::path& from, std::optional<uint64_t> length,
                    const FileOps::Progress& progress = {});

    // The files whose bytes Corvel may have left in the film: its former bytes and every copy
    // written into it. After a step that failed part way, a film that holds other bytes within its
    // own part was changed by another program. `runs` says in which order the film can hold them
    // from its first byte, by their places in `copies`, as the writes in their order can have left
    // it: each write goes in from the film's start, so a film whose first write stopped holds the
    // copy written up to there and its former bytes after, and a put-back stopped after that the
    // former bytes, the copy, then the former bytes again. Any run may be empty.
    void ownCopies(std::vector<std::filesystem::path> copies, std::vector<size_t> runs) {
        copies_ = std::move(copies);
        runs_ = std::move(runs);
    }
    // A new write of the copy at `copy` in `copies` begins from the film's first byte: its run
    // comes first, before every run the film can hold now.
    void writesFirst(size_t copy) { runs_.insert(runs_.begin(), copy); }
    // The film's bytes as the caller knows them now, by their fingerprints (the staged copy's, read
    // from the film). Where the writer knows neither these nor the bytes it wrote itself, it compares
    // what it is about to write over with its own copies' bytes there.
    void expect(ChunkPrints prints) { expected_ = std::move(prints); }
    // Called right after each block's bytes went in, before the writer looks at the film again: a
    // test acts there, as another program writing at that moment would.
    void afterEachBlock(std::function<void()> call) { afterEachBlock_ = std::move(call); }
    // Called right before each read of one of Corvel's own copies: a test fails a read there.
    void beforeCopyRead(std::function<void()> call) { beforeCopyRead_ = std::move(call); }
    // Called right before each read of the film's own bytes while the writer looks at them: a test
    // fails a read there.
    void beforeFilmRead(std::function<void()> call) { beforeFilmRead_ = std::move(call); }

    // What another program did since Corvel's last step, as the film's path shows it now; none when
    // the film is as that step left it. Throws when the path can't be looked at for another reason
    // than that nothing is there.
    std::optional<Act> look() const;
    // The one answer to what another program did, once Corvel knows of something (`known`, such as
    // bytes that read back otherwise than written): another file or none at the path first, then a
    // film longer or shorter than Corvel's own end, then `known`, then what look() sees. A path that
    // can't be looked at is taken for `known`.
    std::optional<Act> actNow(std::optional<Act> known) const;
    // Whether the film's bytes up to `end` are what Corvel's own copies can have left there: `end`
    // is one copy's length, or lies between two where every byte past the shorter is the longer's
    // own (a write that grew the film stopped there); every page is one copy's at the same place
    // (past a copy's end, zeros), the pages' copies following the runs the writes' order allows,
    // but for at most one page where a write stopped part way, which begins as the page before it
    // and ends as the page after it, so never the last one. Where it answers true, the writer takes
    // the film's bytes as read for what it expects there from then on. Throws where it can't judge:
    // a read or an open that fails, or no copies to judge by.
    bool judge(uint64_t end);
    // judge(), answering false where it can't judge: a film that can't be looked at is never taken
    // for Corvel's own.
    bool onlyOwnBytes(uint64_t end);
    // Whether a step failed and the film could not be read back after it, so that no one knows yet
    // whose bytes it holds: until settle() has judged it, nothing more is written into it.
    bool unjudged() const { return unjudged_; }
    // Judges the film a failed step left unread, as the next start would: none where it holds only
    // the bytes Corvel's own copies can have left there in the order of its writes (or where no
    // step left it unread), `changed` where it holds others. Throws where it still can't be read.
    std::optional<Act> settle();
    // Takes the bytes another program added past Corvel's own end as part of the film as it is now,
    // once the caller has made sure its own part holds nothing of another program's: the next step
    // starts from them, and never cuts them.
    void keepAdded();

    // The length Corvel's own steps left the film at; bytes past it are another program's.
    uint64_t ownEnd() const { return ownEnd_; }
    // The film's length now, read on its descriptor.
    uint64_t length() const;
    // Whether any step has changed the film.
    bool wroteAny() const { return wroteAny_; }
    const std::filesystem::path& file() const { return file_; }

    // Whether the film's bytes from `from` on, `count` of them, are those of `other` there; false
    // where either can't be read.
    bool holds(const std::filesystem::path& other, uint64_t from, uint64_t count) const;
    // holds(), throwing where either can't be read.
    bool matches(const std::filesystem::path& other, uint64_t from, uint64_t count) const;

private:
    // Refuses the step about to write into `fd` unless it is the film, `expectedLength` long and,
    // before its first byte (`exact`), with the times Corvel's last step left it.
    void check(int fd, bool exact, uint64_t expectedLength, bool written, bool complete = false) const;
    std::optional<Act> difference(const FileStamp& now, bool exact, uint64_t expectedLength) const;
    void restamp(bool own);
    // A step begins: the film is as long as the last step left it.
    void begin();
    // Takes the film's stamp right after one of the step's own blocks, which left its length as it was.
    void blockIn(int fd);
    // Reads the film's bytes from `from` to `to` (no further than its end), a bounded piece at a
    // time, and refuses the step unless each chunk is as the writer last left it, or, where it
    // doesn't know, holds only its own copies' bytes, with one page mixing two of them allowed in a
    // step. `written`: the film was changed already, as the refusal says; `complete`: every byte of
    // the step went in, and the bytes looked at are those its length change would cut off.
    void requireExpected(uint64_t from, uint64_t to, bool written, bool complete = false);
    // Before a step's first byte: a film a failed step left unread is judged first, and refused
    // where it holds another program's bytes.
    void requireJudged();
    // Before a length change to `length` from `now`: the bytes it would cut off are looked at as a
    // block's are before it goes in.
    void requireCutOwn(uint64_t length, uint64_t now);
    // After a step failed for another reason than another program, the film is taken as that step
    // can have left it: no shorter than the length the step set or kept, no longer than the longer
    // of its length before and the step's own reach, and holding only Corvel's bytes. Anything else
    // is another program's act, refused as such; so is a film gone from its path.
    void failed();
    // Judges the film's bytes up to `end` after a failed step: none where they could not be read,
    // and the film is then left unjudged.
    std::optional<bool> judgedAfterFailure(uint64_t end);
    // Reads the film's bytes into `into` from `at`; short only at the film's end.
    size_t readFilm(uint8_t* into, size_t count, uint64_t at) const;

    std::filesystem::path file_;
    int film_;
    FileOps::Flush flush_;
    FileStamp left_;
    uint64_t ownEnd_;
    bool wroteAny_ = false;
    // For the step under way, once past its first look: the length it set or kept, and how far it
    // may have made the film reach.
    bool stepBegun_ = false;
    uint64_t stepFloor_ = 0;
    uint64_t stepReach_ = 0;
    // The step began with another program's bytes kept past Corvel's own end, which it never reaches.
    bool stepKeepsAdded_ = false;
    // A failed step left the film unread, to be judged up to `unjudgedEnd_` before anything more goes in.
    bool unjudged_ = false;
    uint64_t unjudgedEnd_ = 0;
    // Pages mixing two copies that the step's looks may still meet.
    int mixedLeft_ = 0;
    std::vector<std::filesystem::path> copies_;
    std::vector<size_t> runs_;
    ChunkPrints expected_;
    std::function<void()> afterEachBlock_;
    std::function<void()> beforeCopyRead_;
    std::function<void()> beforeFilmRead_;
    std::vector<uint8_t> scratch_;
};

}  // namespace corvel
