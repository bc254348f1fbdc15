/*
 * Finds an option's value by walking the command line from the front and stopping at the first
 * argument of that name, so when an option is repeated the later ones are ignored.
 */
#include "entry/headless.h"

namespace corvel::Headless {

std::optional<std::string> value(std::string_view option, const std::vector<std::string>& arguments) {
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        const size_t equals = argument.find('=');
        if (argument.substr(0, equals) != option) continue;
        if (equals != std::string_view::npos) return std::string(argument.substr(equals + 1));
        if (i + 1 < arguments.size()) return arguments[i + 1];
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace corvel::Headless
