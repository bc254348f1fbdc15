/*
 * Hands the work to endsWithin() with a step that frees a reader stuck opening the pipe.
 */
#include "support/pipe_wait.h"

#include <fcntl.h>
#include <unistd.h>

#include "support/test_support.h"

namespace corvel::test {

bool endsWithoutWaitingOn(const std::filesystem::path& pipe, const std::function<void()>& work,
                          std::chrono::milliseconds limit) {
    return endsWithin(work, limit, [&pipe] {
        // Without O_NONBLOCK this open would itself wait when no reader is there; with it, it
        // fails at once.
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    });
}

}  // namespace corvel::test
