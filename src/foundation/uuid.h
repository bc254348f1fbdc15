// New UUIDs in upper case, as work folders and temporary names use them.
#pragma once

#include <string>
#include <string_view>

namespace corvel::Uuid {

std::string make();
bool isValid(std::string_view text);

}  // namespace corvel::Uuid
