/*
 * Checks a raw command line against one fixed table of option names and answers with the first
 * problem met, reading left to right. The table says for each option how its value may be written,
 * and problem walks the arguments by that, stepping over values it has accounted for. The program
 * asks problem first and wantsHelp second, so help is printed only for a command line that is
 * otherwise valid. Nothing here keeps state or interprets a value; that is left to the code that
 * reads the option.
 */
#include "entry/options.h"

#include <algorithm>
#include <set>
#include <string_view>

namespace corvel::Options {

namespace {

// Decides which spellings problem accepts. With the table below, "--quit=1" is refused because a
// flag takes no value, "--sources tmdb" because its value must follow an equals sign, and
// "--sources=" passes with an empty value.
enum class Takes {
    nothing,     // a flag
    value,       // "--name=VALUE", or VALUE as the next argument
    equalsValue  // only "--name=VALUE"; the value may be empty
};

// The name includes its two dashes and is compared whole, so it must be written here exactly as it
// is typed.
struct Option {
    std::string_view name;
    Takes takes;
};

// Every option some part of the program reads.
constexpr Option known[] = {
    {"--help", Takes::nothing},
    {"--selftest", Takes::nothing},
    {"--selftest-ai", Takes::nothing},
    {"--appearance", Takes::value},
    {"--trace", Takes::nothing},
    {"--restore-last-batch", Takes::nothing},
    {"--playable", Takes::value},
    {"--audio-test", Takes::value},
    {"--mkv-info", Takes::value},
    {"--test-key", Takes::nothing},
    {"--virtual", Takes::value},
    {"--snapshot-about-window", Takes::value},
    {"--snapshot-about", Takes::value},
    {"--keep-open", Takes::nothing},
    {"--tag", Takes::value},
    {"--shots", Takes::value},
    {"--review", Takes::value},
    {"--restore-original", Takes::nothing},
    {"--quit", Takes::nothing},
    {"--scan", Takes::value},
    {"--report", Takes::value},
    {"--snapshots", Takes::value},
    {"--ignore-tags", Takes::nothing},
    {"--no-ai", Takes::nothing},
    {"--no-fix", Takes::nothing},
    {"--output-dir", Takes::value},
    {"--sources", Takes::equalsValue},
    {"--apple-tv", Takes::nothing},
    {"--shot-watcher", Takes::nothing},
    {"--window", Takes::value},
    {"--confirm-all", Takes::nothing},
    {"--confirm", Takes::equalsValue},
    {"--drop", Takes::equalsValue},
    {"--plan-test", Takes::nothing},
    {"--plan-only", Takes::nothing},
    {"--art-report", Takes::nothing},
    {"--match-only", Takes::nothing},
    {"--picker-demo", Takes::value},
    {"--website-shots", Takes::value},
    {"--empty-shots", Takes::value},
    {"--poster-picks", Takes::value},
    {"--select", Takes::value},
    {"--inspect-file", Takes::value},
    {"--shots-only", Takes::nothing},
    {"--roundtrip", Takes::nothing},
    {"--sample-failure", Takes::nothing},
};

// A linear search by exact, case-sensitive name. The pointer leads into the constant table, so it
// stays valid for the whole run; null means the option is unknown.
const Option* find(std::string_view name) {
    const auto it =
        std::find_if(std::begin(known), std::end(known), [name](const Option& o) { return o.name == name; });
    return it == std::end(known) ? nullptr : it;
}

}  // namespace

// Stops at the first fault, so a command line with several is reported one at a time. A new option
// must be in the table above, or it is refused here before the code that reads it can run.
std::optional<std::string> problem(const std::vector<std::string>& arguments) {
    // The start is clamped to the size because stepping one past the beginning of an empty list
    // would be undefined. Only a double dash makes an option here, so "corvel -h" passes as if
    // "-h" were a file and is left to wantsHelp.
    const bool anyOption = std::any_of(arguments.begin() + std::min<size_t>(1, arguments.size()), arguments.end(),
                                       [](const std::string& argument) { return argument.starts_with("--"); });
    if (!anyOption) return std::nullopt;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Values given as separate arguments were already skipped below, so whatever arrives here
        // without dashes belongs to no option: "corvel film.mkv --quit" is refused at "film.mkv".
        if (!argument.starts_with("--"))
            return "unexpected argument " + argument + " (files to open are given without options)";
        // Only the first equals sign splits, so "--tag=a=b.mkv" is the option "--tag" with the
        // value "a=b.mkv". Without one, the position is npos and substr takes the whole argument
        // as the name.
        const size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const Option* option = find(name);
        if (!option) return "unknown option " + name;
        const bool hasEquals = equals != std::string::npos;
        switch (option->takes) {
            case Takes::nothing:
                if (hasEquals) return name + " takes no value";
                break;
            case Takes::equalsValue:
                if (!hasEquals) return name + " needs a value, written " + name + "=VALUE";
                break;
            case Takes::value:
                if (hasEquals) {
                    // The equals sign is the last character, so nothing follows it. A value that
                    // begins with a dash can be given in this form: "--tag=-x.mkv" passes, "--tag
                    // -x.mkv" does not.
                    if (equals + 1 == argument.size()) return name + " needs a value";
                    break;
                }
                // The next argument is the value; one that begins with "-" is taken for an option.
                if (i + 1 == arguments.size() || arguments[i + 1].starts_with("-")) return name + " needs a value";
                // Steps over the value so that the loop does not judge it as an argument of its
                // own: in "--tag film.mkv --quit" the next one looked at is "--quit".
                ++i;
                break;
        }
    }
    return std::nullopt;
}

