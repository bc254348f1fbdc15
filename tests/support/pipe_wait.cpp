#include "support/pipe_wait.h"

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <future>
#include <thread>

namespace corvel::test {

bool endsWithoutWaitingOn(const std::filesystem::path& pipe, const std::function<void()>& work,
                          std::chrono::milliseconds limit) {
    std::promise<void> done;
    std::future<void> ended = done.get_future();
    std::thread runner([&work, &done] {
        try {
            work();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    const bool inTime = ended.wait_for(limit) == std::future_status::ready;
    while (ended.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    runner.join();
    ended.get();
    return inTime;
}

}  // namespace corvel::test
