// corvel-remux: rebuilds an MP4, M4V or MOV into a new MP4 whose tracks keep their samples and
// sample descriptions, with the sound laid out in short slices and room left after the index.
//   corvel-remux -tmp DIR -inter MS -moovpad N [-rem ID …] INPUT -out OUTPUT
//   corvel-remux -tmp DIR -add FILE#ID … -inter MS -moovpad N -new OUTPUT
// Progress goes to standard error as "(NN/100)" lines; a failure is one line and a non-zero exit.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "corvel-remux/remux.h"

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        const auto parsed = corvel::Remux::parseArguments(args);
        std::fprintf(stderr, "Reading (0/100)\n");
        const auto plan = corvel::Remux::makePlan(parsed);
        corvel::Remux::writePlan(plan, parsed, [](int percent) { std::fprintf(stderr, "Writing (%d/100)\n", percent); });
        return 0;
    } catch (const std::exception& e) {
        std::string line = e.what();
        for (char& c : line) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        std::fprintf(stderr, "corvel-remux: %s\n", line.c_str());
        return 1;
    }
}
