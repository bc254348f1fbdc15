// Turns a job's technical message (kept by the queue and the History) into two sentences for the
// user: what happened, and what to do next. Pure; never fails.
#pragma once

#include <string>
#include <string_view>

namespace corvel {

struct Explanation {
    std::string text;  // what happened
    std::string next;  // what to do next
};

namespace PlainText {

// The first rule whose keywords the lower-cased message contains gives the pair; the order
// decides for a message holding several.
Explanation explain(std::string_view message);

}  // namespace PlainText
}  // namespace corvel
