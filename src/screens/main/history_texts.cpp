/*
 * Turns history entries into the words, times and choices the History screen needs, without
 * touching a widget. ShortTime is the one piece that holds state: an ICU formatter made once and
 * reused for each time. The poster and reveal choices are worked out from the disk on each call
 * and nothing is remembered, so two calls can differ and a caller that draws often should keep the
 * answer.
 */
#include "screens/main/history_texts.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <system_error>

#include "app/history_posters.h"
#include "foundation/atomic_file.h"
#include "screens/kit/image_loader.h"
#include "screens/kit/pictures.h"

namespace corvel::HistoryTexts {

namespace {

namespace fs = std::filesystem;

// The picture loader takes no local picture larger than this.
constexpr uintmax_t largestLocalPicture = 20 * 1024 * 1024;

QString files(size_t count) { return QString::number(count) + (count == 1 ? " file" : " files"); }

}  // namespace

QString restoreTitle() { return "Restore original details?"; }

// Only a single entry is named, by the last part of its path, so front() is never reached for an
// empty list, which would read "these 0 files".
QString restoreMessage(const std::vector<HistoryEntry>& entries) {
    const size_t count = entries.size();
    const QString which =
        count == 1 ? "\u201C" + QString::fromStdString(fs::path(entries.front().path).filename().string()) + "\u201D"
                   : "these " + QString::number(count) + " files";
    return "The tags and covers " + which +
           " had before Corvel first changed them are put back. The picture and sound are not touched.";
}

QString restoreButton(size_t count) { return "Restore " + files(count); }

struct ShortTime::Formatter {
    std::unique_ptr<icu::DateFormat> format;
};

// An empty locale or time zone leaves ICU's default in place. ICU may give no formatter at all,
// hence the check before the zone is set; adoptTimeZone takes ownership of the zone.
ShortTime::ShortTime(const HistoryRows::Environment& environment) : formatter_(std::make_unique<Formatter>()) {
    const icu::Locale locale =
        environment.locale.empty() ? icu::Locale::getDefault() : icu::Locale(environment.locale.c_str());
    formatter_->format.reset(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
    if (formatter_->format && !environment.timeZone.empty())
        formatter_->format->adoptTimeZone(
            icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(environment.timeZone)));
}

ShortTime::~ShortTime() = default;
ShortTime::ShortTime(ShortTime&&) noexcept = default;
ShortTime& ShortTime::operator=(ShortTime&&) noexcept = default;

// Without a formatter the text is empty. UDate counts milliseconds since the epoch, and both
// string types hold UTF-16, so the buffer is copied as it is, with its length because it need not
// end in a zero.
QString ShortTime::operator()(IsoTime::TimePoint time) const {
    if (!formatter_->format) return {};
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    icu::UnicodeString text;
    formatter_->format->format(static_cast<UDate>(millis), text);
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// A row of three entries, one failed, one a restore and one done with a saved original, gives just
// the last. The disk is asked last, after the cheap tests.
std::vector<HistoryEntry> restorable(const HistoryRow& row, const HistoryRows::Environment& environment) {
    std::vector<HistoryEntry> found;
    for (const HistoryEntry& entry : row.entries)
        if (entry.result == "done" && !entry.isRestore.value_or(false) && environment.hasRestorePoint(entry.path))
            found.push_back(entry);
    return found;
}

// The size is tested before the read so that a huge file is never loaded: 20971520 bytes still
// pass, one more does not. Errors from the file system count as unreadable instead of throwing.
bool localPictureReads(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return false;
    const uintmax_t size = fs::file_size(file, error);
    if (error || size > largestLocalPicture) return false;
    const auto bytes = AtomicFile::read(file);
    return bytes && ImageBytes::formatOf(QByteArray::fromStdString(*bytes)) != ImageBytes::Format::none;
}

// At most one of the two sources is filled in; a readable local copy wins, so the remote address
// is not even made then.
PosterSource posterSource(const std::optional<std::string>& posterPath) {
    PosterSource source;
    if (!posterPath) return source;
    const fs::path local = HistoryPosters::file(*posterPath);
    if (localPictureReads(local)) {
        source.local = QString::fromStdString(local.string());
        return source;
    }
    source.remote = pictureAddress(posterPath, "w342");
    return source;
}

// The folder is looked at only when no file is left, and a bare file name has no parent folder to
// open. Both members stay empty when there is nothing to show.
Reveal reveal(const std::vector<HistoryEntry>& entries) {
    Reveal reveal;
    std::error_code error;
    for (const HistoryEntry& entry : entries)
        if (fs::exists(entry.path, error)) reveal.files.emplace_back(entry.path);
    if (!reveal.files.empty() || entries.empty()) return reveal;
    const fs::path folder = fs::path(entries.front().path).parent_path();
    if (!folder.empty() && fs::is_directory(folder, error)) reveal.folder = folder;
    return reveal;
}

}  // namespace corvel::HistoryTexts
