#include "app/history_entry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "foundation/record_path.h"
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
    RecordPath::forms("path", e.path, [&w](std::string_view key, std::string_view value) { w.text(key, value); });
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

// The History's fields, as the reader recognises their keys.
enum class Key {
    unknown,
    id,
    date,
    path,
    title,
    show,
    season,
    episode,
    isMovie,
    result,
    before,
    after,
    changes,
    message,
    size,
    batchID,
    isRestore,
    posterPath,
    year,
    how,
    summary,
    pathBytes
};

Key keyOf(std::string_view name) {
    static const std::pair<std::string_view, Key> keys[] = {
        {"id", Key::id},
        {"date", Key::date},
        {"path", Key::path},
        {"title", Key::title},
        {"show", Key::show},
        {"season", Key::season},
        {"episode", Key::episode},
        {"isMovie", Key::isMovie},
        {"result", Key::result},
        {"before", Key::before},
        {"after", Key::after},
        {"changes", Key::changes},
        {"message", Key::message},
        {"size", Key::size},
        {"batchID", Key::batchID},
        {"isRestore", Key::isRestore},
        {"posterPath", Key::posterPath},
        {"year", Key::year},
        {"how", Key::how},
        {"summary", Key::summary},
        {"pathBytes", Key::pathBytes},
    };
    for (const auto& [text, key] : keys)
        if (text == name) return key;
    return Key::unknown;
}

// Bits of the keys an entry must have.
constexpr uint32_t bit(Key key) {
    return 1u << static_cast<unsigned>(key);
}
constexpr uint32_t requiredKeys = bit(Key::id) | bit(Key::date) | bit(Key::path) | bit(Key::title) |
                                  bit(Key::isMovie) | bit(Key::result) | bit(Key::changes) | bit(Key::message) |
                                  bit(Key::size);

// UUIDs are kept in upper case, however they were written.
bool readUuid(const std::string& text, std::string& into) {
    if (!Uuid::isValid(text)) return false;
    into = text;
    std::transform(into.begin(), into.end(), into.begin(), [](unsigned char c) { return std::toupper(c); });
    return true;
}

// Reads the History straight from the parser's events into entries, with no document tree: the
// top array's elements must be objects, each is checked as it ends, and a value that does not fit
// stops the whole reading. Values of unknown keys are passed over, whatever their shape.
class EntryReader : public nlohmann::json_sax<nlohmann::json> {
public:
    std::deque<HistoryEntry> entries;

