// The About window's content: "about" as a copy installed in a usual place shows it, and
// "about-long-path" for a copy deep in a folder tree, whose path is shortened in the middle. Both
// use a fixed build date, so the pictures stay the same from build to build.
#include "gallery_state.h"
#include "screens/review/about_view.h"

namespace corvel::gallery {
namespace {

std::unique_ptr<QWidget> about(const std::string& path) {
    AboutView::Facts facts = AboutView::Facts::current();
    facts.executable = [path] { return std::filesystem::path(path); };
    facts.builtLine = [] { return std::string("Built Jan 31, 2025, 6:04\u202fPM"); };
    return std::make_unique<AboutView>(std::move(facts));
}

const Registration aboutState({"about", "the About window", {}, [](Fakes&) { return about("/usr/local/bin/corvel"); }});

const Registration longPath({"about-long-path", "the About window of a copy deep in a folder tree", {}, [](Fakes&) {
                                 return about(
                                     "/home/someone/Projects/builds/corvel-nightly-2025-01-31/"
                                     "release-with-debug-info/out/bin/corvel");
                             }});

}  // namespace
}  // namespace corvel::gallery
