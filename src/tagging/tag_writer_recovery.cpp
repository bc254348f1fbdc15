// Finishing, at launch, a write over a user's file that the process did not live to complete.
#include "foundation/file_identity.h"
#include "foundation/file_ops.h"
#include "foundation/paths.h"
#include "foundation/run_control.h"
#include "tagging/recovery_guard.h"
#include "tagging/tag_writer.h"
#include "tagging/write_journal.h"

namespace corvel {
namespace fs = std::filesystem;

std::optional<std::string> TagWriter::recoverInterruptedWrite() {
    std::optional<WriteJournal> journal;
    try {
        journal = WriteJournal::pending();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!journal) return std::nullopt;
    const fs::path file = journal->file;
    const fs::path temp = journal->temp;
    const std::string name = file.filename().string();
    // The journal is outside input: it may only lead to finishing a write from a copy in one of
    // Corvel's own work folders, and never while that write is still going on.
    if (!RecoveryGuard::pointsIntoWorkRoot(file, temp))
        return RecoveryGuard::outsideSentence(file, Paths::journalFile());
    if (RecoveryGuard::writeStillRunning(temp)) return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(temp, ec) || FileOps::size(temp) != journal->size) {
        // A copy of another size is left for the work-folder clean-up.
        WriteJournal::remove();
        return "A previous write to " + name +
               " was interrupted and its verified copy is gone. Check the file by playing it.";
    }
    // A file put in the place of the one being written, or a copy changed since, would make the
    // finished write another file's bytes or bytes nobody verified: both are left as they are.
    if (journal->ino && FileIdentity::isAnotherFile(FileIdentity{journal->dev.value_or(0), *journal->ino}, file))
        return "The file at " + file.string() +
               " changed since Corvel's last write was cut short, so Corvel left it alone. The copy it was writing is "
               "kept at " +
               temp.string() + ".";
    try {
        RunControl control;
        if (!FileOps::filesEqual(temp, file, control)) {
            if (journal->sha256 && FileOps::hashFile(temp, true, control) != *journal->sha256)
                return "The copy Corvel was writing to " + file.string() +
                       " changed since that write was cut short, so Corvel left the file alone. The copy is kept at " +
                       temp.string() + ".";
            FileOps::overwriteInPlace(file, temp);
            if (!FileOps::filesEqual(temp, file, control)) throw MFError("compare failed");
        }
    } catch (const std::exception& e) {
        const MFError* error = dynamic_cast<const MFError*>(&e);
        return "A previous write to " + name + " was interrupted and finishing it failed (" +
               (error ? error->description() : std::string(e.what())) + "). The verified copy is at " + temp.string() +
               ".";
    }
    // The journal goes first: a death between the two then leaves only a folder for the clean-up,
    // never a journal whose copy is gone.
    WriteJournal::remove();
    fs::remove_all(temp.parent_path(), ec);
    if (journal->kind == "original")
        return "A previous write to " + name + " was interrupted. Its original was put back and checked byte for byte.";
    return "A previous write to " + name + " was interrupted. It has been finished and checked byte for byte.";
}

}  // namespace corvel
