// The child process of the write crash test: runs one write (or one journalled whole-file
// overwrite) in the parent's data and cache folders and dies with SIGKILL at the step the parent
// names. A separate program, so the test programs hold no cases that only make sense as a child.
//
//   corvel_write_crash_child run       file=… home=… data=… cache=… step=…|text=… [rebuild=1]
//                                      [copyTo=…] [outputDir=… drop=ID]
//   corvel_write_crash_child overwrite file=… home=… data=… cache=… temp=… [kind=…]
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "foundation/file_ops.h"
#include "foundation/process_env.h"
#include "foundation/run_control.h"
#include "tagging/ilst_editor.h"
#include "tagging/tag_writer.h"
#include "tagging/write_journal.h"

namespace fs = std::filesystem;
using namespace corvel;

namespace {

std::map<std::string, std::string> options(int argc, char** argv) {
    std::map<std::string, std::string> found;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto equals = arg.find('=');
        if (equals != std::string::npos) found[arg.substr(0, equals)] = arg.substr(equals + 1);
    }
    return found;
}

std::optional<std::string> option(const std::map<std::string, std::string>& all, const std::string& key) {
    auto it = all.find(key);
    if (it == all.end()) return std::nullopt;
    return it->second;
}

// A whole-file overwrite under its journal, as the write flow makes one, killed once the first
// block of the new bytes is in the file.
int overwrite(const std::map<std::string, std::string>& args) {
    const fs::path file = args.at("file");
    const fs::path temp = args.at("temp");
    WriteJournal journal{file, temp.string(), fs::file_size(temp), option(args, "kind")};
    journal.other = option(args, "other");
    journal.save();
    FileOps::overwriteInPlace(file, temp, [](double) { ::kill(::getpid(), SIGKILL); });
    std::fputs("the overwrite finished without reaching its first block\n", stderr);
    return 1;
}

// The write, with the test's tools, killed at the named step or at the first progress report of
// the named text.
int run(const std::map<std::string, std::string>& args) {
    const std::string dieAt = option(args, "step").value_or(option(args, "text").value_or(""));
    TagWriter::TestHooks hooks;
    hooks.openForWriting = [](const fs::path&) { return std::vector<std::string>{}; };
    hooks.remuxTool = [] { return std::optional<fs::path>(CORVEL_BINARY_DIR "/bin/corvel-remux"); };
    hooks.step = [dieAt](std::string_view step) {
        if (step == dieAt) ::kill(::getpid(), SIGKILL);
    };
    WriteRequest request{args.at("file"),
                         WriteRequest::Details{{IlstEditor::text("\xC2\xA9nam", args.at("title"))}},
                         option(args, "rebuild").has_value(),
                         option(args, "copyTo"),
                         option(args, "outputDir"),
                         {}};
    if (auto drop = option(args, "drop")) request.dropTracks = {std::stoi(*drop)};
    const auto text = option(args, "text");
    RunControl control;
    auto outcome = TagWriter(hooks).write(request, control, [&text](double, const std::string& step) {
        if (text && step == *text) ::kill(::getpid(), SIGKILL);
    });
    std::fprintf(stderr, "the write ended without dying at %s: %s\n", dieAt.c_str(), outcome.message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    ProcessEnv::capture(argc, argv);
    const auto args = options(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        // The journal the child leaves must land where the parent's recovery looks.
        ProcessEnv::setForTests(
            ProcessEnv::arguments(),
            {{"HOME", args.at("home")}, {"XDG_DATA_HOME", args.at("data")}, {"XDG_CACHE_HOME", args.at("cache")}});
        if (mode == "run") return run(args);
        if (mode == "overwrite") return overwrite(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fputs("usage: corvel_write_crash_child run|overwrite key=value…\n", stderr);
    return 2;
}
