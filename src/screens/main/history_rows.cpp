/*
 * Turns History entries into days of worded rows that can be filtered and searched. The Index
 * constructor runs the stages in order: group() splits the entries by day and joins episodes,
 * wordedRow() writes each row's texts, nameFiles() tells rows that read alike apart, and
 * searchText() records what can be found. Afterwards pass(), each() and count() share one walk
 * over that data. Index rows carry no details; row() and build() add them. Entries must come in
 * date order, because a day is compared only with the section before it.
 */
#include "screens/main/history_rows.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/plain_text.h"
#include "foundation/details_text.h"
#include "foundation/text.h"
#include "screens/kit/told_apart.h"
#include "tagging/restore_points.h"
#include "tagging/tag_builder.h"
#include "tagging/tag_writer.h"

namespace corvel::HistoryRows {

namespace {

constexpr const char* middleDot = " \u00B7 ";

// ICU keeps time as milliseconds in a double, so anything finer is dropped on the way there and
// back.
UDate toUDate(TimePoint time) {
    return static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

TimePoint fromUDate(UDate date) {
    return TimePoint{
        std::chrono::duration_cast<TimePoint::duration>(std::chrono::milliseconds{static_cast<int64_t>(date)})};
}

// Days of the environment's calendar. Entries come in date order, so the last day found answers
// most questions without asking the calendar again.
class Days {
public:
    // An empty time zone or locale stands for the system's default.
    explicit Days(const Environment& environment) {
        UErrorCode status = U_ZERO_ERROR;
        icu::TimeZone* zone = environment.timeZone.empty()
                                  ? icu::TimeZone::createDefault()
                                  : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(environment.timeZone));
        const icu::Locale locale =
            environment.locale.empty() ? icu::Locale::getDefault() : icu::Locale(environment.locale.c_str());
        // The calendar takes ownership of `zone`, so it is not deleted here. If the calendar can't
        // be made, start() returns each time unchanged, and times then share a day only when they
        // are equal.
        calendar_.reset(icu::Calendar::createInstance(zone, locale, status));
        if (U_FAILURE(status)) calendar_.reset();
    }

    // The start of the day that holds `time`.
    TimePoint start(TimePoint time) {
        // The end is excluded: midnight belongs to the day it opens.
        if (known_ && time >= start_ && time < end_) return start_;
        if (!calendar_) return time;
        UErrorCode status = U_ZERO_ERROR;
        calendar_->setTime(toUDate(time), status);
        calendar_->set(UCAL_HOUR_OF_DAY, 0);
        calendar_->set(UCAL_MINUTE, 0);
        calendar_->set(UCAL_SECOND, 0);
        calendar_->set(UCAL_MILLISECOND, 0);
        const UDate start = calendar_->getTime(status);
        // Adds a calendar day and not 24 hours, so days of 23 or 25 hours at a clock change end at
        // the right moment.
        calendar_->add(UCAL_DATE, 1, status);
        const UDate end = calendar_->getTime(status);
        // Returns before the remembered day is touched, so a failure leaves the last good one in
        // place.
        if (U_FAILURE(status)) return time;
        start_ = fromUDate(start);
        end_ = fromUDate(end);
        known_ = true;
        return start_;
    }

    // The start of the day `days` after the one that holds `time`.
    TimePoint shifted(TimePoint time, int days) {
        // Goes to the start of the day, moves by whole days and takes the start again, so the
        // result compares equal to what start() gives for that day. As a side effect the
        // remembered day becomes the one moved to.
        if (!calendar_) return time;
        UErrorCode status = U_ZERO_ERROR;
        calendar_->setTime(toUDate(start(time)), status);
        calendar_->add(UCAL_DATE, days, status);
        const UDate moved = calendar_->getTime(status);
        return U_FAILURE(status) ? time : start(fromUDate(moved));
    }

    // Gives 0 without a working calendar, so all times then count as the same year.
    int year(TimePoint time) {
        if (!calendar_) return 0;
        UErrorCode status = U_ZERO_ERROR;
        calendar_->setTime(toUDate(time), status);
        const int year = calendar_->get(UCAL_EXTENDED_YEAR, status);
        return U_FAILURE(status) ? 0 : year;
    }

    const icu::Calendar* calendar() const { return calendar_.get(); }

private:
    // Its current time is scratch space: each method sets it before reading, and none may rely on
    // what an earlier call left.
    std::unique_ptr<icu::Calendar> calendar_;
    // Until the first day is found, start_ and end_ mean nothing.
    bool known_ = false;
    TimePoint start_{};
    TimePoint end_{};
};

// Two empty values are the same; an empty one and a filled one are not.
bool sameOptional(const auto& a, const auto& b) { return a.has_value() == b.has_value() && (!a || *a == *b); }

// The entry joins a group of its day only with the same show, season, run and restore flag.
bool joins(const HistoryEntry& first, const HistoryEntry& entry) {
    return first.show == entry.show && sameOptional(first.season, entry.season) && first.batchID == entry.batchID &&
           sameOptional(first.isRestore, entry.isRestore);
}

struct Section {
    TimePoint day;
    std::vector<std::vector<HistoryEntry>> groups;
};

// Entries of one group need not be neighbours: two episodes of one run with a film between them
// still share a row, at the place of the first. Entries keep their order inside a group, and its
// front() stands for the whole group in joins() and later in the row's wording.
std::vector<Section> group(const std::vector<HistoryEntry>& entries, Days& days) {
    std::vector<Section> sections;
    for (const HistoryEntry& entry : entries) {
        const TimePoint day = days.start(entry.date);
        if (sections.empty() || sections.back().day != day) sections.push_back({day, {}});
        auto& groups = sections.back().groups;
        auto joined = groups.end();
        // Without a show or a run the entry always gets a row of its own; otherwise films that
        // lack both would compare as equal.
        if (entry.show && entry.batchID)
            joined = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return joins(g.front(), entry); });
        if (joined != groups.end())
            joined->push_back(entry);
        else
            groups.push_back({entry});
    }
    return sections;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string trimSpacesAndTabs(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// For a film the year, or nothing when it is unknown. For a show, three entries of season 2 give
// "Season 2 · 3 episodes", and without a season just "3 episodes".
std::string countedSub(const HistoryEntry& first, size_t count) {
    if (!first.show) return first.year ? std::to_string(*first.year) : std::string();
    std::string sub;
    if (first.season) sub = "Season " + std::to_string(*first.season) + middleDot;
    return sub + std::to_string(count) + " episode" + (count == 1 ? "" : "s");
}

// The short name of one change: "Title changed: A → B" → "title".
std::string changeName(const std::string& change) {
    std::string name;
    size_t start = 0;
    // Looks for the first piece between colons that is not empty, so leading colons are skipped. A
    // text that is empty or all colons gives an empty name.
    while (start <= change.size()) {
        size_t end = change.find(':', start);
        if (end == std::string::npos) end = change.size();
        if (end > start) {
            name = change.substr(start, end - start);
            break;
        }
        start = end + 1;
    }
    name = Text::lower(name);
    // Each ending is tried once, in this order, on what the one before it left.
    for (std::string_view ending : {" changed", " updated", " added"})
        if (name.size() >= ending.size() && name.ends_with(ending)) name.resize(name.size() - ending.size());
    return name;
}

// A restore that put back what a file held when its restore point was saved, after older ones for its
// path were set aside: not necessarily its original details. Its message says where the older are.
bool restoredFromLaterPoint(const HistoryEntry& entry) {
    // An entry without the restore flag counts as no restore, whatever its message says.
    return entry.isRestore.value_or(false) && entry.message.starts_with(TagWriter::laterPointWords);
}

// Expects a name from changeName(), already in lower case. All but the last are compared by their
// beginning, as more words may follow.
bool droppedChange(const std::string& name) {
    return name.starts_with("converted") || name.starts_with("sound interleaved") || name.starts_with("left out") ||
           name == "media kind";
}

// Takes the largest figure after and the largest before among the entries, which may come from
// different files. Without any figure after, the result is empty and addDetails() leaves the line
// out.
std::string layoutValue(const std::vector<HistoryEntry>& entries) {
    std::optional<double> after;
    std::optional<double> before;
    for (const HistoryEntry& entry : entries) {
        if (entry.after) after = std::max(after.value_or(*entry.after), *entry.after);
        if (entry.before) before = std::max(before.value_or(*entry.before), *entry.before);
    }
    if (!after) return {};
    // Both figures are shown only if the first is larger by more than 0.005, about what two
    // decimals can show. A drop from 3.2 to 0.5 reads "3.20 s → 0.50 s (fixed)", while 0.5 alone
    // reads "0.50 s (good)" and 1.4 alone "1.40 s (over the limit)".
    if (!before || *before <= *after + 0.005)
        return Text::fixed(*after, 2) + " s (" + (*after <= 1.0 ? "good" : "over the limit") + ")";
    return Text::fixed(*before, 2) + " s \u2192 " + Text::fixed(*after, 2) + " s (fixed)";
}

std::string episodesValue(const std::vector<HistoryEntry>& entries) {
    std::string value;
    char number[16];
    // Runs from the last entry to the first, the reverse of the group's order. Season 1, episode 3
    // becomes "S01E03" before its title; a part that is unknown is left out.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (!value.empty()) value += ", ";
        if (entry->season) {
            std::snprintf(number, sizeof number, "S%02d", *entry->season);
            value += number;
        }
        if (entry->episode) {
            std::snprintf(number, sizeof number, "E%02d", *entry->episode);
            value += number;
        }
        value += " " + entry->title;
    }
    return value;
}

// The row without its details, and the explanation of a row that is not done.
// The entries are taken over by the row, and `deciding` points among them.
HistoryRow wordedRow(std::vector<HistoryEntry> taken, std::optional<Explanation>& explanation,
                     const HistoryEntry*& deciding) {
    assert(!taken.empty());
    HistoryRow row;
    // Where assertions are compiled out, no entries give a blank row.
    if (taken.empty()) return row;
    // `deciding` will point into this vector. Moving the vector hands over its buffer, so the
    // pointer holds when the row is moved; it would not follow a copy of the row.
    row.entries = std::move(taken);
    const std::vector<HistoryEntry>& entries = row.entries;
    const HistoryEntry& first = entries.front();
    row.title = first.show.value_or(first.title);
    row.sub = countedSub(first, entries.size());
    // The row shows the time of its latest entry, wherever that stands in the group.
    row.time = std::max_element(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
                   return a.date < b.date;
               })->date;
    // The first entry that is not "done" decides for the row, so one failed episode among ten
    // makes the whole row failed and its message is the one explained.
    deciding = nullptr;
    for (const HistoryEntry& entry : entries)
        if (entry.result != "done") {
            deciding = &entry;
            break;
        }
    row.done = deciding == nullptr;
    if (deciding) {
        // Any result other than the known words counts as a failure.
        row.status = deciding->result == "skipped"     ? "Skipped"
                     : deciding->result == "cancelled" ? "Cancelled"
                                                       : "Failed";
        row.failed = row.status == "Failed";
        explanation = PlainText::explain(deciding->message);
        const std::string message = Text::lower(deciding->message);
        // A failed check of the new file gets a fixed sentence. Other explanations follow "Failed:
        // " or the like, so their first letter becomes small, unless they open with the program's
        // own name.
        const std::string sentence =
            contains(message, "verification failed") || contains(message, "didn't match") ||
                    contains(message, "doesn't match")
                ? std::string("the new file didn't match the original, so it wasn't saved.")
                : (explanation->text.starts_with("Corvel") ? explanation->text : Text::lowerFirst(explanation->text));
        // Advice that contains "not changed" is shortened to "Your file is unchanged."; any other
        // advice follows in full.
        row.line = (row.failed ? std::string("Failed: ") : row.status + ": ") + sentence +
                   (contains(explanation->next, "not changed") ? std::string(" Your file is unchanged.")
                                                               : " " + explanation->next);
        return row;
    }
    row.status = "Done";
    // The first entry can speak for its group, because joins() only lets in entries with the same
    // flag.
    if (first.isRestore.value_or(false)) {
        row.line = std::any_of(entries.begin(), entries.end(), restoredFromLaterPoint)
                       ? "Details put back from a later restore point"
                       : "Original details put back";
        return row;
    }
    // The first summary present is used for the whole row, even if it is an empty text; the
    // wording below then treats it like none.
    std::string summary;
    for (const HistoryEntry& entry : entries)
        if (entry.summary) {
            summary = *entry.summary;
            break;
        }
    // Judged by the first entry alone. Two converted entries without a summary read "New .m4v
    // files · details and cover added".
    const bool conversion =
        first.how == "New .m4v" || std::any_of(first.changes.begin(), first.changes.end(),
                                               [](const auto& c) { return c.starts_with("converted to"); });
    if (conversion)
        row.line = std::string("New .m4v file") + (entries.size() == 1 ? "" : "s") +
                   (summary.empty() ? std::string(" \u00B7 details and cover added") : middleDot + summary);
    else
        row.line = summary.empty() || summary == TagBuilder::detailsAndCoverSummary
                       ? "Tagged \u00B7 details and cover updated in place"
                       : "Tagged" + std::string(middleDot) + summary;
    return row;
}

