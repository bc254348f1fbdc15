/*
 * Remembers which tool paths were announced and, for a new one, writes a line to the system log or
 * a test's sink and appends one to the log file. One mutex guards the set and the sink and stays
 * held while both lines are written, so a sink must not call noteOnce or the test setters.
 */
#include "foundation/tool_log.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <set>

#include "foundation/fd.h"
#include "foundation/iso_time.h"
#include "foundation/paths.h"

namespace corvel::ToolLog {
namespace fs = std::filesystem;

namespace {

std::mutex lock;
std::set<std::string> noted;
std::function<void(const std::string&)> systemLogSink;

void writeSystemLog(const std::string& line) {
    if (systemLogSink) {
        systemLogSink(line);
        return;
    }
    syslog(LOG_USER | LOG_NOTICE, "%s", line.c_str());
}

}  // namespace

fs::path file() { return Paths::logsDir() / "tools.log"; }

void noteOnce(const fs::path& tool) {
    std::lock_guard guard(lock);
    if (!noted.insert(tool.string()).second) return;
    writeSystemLog("Corvel media tool: " + tool.string());

    std::error_code ec;
    fs::create_directories(Paths::logsDir(), ec);
    const std::string line = IsoTime::format(std::chrono::system_clock::now()) + "  runs " + tool.string() + "\n";
    const fs::path path = file();
    // O_APPEND places the line at the file's current end, so processes sharing the log don't
    // overwrite each other's lines.
    if (const Fd fd = openRegular(path, O_WRONLY | O_APPEND | O_CREAT, ec, 0644); fd.valid())
        (void)!::write(fd.get(), line.data(), line.size());
}

void setSystemLogForTests(std::function<void(const std::string&)> sink) {
    std::lock_guard guard(lock);
    systemLogSink = std::move(sink);
}

void resetForTests() {
    std::lock_guard guard(lock);
    noted.clear();
}

}  // namespace corvel::ToolLog
