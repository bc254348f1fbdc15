#include "app/history_entry.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <limits>
#include <type_traits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/uuid.h"

namespace corvel::HistoryJson {
namespace {

using nlohmann::json;

// ---- Encoding ----

// Length of the valid UTF-8 sequence at `pos`, or 0 with `bad` set to the bytes of its longest
// valid start (the maximal subpart, which U+FFFD replaces as a whole).
size_t validSequence(std::string_view s, size_t pos, size_t& bad) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(pos);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no UTF-16 surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        const bool inRange = pos + i < s.size() && (i == 1 ? byte(pos + i) >= low && byte(pos + i) <= high
                                                           : byte(pos + i) >= 0x80 && byte(pos + i) <= 0xBF);
        if (!inRange) {
            bad = i;
            return 0;
        }
    }
    return length;
}

void appendEscape(std::string& out, unsigned char c) {
    switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
    }
}

void appendString(std::string& out, std::string_view s) {
    out += '"';
    // Bytes that stand as they are go out in runs; the History's texts are mostly such runs.
    size_t run = 0, pos = 0;
    const auto flush = [&] { out.append(s.data() + run, pos - run); };
    while (pos < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[pos]);
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++pos;
            continue;
        }
        if (c >= 0x80) {
            size_t bad = 0;
            if (const size_t length = validSequence(s, pos, bad)) {
                pos += length;
                continue;
            }
            flush();
            out += "\xEF\xBF\xBD";
            pos += bad;
        } else {
            flush();
            appendEscape(out, c);
            ++pos;
        }
        run = pos;
    }
    flush();
    out += '"';
}

class ObjectWriter {
public:
    explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
    ~ObjectWriter() { out_ += '}'; }

    void text(std::string_view key, std::string_view value) { appendString(start(key), value); }
    void number(std::string_view key, auto value) { fmt::format_to(std::back_inserter(start(key)), "{}", value); }
    void boolean(std::string_view key, bool value) { start(key) += value ? "true" : "false"; }
    void texts(std::string_view key, const std::vector<std::string>& values) {
        std::string& out = start(key);
        out += '[';
        for (size_t i = 0; i < values.size(); ++i) {
            if (i) out += ',';
            appendString(out, values[i]);
        }
        out += ']';
    }
    // Absent fields are left out, never written as null.
    template <class T>
    void optional(std::string_view key, const std::optional<T>& value) {
        if (!value) return;
        if constexpr (std::is_same_v<T, std::string>)
            text(key, *value);
        else if constexpr (std::is_same_v<T, bool>)
            boolean(key, *value);
        else if constexpr (std::is_floating_point_v<T>) {
            // JSON has no infinities or NaN: such a measure is left out, as if it were unknown.
            if (std::isfinite(*value)) number(key, *value);
        } else
            number(key, *value);
    }

private:
    std::string& start(std::string_view key) {
        if (!first_) out_ += ',';
        first_ = false;
        out_ += '"';
        out_ += key;  // keys are plain ASCII names
        out_ += "\":";
        return out_;
    }

    std::string& out_;
    bool first_ = true;
};

void appendEntry(std::string& out, const HistoryEntry& e) {
    ObjectWriter w(out);
    w.text("id", e.id);
    w.text("date", IsoTime::format(e.date));
    w.text("path", e.path);
    w.text("title", e.title);
    w.optional("show", e.show);
    w.optional("season", e.season);
    w.optional("episode", e.episode);
    w.boolean("isMovie", e.isMovie);
    w.text("result", e.result);
    w.optional("before", e.before);
    w.optional("after", e.after);
    w.texts("changes", e.changes);
    w.text("message", e.message);
    w.number("size", e.size);
    w.optional("batchID", e.batchID);
    w.optional("isRestore", e.isRestore);
    w.optional("posterPath", e.posterPath);
    w.optional("year", e.year);
    w.optional("how", e.how);
    w.optional("summary", e.summary);
}

// ---- Decoding ----

struct Undecodable {};

[[noreturn]] void fail() {
    throw Undecodable{};
}

// A key's value, or null when the key is absent or holds null.
const json* find(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

const json& required(const json& object, const char* key) {
    const json* value = find(object, key);
    if (!value) fail();
    return *value;
}

std::string text(const json& value) {
    if (!value.is_string()) fail();
    return value.get<std::string>();
}

bool boolean(const json& value) {
    if (!value.is_boolean()) fail();
    return value.get<bool>();
}

int integer(const json& value) {
    if (value.is_number_unsigned()) {
        const auto n = value.get<uint64_t>();
        if (n > static_cast<uint64_t>(std::numeric_limits<int>::max())) fail();
        return static_cast<int>(n);
    }
    if (!value.is_number_integer()) fail();
    const auto n = value.get<int64_t>();
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) fail();
    return static_cast<int>(n);
}