// Appends label and value pairs in the order they will be shown. `explanation` and `deciding` must
// come from the wordedRow() call that made this very row.
void addDetails(HistoryRow& row, const std::optional<Explanation>& explanation, const HistoryEntry* deciding,
                const Environment& environment) {
    const auto& entries = row.entries;
    if (entries.empty()) return;
    const HistoryEntry& first = entries.front();
    auto& details = row.details;
    // A single entry, or entries without a show, are named by the first one's file; several
    // episodes are listed instead.
    if (entries.size() == 1 || !first.show)
        details.emplace_back("File", std::filesystem::path(first.path).filename().string());
    else
        details.emplace_back("Episodes", episodesValue(entries));
    // A row that is not done gets only the explanation, the advice and the raw message. None of
    // the lines about changes below apply to it.
    if (deciding && explanation) {
        details.emplace_back("What happened", explanation->text);
        details.emplace_back("What to do", explanation->next);
        if (!deciding->message.empty()) details.emplace_back("Technical", deciding->message);
        return;
    }
    // Only the folder's own name is shown: "/films/New/a.m4v" gives "New".
    if (first.how == "New .m4v")
        details.emplace_back("Saved to", std::filesystem::path(first.path).parent_path().filename().string());
    std::vector<std::string> names;
    for (const HistoryEntry& entry : entries)
        for (const std::string& change : entry.changes) {
            // A cover, or a file's old cast-and-crew entries, left out is no change.
            if (change == TagBuilder::unreadableCoverNote || change == TagBuilder::unreadableMovieInfoNote ||
                change == TagBuilder::earlierMovieInfoNote)
                continue;
            std::string name = changeName(change);
            if (droppedChange(name)) continue;
            // Both kinds of description go by one name in the list.
            names.push_back(name == "long description" ? "description" : name);
        }
    names = unique(names);
    if (!names.empty()) {
        // Only the first name gets a capital, giving for example "Title, cover, description".
        names.front() = Text::upperFirst(names.front());
        std::string joined;
        for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
        details.emplace_back("Changed", joined);
    }
    if (std::string layout = layoutValue(entries); !layout.empty())
        details.emplace_back("Apple TV layout", std::move(layout));
    if (!first.isRestore.value_or(false)) details.emplace_back("Picture", "Copied exactly, not re-encoded");
    // The message of each such entry is shown, so a group may have several of these lines.
    for (const HistoryEntry& entry : entries)
        if (restoredFromLaterPoint(entry)) details.emplace_back("Restore point", entry.message);
    // One line is enough for the row, so the search stops at the first entry with a restore point.
    // With Environment::current() each question looks at the disk. Entries that are restores
    // themselves are passed over, and an environment without the function gives no line.
    for (const HistoryEntry& entry : entries)
        if (!entry.isRestore.value_or(false) && environment.hasRestorePoint &&
            environment.hasRestorePoint(entry.path)) {
            details.emplace_back("Original details", "Saved, can be restored from the right-click menu");
            break;
        }
}

