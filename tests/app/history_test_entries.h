// Sample History entries shared by the History's tests.
#pragma once

#include <string>

#include "app/history_entry.h"

namespace corvel::test {

inline IsoTime::TimePoint at(const char* text) {
    return *IsoTime::parse(text);
}

// A film with only the required fields.
inline HistoryEntry bareEntry(std::string title = "Heat") {
    HistoryEntry e;
    e.id = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    e.date = at("2025-01-31T18:04:05Z");
    e.path = "/films/" + title + ".m4v";
    e.title = std::move(title);
    e.isMovie = true;
    e.result = "done";
    e.message = "the details were written";
    e.size = 18'446'744'073'709'551'615ull;  // the largest size still reads back
    return e;
}

// An episode with every field.
inline HistoryEntry fullEntry() {
    HistoryEntry e = bareEntry("Pilot");
    e.id = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
    e.show = "The Show";
    e.season = 1;
    e.episode = 2;
    e.isMovie = false;
    e.result = "failed";
    e.before = 2.5;
    e.after = 0.48;
    e.changes = {"Title", "Artwork"};
    e.batchID = "C56A4180-65AA-42EC-A945-5FD21DEC0538";
    e.isRestore = false;
    e.posterPath = "/abc.jpg";
    e.year = 2008;
    e.how = "Changed in place";
    e.summary = "New title and artwork";
    return e;
}

}  // namespace corvel::test
