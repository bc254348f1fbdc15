#include "foundation/output_tail.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>

#include "foundation/text.h"

namespace corvel {
namespace {

// The byte length of the UTF-8 sequence that `lead` starts, 0 for a byte that starts none.
size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::string Utf8Stream::decode(std::string_view bytes) {
    std::string data = carry_;
    data.append(bytes);
    carry_.clear();
    // Hold back a started character whose remaining bytes have not arrived yet.
    size_t lookBack = std::min<size_t>(3, data.size());
    for (size_t back = 1; back <= lookBack; ++back) {
        size_t pos = data.size() - back;
        auto byte = static_cast<unsigned char>(data[pos]);
        if (isContinuation(byte)) continue;
        size_t needed = sequenceLength(byte);
        if (needed > back) {
            carry_ = data.substr(pos);
            data.resize(pos);
        }
        break;
    }
    return Text::sanitizeUtf8(data);
}

std::string Utf8Stream::finish() {
    std::string rest = carry_.empty() ? std::string() : Text::sanitizeUtf8(carry_);
    carry_.clear();
    return rest;
}

std::string lastCharacters(std::string_view text, size_t count) {
    if (text.size() <= count) return std::string(text);  // never more characters than bytes
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaks) {
        utext_close(utext);
        return std::string(text.substr(text.size() - count));
    }
    breaks->setText(utext, status);
    int32_t pos = breaks->last();
    for (size_t i = 0; i < count && pos > 0; ++i) pos = breaks->previous();
    utext_close(utext);
    if (pos <= 0) return std::string(text);
    return std::string(text.substr(static_cast<size_t>(pos)));
}

void OutputTail::append(std::string_view text) {
    if (text.empty()) return;
    std::lock_guard lock(lock_);
    text_.append(text);
    // Trim only once the text is clearly longer, so that a stream of small batches does not
    // re-run the character count on every one of them.
    if (text_.size() > 4 * keep_ + 4096) text_ = lastCharacters(text_, keep_);
}

std::string OutputTail::text() const {
    std::lock_guard lock(lock_);
    return lastCharacters(text_, keep_);
}

}  // namespace corvel
