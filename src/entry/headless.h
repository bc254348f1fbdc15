// The automation side of the corvel program: how its command-line options are read. The modes that
// run without the user (such as the media checks) belong to the same namespace.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvel::Headless {

// The value of `option` in `arguments` (the whole command line, program path first): at the first
// argument named `option` exactly (the part before a first "="), its "=" value, possibly empty;
// without "=", the next argument whatever it is, even another option; nothing when it is the last
// argument or when no argument has that name.
std::optional<std::string> value(std::string_view option, const std::vector<std::string>& arguments);

}  // namespace corvel::Headless
