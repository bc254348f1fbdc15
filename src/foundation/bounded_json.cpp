/*
 * Guards JSON handling with a size cap and a nesting limit. The limit is checked by running the
 * parser over the text with a handler whose open and close callbacks share one depth; a callback
 * answering false ends the parse.
 */
#include "foundation/bounded_json.h"

#include "foundation/atomic_file.h"

namespace corvel::BoundedJson {
namespace {

// Follows the parser's events only to count how deep it is; builds nothing.
class DepthCounter : public nlohmann::json_sax<nlohmann::json> {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool key(string_t&) override { return true; }
    bool start_object(size_t) override { return open(); }
    bool start_array(size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    bool tooDeep = false;

private:
    bool open() {
        // Level 64 passes; level 65 sets tooDeep and stops the parse.
        if (++depth_ <= maxDepth) return true;
        tooDeep = true;
        return false;
    }
    bool close() {
        --depth_;
        return true;
    }

    size_t depth_ = 0;
};

}  // namespace

std::optional<std::string> readFile(const std::filesystem::path& path) {
    return AtomicFile::read(path, nullptr, maxBytes);
}

bool beyondBounds(std::string_view text) {
    // Oversized text is refused before any scan.
    if (text.size() > maxBytes) return true;
    DepthCounter counter;
    nlohmann::json::sax_parse(text, &counter);
    // Malformed text also ends the parse but leaves tooDeep false, so false here doesn't mean the
    // text is valid JSON.
    return counter.tooDeep;
}

}  // namespace corvel::BoundedJson