// Rows of one file each that read the same as a row of another file (two files matched to one film)
// name their files first in their subtitles.
void nameFiles(const std::vector<HistoryRow*>& rows) {
    // The first function gives what the row reads as, with a line break so that title and subtitle
    // can't run together into a false match. The second gives which file it is about; a row of
    // several entries has no single file and uses its id.
    const std::vector<bool> names = ToldApart::namesFile(
        rows, [](const HistoryRow* row) { return row->title + '\n' + row->sub; },
        [](const HistoryRow* row) {
            return row->entries.size() == 1 ? row->entries.front().path : "row " + row->id();
        });
    for (size_t at = 0; at < rows.size(); ++at) {
        HistoryRow& row = *rows[at];
        if (!names[at] || row.entries.size() != 1) continue;
        const std::string name = std::filesystem::path(row.entries.front().path).filename().string();
        // A film of 1999 becomes "a.m4v · 1999", and one without a subtitle just "a.m4v".
        row.sub = row.sub.empty() ? name : name + middleDot + row.sub;
    }
}

// 0 passes every row, 1 the done ones, and any other number those not done: failed, skipped and
// cancelled.
bool passesFilter(const HistoryRow& row, int filter) { return filter == 0 || (filter == 1 ? row.done : !row.done); }

// In lower case, as Data::each() lowers the query too. The path of every entry is included, so an
// episode's file finds the row it was joined into.
std::string searchText(const HistoryRow& row) {
    std::string text = row.title + " " + row.sub + " " + row.line;
    for (size_t i = 0; i < row.entries.size(); ++i) text += " " + row.entries[i].path;
    return Text::lower(text);
}

}  // namespace

