/*
 * Carries an automation mode's output, pauses and ending between the mode's own thread and the
 * main thread. The observer set up in the constructor collects notices as they appear, and the
 * mode prints them later, both under one lock. Closing lines can be asked for from either thread,
 * and `closed_` lets just the first of them print. `LineStream` cuts stream output into whole
 * lines for the same kind of sink.
 */
#include "entry/automation/automation.h"

#include <cstdio>
#include <mutex>
#include <thread>

#include "app/app_model.h"
#include "entry/automation/headless.h"

namespace corvel {

namespace {

// Whole lines, so that the self-test's thread and a mode never interleave within one.
Automation::Sink lineWriter(std::FILE* stream) {
    return [stream](std::string_view line) {
        // A static in the lambda is one mutex for every writer made here, so standard output and
        // standard error also take turns with each other.
        static std::mutex mutex;
        std::lock_guard lock(mutex);
        std::fwrite(line.data(), 1, line.size(), stream);
        std::fputc('\n', stream);
        std::fflush(stream);
    };
}

}  // namespace

Automation::Automation(Setup setup) : setup_(std::move(setup)) {
    noticeWatch_ = setup_.model.screen().observe([this](ScreenStateField field) {
        if (field != ScreenStateField::notice) return;
        // What was said, not all the screen shows: each notice is its own line.
        const auto& notice = setup_.model.screen().noticeSaid();
        if (!notice) return;
        std::lock_guard guard(noticeLock_);
        // Said again before it was printed, it is still one notice.
        if (notices_.size() > noticesPrinted_ && notices_.back() == *notice) return;
        notices_.push_back(*notice);
    });
}

void Automation::printNotices() {
    std::vector<std::string> lines;
    {
        // The lines are only gathered under the lock and printed after it, so a slow terminal
        // doesn't hold up the observer.
        std::lock_guard guard(noticeLock_);
        for (; noticesPrinted_ < notices_.size(); ++noticesPrinted_)
            lines.push_back("NOTICE " + Headless::oneLine(notices_[noticesPrinted_]));
    }
    for (const std::string& line : lines) print(line);
}

void Automation::start(std::function<void(Automation&)> mode) {
    std::thread([this, mode = std::move(mode)] { mode(*this); }).detach();
}

int Automation::exitStatus(int loopStatus, std::optional<int> signal) const {
    // Signal 15, for example, gives 143, whatever the loop's status or an earlier failure says.
    if (signal) return 128 + *signal;
    if (loopStatus != 0) return loopStatus;
    return failed_ ? 1 : 0;
}

void Automation::setClosing(ClosingLines lines) {
    std::lock_guard lock(closingLock_);
    closing_ = std::move(lines);
    // New lines are owed again, even when an earlier set has already been printed.
    closed_ = false;
}

void Automation::printClosing() {
    ClosingLines lines;
    {
        std::lock_guard lock(closingLock_);
        if (closed_ || !closing_) return;
        // Copied, and the lock released, before waiting for the main thread: a quit there takes
        // the same lock, and the two would block each other for good.
        lines = closing_;
    }
    printClosingOnce(onMain(lines));
}

void Automation::printClosingOnQuit() {
    std::vector<std::string> lines;
    {
        std::lock_guard lock(closingLock_);
        if (closed_ || !closing_) return;
        // Called directly, since this already is the main thread and `onMain` would wait for
        // itself.
        lines = closing_(setup_.model);
    }
    printClosingOnce(lines);
}

void Automation::printClosingOnce(const std::vector<std::string>& lines) {
    // Held while printing, so that a quit that comes meanwhile waits for the lines to be out.
    std::lock_guard lock(closingLock_);
    // Checked again, because both threads can get past their first check before either prints.
    if (closed_) return;
    printNotices();
    for (const std::string& line : lines) print(line);
    closed_ = true;
}

void LineStream::Buffer::finish() {
    if (!line_.empty()) sink_(line_);
    line_.clear();
}

// The buffer sets up no put area, so each character arrives here. A lone line feed hands over an
// empty line, while `finish` passes over an empty rest.
LineStream::Buffer::int_type LineStream::Buffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    if (ch == '\n') {
        sink_(line_);
        line_.clear();
    } else {
        line_ += ch;
    }
    return c;
}

std::streamsize LineStream::Buffer::xsputn(const char* text, std::streamsize count) {
    // `to_int_type` keeps a 0xFF byte apart from eof. "a\nb" hands over "a" and keeps "b" for
    // later.
    for (std::streamsize i = 0; i < count; ++i) overflow(traits_type::to_int_type(text[i]));
    return count;
}

Automation::Sink Automation::standardOutput() { return lineWriter(stdout); }

Automation::Sleeper Automation::realPause() {
    return [](std::chrono::milliseconds time) { std::this_thread::sleep_for(time); };
}

Automation::Sleeper Automation::cutPause(Executor& mainThread) {
    return [&mainThread](std::chrono::milliseconds) {
        // Shared with the posted call, so the promise still exists while `set_value` returns, even
        // if the waiting thread has already gone on.
        auto turn = std::make_shared<std::promise<void>>();
        auto over = turn->get_future();
        mainThread.post([turn] { turn->set_value(); });
        over.wait();
    };
}

Automation::Sleeper Automation::cutPoll() {
    return [](std::chrono::milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(10)); };
}

void Automation::choosePauses(Setup& setup, const std::optional<std::string>& testPauses) {
    if (testPauses != "0") return;
    setup.sleep = cutPause(setup.mainThread);
    setup.poll = cutPoll();
}

Automation::Sink Automation::standardError() { return lineWriter(stderr); }

}  // namespace corvel
