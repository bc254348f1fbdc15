// The application's start: the files it was asked to open on its command line, and the launch task
// that connects opened files to the model, finishes an interrupted write, removes abandoned work
// folders and then hands over to the command-line automation.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace corvel {
class AppModel;
class HistoryStore;
}  // namespace corvel

namespace corvel::Launch {

using Files = std::vector<std::filesystem::path>;

// The files of the command line as the file manager passes them: every argument after the program
// path, made absolute against `workingFolder`, but only when none of them begins with "--" (option
// values are plain arguments too, so then none is a file).
Files openedFiles(const std::vector<std::string>& arguments, const std::filesystem::path& workingFolder);

// The launch task, on the main thread: opened files go to `add` from now on, those that waited go
// there once, in order; the History's damaged-file sentence becomes the model's notice. An
// interrupted write is finished on a worker, the notice saying "Finishing an interrupted write to
// NAME…" meanwhile and then giving way to its report. Once it is over (at once when there is none),
// abandoned work folders are removed unless automation drives the run, and `dispatch` runs.
void run(AppModel& model, std::function<void(const Files&)> add, const std::function<void()>& dispatch);

}  // namespace corvel::Launch
