/*
 * Converts paths between raw bytes and the strings a JSON record can hold. standsAsText decides
 * which form a path takes; text, escaped and forms all rely on it, so they agree on every path.
 * madeText loses information and serves readers, while byteForm can be undone exactly by
 * unescaped.
 */
#include "foundation/record_path.h"

#include <string_view>

#include "foundation/text.h"

namespace corvel::RecordPath {
namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// A C0 control, DEL or a C1 control (U+0080 to U+009F, "\xC2\x80" to "\xC2\x9F" in UTF-8).
bool holdsControl(std::string_view path) {
    for (size_t i = 0; i < path.size(); ++i) {
        const auto byte = static_cast<unsigned char>(path[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        // 0xC2 also leads printable characters, such as "\xC2\xA9" (U+00A9), so the second byte
        // has to decide.
        if (byte == 0xC2 && i + 1 < path.size() && static_cast<unsigned char>(path[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(path[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

// A path of such text stands under its key as it is, with no byte form beside it.
bool standsAsText(std::string_view path) { return Text::isValidUtf8(path) && !holdsControl(path); }

}  // namespace

std::string bytesKey(std::string_view key) { return std::string(key) + "Bytes"; }

namespace {

// The text of a path that does not stand as text.
std::string madeText(std::string_view path) {
    // Sanitizing comes first because in valid UTF-8 a continuation byte, 0x80 or above, follows
    // every 0xC2. The C1 test below therefore checks only the upper bound.
    std::string shown = Text::sanitizeUtf8(path);
    std::string out;
    out.reserve(shown.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        const auto byte = static_cast<unsigned char>(shown[i]);
        if (byte < 0x20 || byte == 0x7F) {
            out += replacement;
        } else if (byte == 0xC2 && i + 1 < shown.size() && static_cast<unsigned char>(shown[i + 1]) <= 0x9F) {
            out += replacement;
            // Skips the second byte, so that the pair becomes one U+FFFD.
            ++i;
        } else {
            out += shown[i];
        }
    }
    return out;
}

std::string byteForm(std::string_view path) {
    std::string form;
    form.reserve(path.size() * 2);
    for (const char c : path) {
        // Where char is signed, 0xE9 would be negative, and so would the index its upper half
        // gives into hexDigits.
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x20 && byte < 0x7F && byte != '%') {
            form += c;
        } else {
            // 0xE9 has the halves 14 and 9 and becomes "%E9"; a space becomes "%20". "%" itself
            // becomes "%25", so in a finished form each "%" starts an escape.
            form += '%';
            form += hexDigits[byte >> 4];
            form += hexDigits[byte & 0xF];
        }
    }
    return form;
}

}  // namespace

std::string text(std::string_view path) {
    if (standsAsText(path)) return std::string(path);
    return madeText(path);
}

std::optional<std::string> escaped(std::string_view path) {
    if (standsAsText(path)) return std::nullopt;
    return byteForm(path);
}

void forms(std::string_view key, std::string_view path,
           const std::function<void(std::string_view key, std::string_view value)>& put) {
    if (standsAsText(path)) {
        put(key, path);
        return;
    }
    // The views handed to `put` here point into temporaries, so they hold only during the call.
    put(key, madeText(path));
    put(bytesKey(key), byteForm(path));
}

std::optional<std::string> unescaped(std::string_view form) {
    std::string path;
    path.reserve(form.size());
    for (size_t i = 0; i < form.size(); ++i) {
        if (form[i] != '%') {
            path += form[i];
            continue;
        }
        // An escape needs three characters: in "ab%4" only two are left from the "%", so the whole
        // form is refused.
        if (form.size() - i < 3) return std::nullopt;
        const int high = hexValue(form[i + 1]);
        const int low = hexValue(form[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "%E9" gives 14 * 16 + 9 = 233, the byte 0xE9. Lowercase digits are read as well, though
        // byteForm writes capitals.
        path += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return path;
}

}  // namespace corvel::RecordPath
