// How a catalogue lookup that failed is told to the person waiting on it: one wording for the
// matcher's reasons, the details loads, the re-matches and the match picker.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace corvel {

// A file's reason when a lookup of `catalogue` failed with `failure`: "Couldn't reach the
// database", "The database was too busy to answer", "The database answered with something
// Corvel couldn't read" or, after a 404, "The database has no such entry" for TMDB, the same with
// the catalogue's name for the others.
std::string failureReason(std::exception_ptr failure, std::string_view catalogue = "the database");
// The same inside a sentence: "couldn't reach the database", "Apple TV was too busy to answer".
// A list read only in part that lacks the one asked for (CatalogueError::PartList) is said as
// "Apple TV answered with an episode Corvel couldn't read" or "the database answered with more
// films than Corvel reads".
std::string failureClause(std::exception_ptr failure, std::string_view catalogue = "the database");
// A file's reason as the rest of a sentence ("Name: the database …"): its first letter lower-cased,
// unless it begins with a name, a catalogue's ("Apple TV answered …", "TMDB asked …") or Corvel's,
// which keeps its letters.
std::string reasonAfterName(std::string_view reason);

}  // namespace corvel
