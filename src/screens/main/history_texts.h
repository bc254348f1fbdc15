// What the History screen says and decides without a window: the restore question's texts, the
// time of a row, which entries of a row can have their original details put back, where a row's
// poster comes from and what "Show in Files" opens.
#pragma once

#include <QString>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "screens/main/history_rows.h"

namespace corvel::HistoryTexts {

QString restoreTitle();
// "The tags and covers these 2 files had before …", counts in plain digits; one file by its name:
// "The tags and covers “Heat.mp4” had before …".
QString restoreMessage(const std::vector<HistoryEntry>& entries);
// "Restore 1 file", "Restore 3 files".
QString restoreButton(size_t count);

// A row's time in the short time style of the environment's locale and time zone.
class ShortTime {
public:
    explicit ShortTime(const HistoryRows::Environment& environment);
    ~ShortTime();
    ShortTime(ShortTime&&) noexcept;
    ShortTime& operator=(ShortTime&&) noexcept;
    QString operator()(IsoTime::TimePoint time) const;

private:
    struct Formatter;
    std::unique_ptr<Formatter> formatter_;
};

// The entries of the row, in row order, that were written successfully, are no restore themselves
// and have a saved original.
std::vector<HistoryEntry> restorable(const HistoryRow& row, const HistoryRows::Environment& environment);

// Where a row's poster is read from: the local copy when it holds a picture, else the catalogue's
// address; none for a row without a poster path (the film tile stands in).
struct PosterSource {
    std::optional<QString> local;
    std::optional<QString> remote;
};
PosterSource posterSource(const std::optional<std::string>& posterPath);
// Whether the file holds a whole PNG or JPEG picture of a size the picture loader takes.
bool localPictureReads(const std::filesystem::path& file);

// What "Show in Files" does for the entries: select the files that still exist, in row order;
// when none does, open the folder that held the first one if that folder is still there.
struct Reveal {
    std::vector<std::filesystem::path> files;
    std::optional<std::filesystem::path> folder;
};
Reveal reveal(const std::vector<HistoryEntry>& entries);

}  // namespace corvel::HistoryTexts
