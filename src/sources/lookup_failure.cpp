/*
 * Puts a failed lookup into words that name the catalogue. failureClause gives a list read only in
 * part its own wording and otherwise goes by the general kind of failure; failureReason
 * capitalises that clause to open a sentence. reasonAfterName goes the other way and lowers the
 * first letter of a finished reason.
 */
#include "sources/lookup_failure.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "foundation/media_kind.h"
#include "foundation/text.h"
#include "sources/catalogue_error.h"
#include "sources/tmdb_client.h"

namespace corvel {

namespace {

// The list read only in part that a failure says lacked the one asked for; none for another failure.
std::optional<CatalogueError::PartList> partListOf(const std::exception_ptr& failure) {
    // Rethrowing a null exception_ptr is undefined behaviour.
    if (!failure) return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const CatalogueError& error) {
        return error.partList();
    } catch (...) {
    }
    return std::nullopt;
}

std::string partClause(const CatalogueError::PartList& list, std::string_view catalogue) {
    // One and several of each kind of row, in the order of RowKind.
    static constexpr std::pair<const char*, const char*> nouns[] = {
        {"a show", "shows"}, {"a film", "films"}, {"a season", "seasons"}, {"an episode", "episodes"}};
    // The row kind is the index, so a kind added to RowKind needs its pair here too.
    const auto& [one, several] = nouns[static_cast<size_t>(list.row)];
    // Unread rows are told before a short list when both hold; a list with neither is told as cut
    // off.
    if (list.read.leftOut > 0) return fmt::format("{} answered with {} Corvel couldn't read", catalogue, one);
    if (list.read.endedShort) return fmt::format("{} answered with fewer {} than it counts", catalogue, several);
    return fmt::format("{} answered with more {} than Corvel reads", catalogue, several);
}

}  // namespace

std::string failureClause(std::exception_ptr failure, std::string_view catalogue) {
    // Asked before the switch, which moves `failure` away.
    if (auto list = partListOf(failure)) return partClause(*list, catalogue);
    switch (failureOf(std::move(failure))) {
        case TMDBFailure::busy:
            return fmt::format("{} was too busy to answer", catalogue);
        case TMDBFailure::unreadable:
            return fmt::format("{} answered with something Corvel couldn't read", catalogue);
        case TMDBFailure::notFound:
            return fmt::format("{} has no such entry", catalogue);
        case TMDBFailure::unreachable:
            break;
    }
    return fmt::format("couldn't reach {}", catalogue);
}

std::string reasonAfterName(std::string_view reason) {
    // The name must end the text or be followed by a space or apostrophe: "Corvel's" counts,
    // "Corvels" doesn't. The size test comes first to keep the index in range.
    const auto named = [reason](std::string_view name) {
        return reason.starts_with(name) &&
               (reason.size() == name.size() || reason[name.size()] == ' ' || reason[name.size()] == '\'');
    };
    for (SourceID source : SourceIDs::allCases)
        if (named(label(source))) return std::string(reason);
    if (named("Corvel")) return std::string(reason);
    return Text::lowerFirst(reason);
}

std::string failureReason(std::exception_ptr failure, std::string_view catalogue) {
    // A sentence begins with a capital, but a catalogue's own name ("iTunes Store") keeps its letters.
    std::string clause = failureClause(std::move(failure), catalogue);
    // "iTunes Store was too busy to answer" stays as it is, while "the database was too busy to
    // answer" gets its capital.
    if (clause.starts_with(catalogue) && !catalogue.starts_with("the ")) return clause;
    return Text::upperFirst(clause);
}

}  // namespace corvel