double real(const json& value) {
    if (!value.is_number()) fail();
    return value.get<double>();
}

std::string uuid(const json& value) {
    std::string id = text(value);
    if (!Uuid::isValid(id)) fail();
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::toupper(c); });
    return id;
}

template <class T>
std::optional<T> optionalField(const json& object, const char* key, T (*read)(const json&)) {
    const json* value = find(object, key);
    if (!value) return std::nullopt;
    return read(*value);
}

HistoryEntry decodeEntry(const json& o) {
    if (!o.is_object()) fail();
    HistoryEntry e;
    e.id = uuid(required(o, "id"));
    const auto date = parseDate(text(required(o, "date")));
    if (!date) fail();
    e.date = *date;
    e.path = text(required(o, "path"));
    e.title = text(required(o, "title"));
    e.show = optionalField(o, "show", text);
    e.season = optionalField(o, "season", integer);
    e.episode = optionalField(o, "episode", integer);
    e.isMovie = boolean(required(o, "isMovie"));
    e.result = text(required(o, "result"));
    e.before = optionalField(o, "before", real);
    e.after = optionalField(o, "after", real);
    const json& changes = required(o, "changes");
    if (!changes.is_array()) fail();
    e.changes.reserve(changes.size());
    for (const json& change : changes) e.changes.push_back(text(change));
    e.message = text(required(o, "message"));
    const json& size = required(o, "size");
    if (!size.is_number_unsigned()) fail();  // the parser reads every whole number >= 0 as unsigned
    e.size = size.get<uint64_t>();
    e.batchID = optionalField(o, "batchID", uuid);
    e.isRestore = optionalField(o, "isRestore", boolean);
    e.posterPath = optionalField(o, "posterPath", text);
    e.year = optionalField(o, "year", integer);
    e.how = optionalField(o, "how", text);
    e.summary = optionalField(o, "summary", text);
    return e;
}

bool digitsAt(std::string_view s, std::initializer_list<size_t> positions) {
    return std::all_of(positions.begin(), positions.end(), [&](size_t i) { return s[i] >= '0' && s[i] <= '9'; });
}

}  // namespace

std::optional<IsoTime::TimePoint> parseDate(std::string_view s) {
    // The shape is checked here; the fields' ranges and the offset are left to IsoTime::parse.
    const bool base = s.size() >= 20 && digitsAt(s, {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) &&
                      s[4] == '-' && s[7] == '-' && s[10] == 'T' && s[13] == ':' && s[16] == ':';
    if (!base) return std::nullopt;
    const bool zulu = s.size() == 20 && s[19] == 'Z';
    const bool offset = s.size() == 25 && (s[19] == '+' || s[19] == '-') && digitsAt(s, {20, 21, 23, 24}) &&
                        s[22] == ':';
    if (!zulu && !offset) return std::nullopt;
    return IsoTime::parse(s);
}

std::string encode(const std::vector<HistoryEntry>& entries) {
    // Room for all of it at once: keys, punctuation, the date and the numbers of an entry take
    // under 400 bytes, and its texts mostly go out as they are.
    size_t room = 2;
    const auto length = [](const std::optional<std::string>& text) { return text ? text->size() : 0; };
    for (const HistoryEntry& e : entries) {
        room += 400 + e.path.size() + e.title.size() + e.message.size() + length(e.show) + length(e.posterPath) +
                length(e.how) + length(e.summary);
        for (const std::string& change : e.changes) room += change.size() + 3;
    }
    std::string out;
    out.reserve(room);
    out += '[';
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ',';
        appendEntry(out, entries[i]);
    }
    out += ']';
    return out;
}

std::optional<std::vector<HistoryEntry>> decode(std::string text) {
    // Gathered in blocks, so that the list never stands twice in memory while it grows.
    std::deque<HistoryEntry> gathered;
    // Each element of the top array becomes an entry as soon as it is complete and is then dropped
    // from the parser's tree, so the whole document is never held as a tree.
    auto element = [&](int depth, json::parse_event_t event, json& parsed) {
        if (depth != 1) return true;
        switch (event) {
            case json::parse_event_t::object_end:
                gathered.push_back(decodeEntry(parsed));
                return false;
            case json::parse_event_t::value:
            case json::parse_event_t::array_end:
                fail();  // an element that is no object
            default:
                return true;
        }
    };
    try {
        const json top = json::parse(text, element);
        if (!top.is_array() || !top.empty()) return std::nullopt;
    } catch (const json::exception&) {
        return std::nullopt;
    } catch (const Undecodable&) {
        return std::nullopt;
    }
    std::string().swap(text);
    std::vector<HistoryEntry> entries;
    entries.reserve(gathered.size());
    while (!gathered.empty()) {
        entries.push_back(std::move(gathered.front()));
        gathered.pop_front();
    }
    return entries;
}

}  // namespace corvel::HistoryJson