    bool null() override {
        if (!scalar()) return skipped();
        clear(key_);  // null stands for an absent key
        return true;
    }
    bool boolean(bool value) override {
        if (!scalar()) return skipped();
        if (key_ == Key::isMovie)
            entry_.isMovie = value;
        else if (key_ == Key::isRestore)
            entry_.isRestore = value;
        else
            return false;
        return have(key_);
    }
    bool number_integer(number_integer_t value) override { return integer(value, false); }
    bool number_unsigned(number_unsigned_t value) override { return integer(value, true); }
    bool number_float(number_float_t value, const string_t&) override {
        if (!scalar()) return skipped();
        return real(value);
    }
    // Values are copied, not moved: a copy takes just the room it needs, and the parser keeps
    // its grown buffer for the next text instead of growing a new one.
    bool string(string_t& value) override {
        if (inChanges_) {
            entry_.changes.push_back(value);
            return true;
        }
        if (!scalar()) return skipped();
        switch (key_) {
            case Key::id:
                if (!readUuid(value, entry_.id)) return false;
                break;
            case Key::date: {
                const auto date = parseDate(value);
                if (!date) return false;
                entry_.date = *date;
                break;
            }
            case Key::path: entry_.path = value; break;
            case Key::title: entry_.title = value; break;
            case Key::show: entry_.show = value; break;
            case Key::result: entry_.result = value; break;
            case Key::message: entry_.message = value; break;
            case Key::batchID:
                if (!readUuid(value, entry_.batchID.emplace())) return false;
                break;
            case Key::posterPath: entry_.posterPath = value; break;
            case Key::how: entry_.how = value; break;
            case Key::summary: entry_.summary = value; break;
            case Key::pathBytes:
                pathBytes_ = value;
                break;
            default: return false;
        }
        return have(key_);
    }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override {
        if (skipping_ || (depth_ == 2 && key_ == Key::unknown)) {
            ++skipping_;
            return true;
        }
        if (depth_ != 1) return false;  // the document must be an array of objects
        depth_ = 2;
        entry_ = HistoryEntry{};
        pathBytes_.reset();
        present_ = 0;
        return true;
    }
    bool key(string_t& name) override {
        if (skipping_) return true;
        key_ = keyOf(name);
        return true;
    }
    bool end_object() override {
        if (skipping_) {
            --skipping_;
            return true;
        }
        if ((present_ & requiredKeys) != requiredKeys) return false;
        // The exact bytes of a path that is no UTF-8, which the text under "path" only resembles.
        if (pathBytes_)
            if (auto path = RecordPath::unescaped(*pathBytes_); path && RecordPath::text(*path) == entry_.path)
                entry_.path = std::move(*path);
        entries.push_back(std::move(entry_));
        depth_ = 1;
        key_ = Key::unknown;
        return true;
    }
    bool start_array(std::size_t) override {
        if (skipping_ || (depth_ == 2 && key_ == Key::unknown)) {
            ++skipping_;
            return true;
        }
        if (depth_ == 0) {
            depth_ = 1;
            return true;
        }
        if (depth_ != 2 || key_ != Key::changes || inChanges_) return false;
        entry_.changes.clear();
        inChanges_ = true;
        return true;
    }
    bool end_array() override {
        if (skipping_) {
            --skipping_;
            return true;
        }
        if (inChanges_) {
            inChanges_ = false;
            return have(Key::changes);
        }
        depth_ = 0;
        finished_ = true;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    bool finished() const { return finished_; }

private:
    // True when a plain value belongs to a key of an entry; false when it is to be passed over or
    // stands where no plain value may (the caller tells the two apart with skipped()).
    bool scalar() const { return !skipping_ && depth_ == 2 && !inChanges_ && key_ != Key::unknown; }
    // A plain value outside an entry's known keys: fine inside a passed-over value or for an
    // unknown key, wrong anywhere else (an element of the top array, an item of "changes").
    bool skipped() const { return skipping_ || (depth_ == 2 && !inChanges_ && key_ == Key::unknown); }

    bool integer(uint64_t magnitude, bool isUnsigned) {
        if (!scalar()) return skipped();
        const bool negative = !isUnsigned && static_cast<int64_t>(magnitude) < 0;
        const auto asInt = [&](std::optional<int>& field) {
            const int64_t n = static_cast<int64_t>(magnitude);
            if (isUnsigned ? magnitude > static_cast<uint64_t>(std::numeric_limits<int>::max())
                           : n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
                return false;
            field = static_cast<int>(n);
            return true;
        };
        switch (key_) {
            case Key::season: if (!asInt(entry_.season)) return false; break;
            case Key::episode: if (!asInt(entry_.episode)) return false; break;
            case Key::year: if (!asInt(entry_.year)) return false; break;
            case Key::size:
                if (negative) return false;
                entry_.size = magnitude;
                break;
            case Key::before:
            case Key::after:
                return real(isUnsigned ? static_cast<double>(magnitude) : static_cast<double>(static_cast<int64_t>(magnitude)));
            default: return false;
        }
        return have(key_);
    }

    bool real(double value) {
        if (key_ == Key::before)
            entry_.before = value;
        else if (key_ == Key::after)
            entry_.after = value;
        else
            return false;  // whole numbers only for the integers and the size
        return have(key_);
    }

    bool have(Key key) {
        present_ |= bit(key);
        return true;
    }

    void clear(Key key) {
        present_ &= ~bit(key);
        switch (key) {
            case Key::show: entry_.show.reset(); break;
            case Key::season: entry_.season.reset(); break;
            case Key::episode: entry_.episode.reset(); break;
            case Key::before: entry_.before.reset(); break;
            case Key::after: entry_.after.reset(); break;
            case Key::batchID: entry_.batchID.reset(); break;
            case Key::isRestore: entry_.isRestore.reset(); break;
            case Key::posterPath: entry_.posterPath.reset(); break;
            case Key::year: entry_.year.reset(); break;
            case Key::how: entry_.how.reset(); break;
            case Key::summary: entry_.summary.reset(); break;
            case Key::pathBytes:
                pathBytes_.reset();
                break;
            default: break;  // a required key: it now counts as missing
        }
    }

    HistoryEntry entry_;
    std::optional<std::string> pathBytes_;
    uint32_t present_ = 0;
    Key key_ = Key::unknown;
    int depth_ = 0;  // 0 outside, 1 in the top array, 2 in an entry
    int skipping_ = 0;  // nesting inside a value that is passed over
    bool inChanges_ = false;
    bool finished_ = false;
};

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

void encode(const std::vector<HistoryEntry>& entries, const std::function<void(std::string_view)>& sink) {
    // Handed on in pieces of about this size: one buffer used over and over is far cheaper than
    // fresh memory for the whole text, which a large History would need.
    constexpr size_t piece = 256 * 1024;
    std::string out;
    out.reserve(piece + 4096);
    out += '[';
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ',';
        appendEntry(out, entries[i]);
        if (out.size() >= piece) {
            sink(out);
            out.clear();
        }
    }
    out += ']';
    sink(out);
}

std::string encode(const std::vector<HistoryEntry>& entries) {
    std::string text;
    encode(entries, [&text](std::string_view bytes) { text += bytes; });
    return text;
}

std::optional<std::vector<HistoryEntry>> decode(std::string text) {
    EntryReader reader;
    try {
        if (!nlohmann::json::sax_parse(text, &reader) || !reader.finished()) return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    std::string().swap(text);
    // Gathered in blocks while reading, so that the list never stood twice in memory as it grew.
    std::vector<HistoryEntry> entries;
    entries.reserve(reader.entries.size());
    while (!reader.entries.empty()) {
        entries.push_back(std::move(reader.entries.front()));
        reader.entries.pop_front();
    }
    return entries;
}

}  // namespace corvel::HistoryJson
