// The application's other windows, as the screens reach them; the application entry provides
// them. A fake records the calls.
#pragma once

#include <string>
#include <vector>

namespace corvel {

class AppWindows {
public:
    virtual ~AppWindows() = default;
    virtual void showAbout() = 0;
    virtual void showSettings() = 0;
    virtual void closeSettings() = 0;
};

class FakeAppWindows final : public AppWindows {
public:
    void showAbout() override { calls.push_back("showAbout"); }
    void showSettings() override { calls.push_back("showSettings"); }
    void closeSettings() override { calls.push_back("closeSettings"); }

    std::vector<std::string> calls;
};

}  // namespace corvel
