// The kept end of a child process's output: bytes arrive in batches that may split a UTF-8
// character, are decoded as they come, and only the last few user-perceived characters are kept
// for messages.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace corvel {

// Decodes a byte stream as UTF-8 batch by batch. A character split between two batches is carried
// into the next one; bytes that can never form a character become U+FFFD.
class Utf8Stream {
public:
    // The text of `bytes`, preceded by what the previous batch left incomplete.
    std::string decode(std::string_view bytes);
    // What is still held back at the end of the stream, as U+FFFD (empty when nothing is).
    std::string finish();

private:
    std::string carry_;
};

// The last `count` user-perceived characters of `text`.
std::string lastCharacters(std::string_view text, size_t count);

// The end of a tool's output, shared between the reader thread that appends and the thread that
// reads it once the tool has exited.
class OutputTail {
public:
    explicit OutputTail(size_t keep) : keep_(keep) {}
    void append(std::string_view text);
    std::string text() const;

private:
    size_t keep_;
    mutable std::mutex lock_;
    std::string text_;
};

}  // namespace corvel
