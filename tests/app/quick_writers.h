// Writers for tests of the model and the screens over it: each job ends at once, done, except a
// file named "fails", whose details write fails.
#pragma once

#include "app/write_queue.h"

namespace corvel::test {

inline WriteQueue::Writers quickWriters() {
    WriteQueue::Writers writers;
    writers.tag = [](const WriteRequest& request, RunControl&, const WriteQueue::Writers::Progress&) {
        WriteOutcome outcome;
        outcome.status = request.file.stem() == "fails" ? WriteOutcome::Status::failed : WriteOutcome::Status::done;
        return outcome;
    };
    writers.convert = writers.convertMOV = [](const ConvertRequest&, RunControl&,
                                              const WriteQueue::Writers::Progress&) { return WriteOutcome{}; };
    return writers;
}

}  // namespace corvel::test
