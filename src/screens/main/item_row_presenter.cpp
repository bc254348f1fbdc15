/*
 * Turns a library item and the user's confirmations into the words of its Review row, and a chosen
 * row into changes of the model. Both status functions run the same two passes over the item's
 * files, one for what is open and one for what will be skipped, and differ in how they learn that
 * a file is confirmed. The second line builds on the subtitle, and gives way to the reason for
 * skipping when there is one. The rest words the screen's progress and its button. Nothing is kept
 * between calls.
 */
#include "screens/main/item_row_presenter.h"

#include <QStringList>
#include <algorithm>

#include "foundation/file_key.h"
#include "foundation/text.h"
#include "screens/kit/told_apart.h"

namespace corvel {

namespace {

const QString separator = QStringLiteral(" · ");

QString decimal(int64_t number) { return QString::number(number); }

}  // namespace

namespace ItemRowPresenter {

bool isOpen(const ResolvedFile& file, const FileSet& confirmed) {
    return !file.verdict.isCertain() && !confirmed.contains(FileKey(file.file.url));
}

int openCount(const LibraryItem& item, const FileSet& confirmed) {
    return static_cast<int>(std::count_if(item.files.begin(), item.files.end(),
                                          [&](const ResolvedFile& file) { return isOpen(file, confirmed); }));
}

// Only a count of exactly 1 takes the singular. statusWith() deals with 0 before it comes here.
QString countText(MediaKind kind, int open) {
    if (kind == MediaKind::tv) return decimal(open) + (open == 1 ? " episode needs a look" : " episodes need a look");
    return decimal(open) + " needs a look";
}

namespace {

// `isOpen(file, at)` for the file at `at` of the item.
template <class IsOpen>
Status statusWith(const LibraryItem& item, IsOpen&& isOpen, const SkippedAt& skipped = {}) {
    int open = 0;
    bool pick = false;
    bool byHand = false;
    for (size_t at = 0; at < item.files.size(); ++at) {
        const ResolvedFile& file = item.files[at];
        if (!isOpen(file, at)) continue;
        ++open;
        // Both flags come from open files alone, so an ambiguous file stops asking for a choice
        // once it is confirmed.
        pick = pick || file.ambiguous;
        byHand = byHand || (file.match && file.match->byHand());
    }
    int skipping = 0;
    std::optional<std::string> why;
    // An empty `skipped` ends the loop before its first pass, since calling an empty std::function
    // throws. The first reason is kept; later files only add to the count.
    for (size_t at = 0; skipped && at < item.files.size(); ++at) {
        auto reason = skipped(at);
        if (!reason) continue;
        ++skipping;
        if (!why) why = std::move(reason);
    }
    const QString reason = why ? QString::fromStdString(Text::upperFirst(*why)) : QString();
    if (open == 0) {
        if (skipping == 0) return {true, QStringLiteral("Ready"), QStringLiteral("Details")};
        QString text = QStringLiteral("Will be skipped");
        if (item.kind == MediaKind::tv)
            text = decimal(skipping) + (skipping == 1 ? " episode will be skipped" : " episodes will be skipped");
        return {false, text, QStringLiteral("Details"), reason};
    }
    // An ambiguous file outranks one matched by hand, and both outrank the count: of 3 open
    // episodes with 1 ambiguous, the row says "Check this" and offers "Choose…", not "3 episodes
    // need a look".
    if (pick) return {false, QStringLiteral("Check this"), QStringLiteral("Choose\u2026"), reason};
    if (byHand) return {false, QStringLiteral("Check this"), QStringLiteral("Review"), reason};
    return {false, countText(item.kind, open), QStringLiteral("Review"), reason};
}

}  // namespace

Status status(const LibraryItem& item, const FileSet& confirmed) {
    return statusWith(item, [&](const ResolvedFile& file, size_t) { return isOpen(file, confirmed); });
}

// `confirmed` must hold a function, as it is called for each file of the item; `skipped` may be
// empty.
Status statusAt(const LibraryItem& item, const ConfirmedAt& confirmed, const SkippedAt& skipped) {
    return statusWith(
        item, [&](const ResolvedFile& file, size_t at) { return !confirmed(at) && !file.verdict.isCertain(); },
        skipped);
}

QString namedFile(const LibraryItem& item, bool namesFile) {
    if (!namesFile || item.files.size() != 1) return {};
    return QString::fromStdString(item.files.front().file.url.filename().string());
}

QString subtitle(const LibraryItem& item, bool namesFile) {
    QStringList parts;
    if (const QString name = namedFile(item, namesFile); !name.isEmpty()) parts << name;
    if (item.kind == MediaKind::tv) {
        if (item.season) parts << "Season " + decimal(*item.season);
        const auto count = static_cast<int64_t>(item.files.size());
        parts << decimal(count) + (count == 1 ? " episode" : " episodes");
    } else {
        parts << "Movie";
    }
    if (item.year) parts << decimal(*item.year);
    if (item.kind != MediaKind::tv && !item.files.empty()) {
        // Lowercased first, so that ".MKV" is noticed too.
        const QString extension = QString::fromStdString(item.files.front().file.url.extension().string()).toLower();
        if (extension == ".mkv") parts << "MKV, will become M4V";
    }
    return parts.join(separator);
}

QString secondLine(const QString& subtitle, const QString& namedFile, const Status& status) {
    if (status.why.isEmpty()) return subtitle;
    return namedFile.isEmpty() ? status.why : namedFile + separator + status.why;
}

// The first function gives what a row reads without a file name, the second what it stands for:
// its one file, or the item's id where there are more files or none.
std::vector<bool> namesFiles(const std::vector<LibraryItem>& items) {
    return ToldApart::namesFile(
        items, [](const LibraryItem& item) { return QString::fromStdString(item.title) + '\n' + subtitle(item); },
        [](const LibraryItem& item) {
            return item.files.size() == 1 ? FileKey(item.files.front().file.url).string() : "item " + item.id;
        });
}

// The pointer goes into `item.files`, so it lasts no longer than the item; null when nothing open
// is ambiguous.
const ResolvedFile* pickFile(const LibraryItem& item, const FileSet& confirmed) {
    for (const ResolvedFile& file : item.files)
        if (file.ambiguous && isOpen(file, confirmed)) return &file;
    return nullptr;
}

void select(AppModel& model, const LibraryItem& chosen, const std::function<void()>& onSelect) {
    // The action may change the model; what is chosen is this item as it was.
    const LibraryItem item = chosen;
    if (onSelect) onSelect();
    model.setReviewID(item.id);
    model.setInspectorShown(true);
    // Points into the copy, not the model. The confirmations are read after the action, so a file
    // it has just confirmed is not picked.
    const ResolvedFile* pick = pickFile(item, model.confirmed());
    if (pick)
        model.setInspectorFile(pick->file.url);
    else if (!item.files.empty())
        model.setInspectorFile(item.files.front().file.url);
    else
        model.setInspectorFile(std::nullopt);
    if (pick) model.setMatchPickerURL(pick->file.url);
}

}  // namespace ItemRowPresenter

namespace ReviewPresenter {

std::optional<double> progressFraction(const Phase& phase) {
    if (phase.total < 1) return std::nullopt;
    // A count past the total still gives a full bar: 13 of 12 is 1.0.
    return std::clamp(static_cast<double>(phase.done) / static_cast<double>(phase.total), 0.0, 1.0);
}

QString progressText(const Phase& phase) {
    const QString message = QString::fromStdString(phase.message);
    if (phase.total < 1) return message;
    return message + separator + decimal(phase.done) + " of " + decimal(phase.total);
}

QString needsCheckingText(int count) {
    if (count < 1) return {};
    if (count == 1) return "1 needs checking";
    return decimal(count) + " need checking";
}

// 0 reads "Add All to Queue" as well, but addEnabled() then refuses it.
QString addTitle(int readyItems) { return readyItems == 1 ? "Add to Queue" : "Add All to Queue"; }

bool addEnabled(int readyItems, bool queueActive, bool adding, Phase::Kind phase) {
    return readyItems != 0 && !queueActive && !adding && phase == Phase::Kind::done;
}

QString lockedNote() {
    return QStringLiteral(
        "Files in your Media Library are locked: turn on \u201CAllow changes to my Media Library\u201D in Settings "
        "to write to them.");
}

}  // namespace ReviewPresenter
}  // namespace corvel
