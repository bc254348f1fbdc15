#include "sources/answer_json.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "foundation/text.h"

namespace corvel::AnswerJson {
namespace {

constexpr std::string_view replacementEscape = "\\uFFFD";
constexpr size_t escapeLength = 6;  // "\uXXXX"

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The UTF-16 unit of a "\uXXXX" escape starting at `at`; none for anything else.
std::optional<unsigned> escapedUnit(std::string_view text, size_t at) {
    if (at + escapeLength > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (size_t i = at + 2; i < at + escapeLength; ++i) {
        const int digit = hexValue(text[i]);
        if (digit < 0) return std::nullopt;
        unit = unit * 16 + static_cast<unsigned>(digit);
    }
    return unit;
}

bool isHigh(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLow(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// One pass from backslash to backslash: an escaped backslash is stepped over whole, so the "\u"
// after it is plain text and left alone.
std::optional<std::string> mendedEscapes(std::string_view text) {
    std::optional<std::string> out;
    size_t copied = 0;
    for (size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at)) {
        const std::optional<unsigned> unit = escapedUnit(text, at);
        if (!unit) {
            at += 2;
            continue;
        }
        if (!isHigh(*unit) && !isLow(*unit)) {
            at += escapeLength;
            continue;
        }
        if (isHigh(*unit)) {
            const std::optional<unsigned> next = escapedUnit(text, at + escapeLength);
            if (next && isLow(*next)) {
                at += 2 * escapeLength;
                continue;
            }
        }
        if (!out) out.emplace().reserve(text.size());
        out->append(text.substr(copied, at - copied));
        out->append(replacementEscape);
        at += escapeLength;
        copied = at;
    }
    if (out) out->append(text.substr(copied));
    return out;
}

// Builds the parsed value from the parser's events, leaving out whatever lies beyond the limits. A
// value left out that is an array or object is skipped whole: `skipped` counts how deep inside it
// the parser is. A value opened deeper than `maxDepth`, left out or not, ends the parse.
class BoundedBuilder {
public:
    using json = nlohmann::json;

    explicit BoundedBuilder(json& root) : root_(root) {}

    // Whether a value was left out for the limits.
    bool cut() const { return cut_; }

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(json::number_integer_t value) { return add(value); }
    bool number_unsigned(json::number_unsigned_t value) { return add(value); }
    bool number_float(json::number_float_t value, const json::string_t&) { return add(value); }
    bool string(json::string_t& value) { return add(std::move(value)); }
    bool binary(json::binary_t& value) { return add(std::move(value)); }
    bool key(json::string_t& name) {
        if (skipped_ == 0) key_ = std::move(name);
        return true;
    }
    bool start_object(size_t) { return open(json::value_t::object); }
    bool start_array(size_t) { return open(json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    template <typename Exception>
    bool parse_error(size_t, const std::string&, const Exception&) {
        return false;
    }

private:
    // Where the next value goes; none when it is left out. A repeated key keeps its last value.
    json* slot() {
        if (skipped_ > 0) return nullptr;
        if (open_.empty()) return &root_;
        if (values_ >= maxValues) {
            cut_ = true;
            return nullptr;
        }
        json& parent = *open_.back();
        if (parent.is_object()) return &parent.get_ref<json::object_t&>()[std::move(key_)];
        auto& elements = parent.get_ref<json::array_t&>();
        if (elements.size() >= maxElements) {
            cut_ = true;
            return nullptr;
        }
        return &elements.emplace_back();
    }

    template <typename Value>
    bool add(Value&& value) {
        if (json* at = slot()) {
            *at = json(std::forward<Value>(value));
            ++values_;
        }
        return true;
    }

    // Only the innermost open value grows, so the addresses of the open ones never move.
    bool open(json::value_t type) {
        if (open_.size() + skipped_ == maxDepth) return false;
        json* at = slot();
        if (!at) {
            ++skipped_;
            return true;
        }
        *at = json(type);
        ++values_;
        open_.push_back(at);
        return true;
    }

    bool close() {
        if (skipped_ > 0)
            --skipped_;
        else
            open_.pop_back();
        return true;
    }

    json& root_;
    std::vector<json*> open_;
    json::string_t key_;
    size_t values_ = 0;
    size_t skipped_ = 0;
    bool cut_ = false;
};

}  // namespace

std::optional<std::string> mended(std::string_view answer) {
    std::optional<std::string> out = mendedEscapes(answer);
    const std::string_view text = out ? std::string_view(*out) : answer;
    if (!Text::isValidUtf8(text)) return Text::sanitizeUtf8(text);
    return out;
}

nlohmann::json parse(std::string_view answer, bool& cut) {
    const std::optional<std::string> mendedAnswer = mended(answer);
    const std::string_view text = mendedAnswer ? std::string_view(*mendedAnswer) : answer;
    nlohmann::json root;
    BoundedBuilder builder(root);
    const bool parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
    cut = builder.cut();
    if (!parsed) return nlohmann::json(nlohmann::json::value_t::discarded);
    return root;
}

nlohmann::json parse(std::string_view answer) {
    bool cut = false;
    return parse(answer, cut);
}

}  // namespace corvel::AnswerJson
