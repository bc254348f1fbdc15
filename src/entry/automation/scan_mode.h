// The scan mode: folders and files added to Review as a drop would add them, the wait until matching
// has finished, and a report of what every file was matched to (or, when existing tags were
// ignored, how well matching did against the test library's answer key).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entry/automation/answer_key.h"
#include "identify/library_item.h"

namespace corvel {
class Automation;
}  // namespace corvel

namespace corvel::Headless {

struct ScanRequest {
    std::vector<std::filesystem::path> roots;
    std::optional<std::string> reportPath;
    std::optional<std::string> snapshotsFolder;
    bool trace = false;
    bool ignoreTags = false;
    bool quit = false;
};

// The whole course on the automation's thread: first a line for each root that can't be read, and
// at the end the notices the model showed (such as a History kept aside at the start); the
// application stays up unless asked to quit.
void scan(Automation& automation, const ScanRequest& request);

// The nine tab-separated columns of one file, `root` removed from its path.
std::string reportLine(const ResolvedFile& file, std::string_view root);
// The header and one line per file of Review, in order.
std::string reportText(const std::vector<LibraryItem>& items, std::string_view root);
// The report of Review as it stands, written to `path`.
void writeReport(Automation& automation, const std::string& path);

// The seven tab-separated columns of one scored file.
std::string scoredLine(std::string_view category, const std::string& relative, const AnswerKey& key,
                       const ResolvedFile& file);
// Scores `files` one after another (each file's tags read by `readTags` on the calling thread).
std::string scoredReportText(const std::vector<ResolvedFile>& files, const TagReader& readTags);
// The scored report of Review as it stood when called; the files are probed on the automation's thread.
void writeScoredReport(Automation& automation, const std::string& path, const TagReader& readTags = probedTags);

}  // namespace corvel::Headless
