#include "app/runtime.h"

#include "app/qt_executor.h"

namespace corvel {

const Runtime& Runtime::application() {
    // Never destroyed: workers may still post to the executor while the process ends.
    static auto* executor = new QtExecutor();
    static auto* workers = new ThreadWorkers(*executor);
    static const Runtime runtime{*executor, *workers, Clock::system()};
    return runtime;
}

}  // namespace corvel
