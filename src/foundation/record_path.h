// A path inside a stored JSON record (the write journal, a restore point's manifest, a work
// folder's delivery note, the History). JSON holds only UTF-8 text, while a Linux path is any bytes:
// a share mounted with a Latin-1 character set names a folder "Caf\xE9". A path of valid UTF-8 that
// holds no control character is text under its key, as it always was. Any other path stands there
// with U+FFFD for each invalid sequence and each control character (C0, DEL, C1), for readers that
// know no better and so that no reader of the text meets a terminal escape, and exactly under the
// key followed by "Bytes": every byte that is not printable ASCII, and "%" itself, written "%XX".
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace corvel::RecordPath {

// The key of a path's byte form beside `key`: "path" → "pathBytes".
std::string bytesKey(std::string_view key);
// What stands under the key itself: the path, its invalid sequences and controls made U+FFFD.
std::string text(std::string_view path);
// The byte form, only for a path that is not valid UTF-8 or holds a control character.
std::optional<std::string> escaped(std::string_view path);
// Hands over what a record holds for `path` under `key`: the text, then the byte form under its own
// key when the path needs one. The path is judged once, and a path that stands as text is not copied.
void forms(std::string_view key, std::string_view path,
           const std::function<void(std::string_view key, std::string_view value)>& put);
// The path a byte form stands for; none when it is not one.
std::optional<std::string> unescaped(std::string_view form);

// Puts `path` into `record` under `key`, and its byte form beside it when it needs one.
template <class Json>
void put(Json& record, std::string_view key, std::string_view path) {
    forms(key, path,
          [&record](std::string_view name, std::string_view value) { record[std::string(name)] = std::string(value); });
}

// The path under `key`: the byte form beside it when it is readable and still goes with the text
// (a reader that knows no byte form may have changed the text alone), else the text; none when the
// key holds no string.
template <class Json>
std::optional<std::string> get(const Json& record, std::string_view key) {
    if (!record.is_object()) return std::nullopt;
    const auto value = record.find(std::string(key));
    if (value == record.end() || !value->is_string()) return std::nullopt;
    const auto& shown = value->template get_ref<const std::string&>();
    if (const auto form = record.find(bytesKey(key)); form != record.end() && form->is_string())
        if (auto path = unescaped(form->template get_ref<const std::string&>()); path && text(*path) == shown)
            return path;
    return shown;
}

}  // namespace corvel::RecordPath
