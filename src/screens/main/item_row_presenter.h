// What a Review row says of its item: which files still need the user, the coloured status with
// its button, the second line, and what choosing the row does to the model. Plain functions of an
// item and the confirmed files.
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "app/app_model.h"
#include "identify/library_item.h"

namespace corvel {

namespace ItemRowPresenter {

using FileSet = AppModel::FileSet;

struct Status {
    // Green "Ready" when true; orange otherwise.
    bool ready = true;
    QString text;
    QString button;
    // Why the item's files will be skipped, shown in place of the second line; empty otherwise.
    QString why;

    bool operator==(const Status&) const = default;
};

// The file still needs the user: its verdict asks for a look and it is not confirmed.
bool isOpen(const ResolvedFile& file, const FileSet& confirmed);
int openCount(const LibraryItem& item, const FileSet& confirmed);
// "1 episode needs a look", "3 episodes need a look", "1 needs a look".
QString countText(MediaKind kind, int open);
Status status(const LibraryItem& item, const FileSet& confirmed);
// The same, told by each file's position in the item whether it is confirmed and why it will be
// skipped when the queue is asked to take it. A ready item with files that will be skipped says so
// in orange; any item with such files gives the reason of the first in place of its second line.
using ConfirmedAt = std::function<bool(size_t file)>;
using SkippedAt = std::function<std::optional<std::string>(size_t file)>;
Status statusAt(const LibraryItem& item, const ConfirmedAt& confirmed, const SkippedAt& skipped = {});
// The name of the item's one file when its row names it ("Heat (copy).mp4"), else empty.
QString namedFile(const LibraryItem& item, bool namesFile);
// "Season 2 · 10 episodes · 2019", "Movie · 2010 · MKV, will become M4V"; when the row names its
// file, the file's name first: "Heat (copy).mp4 · Movie · 1995".
QString subtitle(const LibraryItem& item, bool namesFile = false);
// What the row's second line says: the subtitle, or why its files will be skipped in its place,
// after the file's name when the row names its file ("Heat (copy).mkv · MPEG-2 video: …").
QString secondLine(const QString& subtitle, const QString& namedFile, const Status& status);
// Of each item, whether its row names its file: another item of another file would read the same,
// as two files matched to one film do.
std::vector<bool> namesFiles(const std::vector<LibraryItem>& items);
// The first open file whose identity is ambiguous: the one the row asks to choose for.
const ResolvedFile* pickFile(const LibraryItem& item, const FileSet& confirmed);

// Choosing the row: `onSelect` first, then the selection, the inspector on the file that most
// needs attention and, for an ambiguous file, the match picker.
void select(AppModel& model, const LibraryItem& item, const std::function<void()>& onSelect = {});

}  // namespace ItemRowPresenter

// The texts and the one button of the Review screen around its list.
namespace ReviewPresenter {

using Phase = AppModel::Phase;

// The progress bar's fraction while working; none for the busy bar (no total yet).
std::optional<double> progressFraction(const Phase& phase);
// "Reading 12 files · 3 of 12", or the message alone while there is no total.
QString progressText(const Phase& phase);
// Empty for 0.
QString needsCheckingText(int count);
QString addTitle(int readyItems);
bool addEnabled(int readyItems, bool queueActive, bool adding, Phase::Kind phase);
QString lockedNote();

}  // namespace ReviewPresenter
}  // namespace corvel
