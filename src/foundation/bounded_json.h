// JSON that Corvel reads from outside its memory (its own files on disk, which anything may have
// changed, and the output of the tools and the local model it asks), parsed within bounds. The
// parser itself keeps its place without recursion, but copying, writing out or comparing a value
// recurses once a level, so a value nested deeper than anything Corvel writes is refused whole.
#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace corvel::BoundedJson {

// Nothing Corvel reads nests anywhere near this deep, nor is anywhere near this large.
inline constexpr size_t maxDepth = 64;
inline constexpr size_t maxBytes = 16 * 1024 * 1024;

// Whether `text` is larger than `maxBytes` or opens an array or object deeper than `maxDepth`
// levels; found without building anything, in one pass.
bool beyondBounds(std::string_view text);

// The text of a file Corvel keeps JSON in (its settings, restore-point manifests, journals), read as
// AtomicFile::read reads it but no further than `maxBytes`; none when it can't be read or holds more.
std::optional<std::string> readFile(const std::filesystem::path& path);

// `text` parsed; a discarded value when it is not JSON or is beyond the bounds above.
template <typename Json = nlohmann::json>
Json parse(std::string_view text) {
    if (beyondBounds(text)) return Json(Json::value_t::discarded);
    return Json::parse(text, nullptr, false);
}

}  // namespace corvel::BoundedJson
