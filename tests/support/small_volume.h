// A small tmpfs of the test's own, for files on a volume that fills up or turns read-only (where
// even root can't write). Mounting needs root; a test skips when it is refused.
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace corvel::test {

class SmallVolume {
public:
    explicit SmallVolume(const std::string& size = "8m") : at_(dir_ / "volume") {
        std::filesystem::create_directories(at_);
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallVolume() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;

    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return at_; }
    bool makeReadOnly() const { return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

private:
    TempDir dir_;
    std::filesystem::path at_;
    bool mounted_ = false;
};

}  // namespace corvel::test