bool wantsHelp(const std::vector<std::string>& arguments) {
    // A lone "-h" is how most programs are asked; with other arguments it may be a file's name.
    if (arguments.size() == 2 && arguments[1] == "-h") return true;
    // After problem has passed, an element equal to "--help" can only be the option itself, since
    // a separate value may not begin with a dash.
    return std::find(arguments.begin() + std::min<size_t>(1, arguments.size()), arguments.end(), "--help") !=
           arguments.end();
}

// The text is written by hand and not built from the table, so a change to an option has to be
// made in both places. It leaves some known options out, "--window" and "--keep-open" among them.
std::string helpText() {
    return "usage: corvel [FILE...]                   open the window, with the files in Review\n"
           "       corvel --selftest [--selftest-ai]  run the built-in self-test\n"
           "       corvel MODE [OPTION...]            run one mode without a person, print its results and end\n"
           "\n"
           "Modes:\n"
           "  --restore-last-batch          put back the original details of the last queue run\n"
           "  --test-key                    ask TMDB whether the token in CORVEL_TMDB_TOKEN works\n"
           "  --mkv-info FILE               summarise a Matroska file\n"
           "  --playable FILE               check that a media file plays\n"
           "  --audio-test FILE.wav         encode a WAV file's sound as AAC beside it\n"
           "  --scan FOLDER --report FILE --quit\n"
           "                                add to Review, wait for matching, report every match\n"
           "  --virtual MAP [--report FILE] match the made-up names of a map file\n"
           "  --tag FILE [--tag FILE...] --confirm-all --quit\n"
           "                                match the files, queue them, write them, one RESULT line each\n"
           "  --snapshot-about-window FILE.png, --snapshot-about FILE.png\n"
           "                                picture the About window\n"
           "\n"
           "Options of the modes (README.md describes them and the options of each mode):\n"
           "  --no-ai                       read names by the name rules alone, without the local model\n"
           "  --no-fix                      store the setting fixForAppleTV off, for later runs too\n"
           "  --output-dir FOLDER           put new files in FOLDER; store the setting outputSameFolder off\n"
           "  --sources=LIST                search only these catalogues, in this order: tmdb,itunes,appleTV\n"
           "  --apple-tv                    search the Apple TV catalogue too, which automated runs leave out\n"
           "  --trace                       write progress lines on standard error\n"
           "  --appearance dark             start in the dark look (any other value: light)\n"
           "\n"
           "Exit status: 0 when everything asked for was done; 1 when a file was refused or a path given\n"
           "can't be read, a job failed, was skipped, stopped or cancelled, or a check answered a failure;\n"
           "2 when the command line can't run as written, or there is no display for a run that needs\n"
           "one; 128 + N after signal N (130 for SIGINT, 143 for SIGTERM).\n";
}

}  // namespace corvel::Options