// Leaves the time zone and the locale empty, which Days and DayTitles read as the system's own.
Environment Environment::current() {
    return {
        [] { return std::chrono::system_clock::now(); },
        {},
        {},
        [](const std::string& path) {
            // With an error code the check answers false for a folder that can't be read instead
            // of throwing.
            std::error_code error;
            return std::filesystem::exists(RestorePoints::folder(path) / "ilst.bin", error);
        },
    };
}

// Words the row and adds its details in one go. The entries are copied, so the caller's stay as
// they are.
HistoryRow row(const std::vector<HistoryEntry>& entries, const Environment& environment) {
    std::optional<Explanation> explanation;
    const HistoryEntry* deciding = nullptr;
    HistoryRow made = wordedRow(entries, explanation, deciding);
    addDetails(made, explanation, deciding, environment);
    return made;
}

namespace {

// The day titles of one environment: its calendar and the two date formats are made once, which
// matters when a long History titles hundreds of days.
class DayTitles {
public:
    // Keeps a reference to the environment, which must outlive this object.
    explicit DayTitles(const Environment& environment) : environment_(environment), days_(environment) {}

    std::string operator()(TimePoint day) {
        // Asked anew for each title, so "Today" stays right if midnight passes in between.
        const TimePoint now = environment_.now ? environment_.now() : std::chrono::system_clock::now();
        const TimePoint start = days_.start(day);
        const TimePoint today = days_.start(now);
        if (start == today) return "Today";
        // Compares starts of days and not hours: at 00:10, an entry from 23:50 is already
        // yesterday's.
        if (start == days_.shifted(now, -1)) return "Yesterday";
        const bool thisYear = days_.year(day) == days_.year(now);
        icu::SimpleDateFormat* format =
            thisYear ? formatOf(thisYear_, "EEEE, MMMM d") : formatOf(otherYears_, "EEEE, MMMM d, yyyy");
        // An empty title is the result when no format could be made.
        if (!format) return {};
        icu::UnicodeString text;
        format->format(toUDate(day), text);
        std::string label;
        return text.toUTF8String(label);
    }

private:
    // Makes the format on first use and keeps it in the slot it is given. After a failure the slot
    // stays empty, so the next title tries again.
    icu::SimpleDateFormat* formatOf(std::unique_ptr<icu::SimpleDateFormat>& format, const char* pattern) {
        if (format) return format.get();
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale locale =
            environment_.locale.empty() ? icu::Locale::getDefault() : icu::Locale(environment_.locale.c_str());
        auto made = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(pattern), locale, status);
        if (U_FAILURE(status) || !days_.calendar()) return nullptr;
        // The format copies the calendar and with it the environment's time zone. In the system's
        // zone a day's start could be written as the day before.
        made->setCalendar(*days_.calendar());
        format = std::move(made);
        return format.get();
    }

