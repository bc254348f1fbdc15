// How sure the system is about one file: certain, or needs a look for the given reasons.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace corvel {

class Verdict {
public:
    static Verdict certain() { return Verdict(true, {}); }
    static Verdict needsLook(std::vector<std::string> reasons) { return Verdict(false, std::move(reasons)); }

    // A needs-look verdict without reasons is still not certain.
    bool isCertain() const { return certain_; }
    const std::vector<std::string>& reasons() const { return reasons_; }

private:
    Verdict(bool certain, std::vector<std::string> reasons) : certain_(certain), reasons_(std::move(reasons)) {}
    bool certain_;
    std::vector<std::string> reasons_;
};

}  // namespace corvel
