// Turns a file's details and chosen cover into the iTunes-style items to write, and merges them
// with the items the file already holds: managed items are replaced, everything else survives.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tagging/details.h"
#include "tagging/ilst_editor.h"

namespace corvel::TagBuilder {

// The item types Corvel writes and therefore replaces.
const std::set<std::string>& managed();
// The freeform names Corvel writes, recognised by name whatever their "mean".
const std::set<std::string>& managedFreeform();

// The items in write order: "©nam" "©ART" "©wrt" "©gen" "©day" "desc" "ldes" "stik", for an
// episode "tvsh" "aART" "tvsn" "©alb" "tves" "trkn", then iTunEXTC, iTunMOVI and "covr". Empty
// values write no item. "©ART" and "©wrt" hold the first names of their list that fit in a line of
// catalogue text (CatalogueText::lineLimit), at most DetailsLoader::namesKept.
std::vector<IlstEditor::Atom> atoms(const Details& details, const std::optional<IlstEditor::CoverImage>& artwork);
// The cover made of a catalogue picture's bytes: none unless they are a PNG or JPEG of a size within
// the picture limits that decodes whole (PictureCheck), since a file keeps whatever it is given.
std::optional<IlstEditor::CoverImage> cover(std::string_view pictureBytes);
// Said of a job whose chosen catalogue picture became no cover: its download failed or ended past
// the size limit, or its bytes were no picture that cover() takes.
inline constexpr std::string_view unreadableCoverNote =
    "the catalogue's picture couldn't be read, so no cover was added";
// What a job writing `items` is said to write, the cover named only when they hold one.
inline constexpr std::string_view detailsAndCoverSummary = "details and cover art";
inline constexpr std::string_view detailsSummary = "details";
std::string_view summary(const std::vector<IlstEditor::Atom>& items);
// "mpaa|PG-13|300|", "us-tv|TV-PG|400|"; code 0 for a rating not in the table.
std::string extc(const Details& details);
// The cast-and-crew property list of the first DetailsLoader::namesKept names of each list; none
// when cast, directors and writers are all empty.
std::optional<std::string> movieInfo(const Details& details);
// A cast-and-crew property list is read only up to this size and this depth: its shape is a
// dictionary of arrays of dictionaries of texts (four levels, the outer dictionary the first).
inline constexpr size_t maxListBytes = 256 * 1024;
inline constexpr size_t maxListDepth = 4;
// Said of a write whose file held a cast-and-crew list that couldn't be read: one beyond those
// bounds, one that doesn't parse, or one that is no dictionary.
inline constexpr std::string_view unreadableMovieInfoNote =
    "the file's own cast-and-crew list couldn't be read, so what it held beyond cast and crew was not kept";
// The same note as the History entries of writes before it held it.
inline constexpr std::string_view earlierMovieInfoNote =
    "the file's own cast-and-crew list was too large or nested too deeply to read, so what it held beyond cast "
    "and crew was not kept";
// The complete list to write: the file's unmanaged items in file order, then `fresh`. The file's
// cover stays when `fresh` has none, and its iTunMOVI entries beyond cast and crew are carried over;
// when the file's list can't be read (beyond the bounds above, not parsed, or no dictionary) it is
// not, and `notes` gets unreadableMovieInfoNote.
std::vector<IlstEditor::Atom> merge(const std::vector<IlstEditor::Atom>& existing, std::vector<IlstEditor::Atom> fresh,
                                    std::vector<std::string>* notes = nullptr);
// The old property list with the new one's "cast", "directors" and "screenwriters"; none when the
// old text is not a dictionary property list within the bounds above, or nothing is left. A new
// text that can't be read counts as an empty dictionary.
std::optional<std::string> mergeMovi(std::string_view old, const std::optional<std::string>& fresh);

// The freeform name of a "----" item (its first "name" box); none for other items or without one.
std::optional<std::string> freeformName(const IlstEditor::Atom& atom);

}  // namespace corvel::TagBuilder