    const Environment& environment_;
    // Apart from the calendar the Index groups with, so the jumps to today and yesterday here
    // don't disturb the day remembered there.
    Days days_;
    std::unique_ptr<icu::SimpleDateFormat> thisYear_;
    std::unique_ptr<icu::SimpleDateFormat> otherYears_;
};

}  // namespace

// Makes a calendar and a format for this one title; for many titles one DayTitles is cheaper.
std::string dayLabel(TimePoint day, const Environment& environment) { return DayTitles(environment)(day); }

std::vector<std::string> unique(const std::vector<std::string>& texts) { return DetailsLoader::unique(texts); }

// The finished rows of all days, each with its search text beside it. The Index fills it once in
// its constructor, and the walks below only read it.
struct Index::Data {
    struct Row {
        HistoryRow row;
        std::string search;
    };
    struct Day {
        TimePoint id;
        std::string label;
        std::vector<Row> rows;
    };
    std::vector<Day> days;

    // The one walk behind pass(), each() and count(), so all three agree on which rows match. Days
    // and rows come in their stored order. The query is trimmed and lowered once, and a blank one
    // matches every row. The references handed to `visit` point into this data.
    template <class Visit>
    void each(int filter, std::string_view query, Visit visit) const {
        const std::string wanted = Text::lower(trimSpacesAndTabs(query));
        for (const Day& day : days)
            for (const Row& row : day.rows)
                if (passesFilter(row.row, filter) && (wanted.empty() || contains(row.search, wanted)))
                    visit(day, row.row);
    }
};

