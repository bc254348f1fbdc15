// The child process of the conversion crash test: runs one Matroska conversion (or one MOV remux) in
// the parent's data and cache folders and dies with SIGKILL at the point the parent names, either a
// step of the job or a moment of its progress (during the build or the remux, the delivery's copy or
// its comparison).
//
//   corvel_convert_crash_child file=… out=… home=… data=… cache=… point=… [tools=DIR] [kind=mov]
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "convert/converter.h"
#include "convert/job_plan.h"
#include "foundation/process_env.h"
#include "foundation/run_control.h"
#include "foundation/tool_location.h"
#include "tagging/ilst_editor.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace corvel;

namespace {

std::map<std::string, std::string> options(int argc, char** argv) {
    std::map<std::string, std::string> found;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto equals = arg.find('=');
        if (equals != std::string::npos) found[arg.substr(0, equals)] = arg.substr(equals + 1);
    }
    return found;
}

// Progress moments that stand for a step still under way.
bool duringStep(const std::string& point, double fraction, const std::string& step) {
    if (point == "building") return step == "Building the new file" && fraction > 0.40;
    if (point == "remuxing") return step == "Building the new file" && fraction > 0.05;
    if (point == "copying") return step == "Saving the new file" && fraction > 0.87;
    if (point == "comparing") return step == "Checking the new file" && fraction > 0.95;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    ProcessEnv::capture(argc, argv);
    const auto args = options(argc, argv);
    try {
        // The work folder the child leaves must lie where the parent's clean-up looks.
        std::map<std::string, std::string> env;
        for (char** entry = environ; entry && *entry; ++entry) {
            const std::string text(*entry);
            const auto eq = text.find('=');
            if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
        }
        env["HOME"] = args.at("home");
        env["XDG_DATA_HOME"] = args.at("data");
        env["XDG_CACHE_HOME"] = args.at("cache");
        ProcessEnv::setForTests(ProcessEnv::arguments(), env);
        if (args.count("tools")) ToolLocation::setHelpersDirForTests(fs::path(args.at("tools")));

        const std::string point = args.at("point");
        Converter::testHooks.step = [point](std::string_view step) {
            if (step == point) ::kill(::getpid(), SIGKILL);
        };
        const ConvertRequest request{
            args.at("file"), test::copyPlan(), {IlstEditor::text("\xC2\xA9nam", "The Film")}, args.at("out")};
        RunControl control;
        const auto progress = [&](double fraction, const std::string& step) {
            if (duringStep(point, fraction, step)) ::kill(::getpid(), SIGKILL);
        };
        const bool isMOV = args.count("kind") && args.at("kind") == "mov";
        const auto outcome =
            isMOV ? Converter::runMOV(request, control, progress) : Converter::run(request, control, progress);
        std::fprintf(stderr, "the job ended without dying at %s: %s\n", point.c_str(), outcome.message.c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
