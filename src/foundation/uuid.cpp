/*
 * Makes random UUIDs with libuuid and accepts only the 36-character text form.
 */
#include "foundation/uuid.h"

#include <uuid/uuid.h>

#include <string>

namespace corvel::Uuid {

std::string make() {
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_upper(id, text);
    return text;
}

bool isValid(std::string_view text) {
    if (text.size() != 36) return false;
    // uuid_parse needs a terminating null, which a string_view doesn't promise.
    std::string copy(text);
    uuid_t id;
    return uuid_parse(copy.c_str(), id) == 0;
}

}  // namespace corvel::Uuid