Index::Index(const std::vector<HistoryEntry>& entries, const Environment& environment)
    : data_(std::make_unique<Data>()) {
    Days days(environment);
    DayTitles titles(environment);
    std::vector<HistoryRow*> all;
    for (Section& section : group(entries, days)) {
        Data::Day day{section.day, titles(section.day), {}};
        day.rows.reserve(section.groups.size());
        for (auto& entriesOfRow : section.groups) {
            // Needed for the call but not kept: the details they would serve are added by row().
            std::optional<Explanation> explanation;
            const HistoryEntry* deciding = nullptr;
            // Each group's entries move into its row: copying a long History twice over was most of
            // the index's time.
            day.rows.push_back({wordedRow(std::move(entriesOfRow), explanation, deciding), {}});
        }
        data_->days.push_back(std::move(day));
    }
    // The pointers are gathered only when every day is in place, so nothing added later can move
    // the rows they point at.
    for (Data::Day& day : data_->days)
        for (Data::Row& row : day.rows) all.push_back(&row.row);
    nameFiles(all);
    // Comes after nameFiles(), so the text holds the subtitles as they are finally shown.
    for (Data::Day& day : data_->days)
        for (Data::Row& row : day.rows) row.search = searchText(row.row);
}

// Defined here, where Data is a complete type, as deleting it requires.
Index::~Index() = default;
// An Index that was moved from has no data left; it may be destroyed or assigned to, but not asked
// for rows.
Index::Index(Index&&) noexcept = default;
Index& Index::operator=(Index&&) noexcept = default;

// Copies the matching rows out, so the result doesn't depend on the Index. A day is opened at its
// first matching row, so days without any don't appear.
std::vector<HistoryDay> Index::pass(int filter, std::string_view query) const {
    std::vector<HistoryDay> result;
    const Data::Day* current = nullptr;
    data_->each(filter, query, [&](const Data::Day& day, const HistoryRow& row) {
        if (current != &day) {
            result.push_back({day.id, day.label, {}});
            current = &day;
        }
        result.back().rows.push_back(row);
    });
    return result;
}

// Hands out the Index's own rows without copying; a pointer kept from a visit is good only as long
// as this Index holds its data.
void Index::each(int filter, std::string_view query, const Visit& visit) const {
    data_->each(filter, query, [&](const Data::Day& day, const HistoryRow& row) { visit(day.id, day.label, row); });
}

size_t Index::count(int filter, std::string_view query) const {
    size_t count = 0;
    data_->each(filter, query, [&](const Data::Day&, const HistoryRow&) { ++count; });
    return count;
}

std::vector<HistoryDay> build(const std::vector<HistoryEntry>& entries, int filter, std::string_view query,
                              const Environment& environment) {
    // The Index is built from the whole History, so names are told apart across all of it, but the
    // details below are added only to rows that pass.
    std::vector<HistoryDay> days = Index(entries, environment).pass(filter, query);
    for (HistoryDay& day : days)
        for (HistoryRow& made : day.rows) {
            // The subtitle names the file where the whole History has a row that reads the same.
            std::string sub = std::move(made.sub);
            // Words the row again from its entries, now with details. row() has copied them by the
            // time its result replaces `made`. It knows nothing of other rows, so the subtitle set
            // aside above is put back afterwards.
            made = row(made.entries, environment);
            made.sub = std::move(sub);
        }
    return days;
}

}  // namespace corvel::HistoryRows
