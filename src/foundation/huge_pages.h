// Large tables filled right after they are made (an index box read whole, its per-sample and
// per-chunk tables) are first touched page by page; asking for huge pages for them spares a fresh
// process one page fault per 4 KiB, which on a long film is most of the time spent reading its index.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace corvel {

// Asks for huge pages for the whole 2 MiB pages inside the `bytes` at `data`, before they are
// first written; smaller ranges are left as they are. Only a wish: a refusal changes nothing.
inline void preferHugePages(const void* data, size_t bytes) {
    constexpr uintptr_t huge = uintptr_t{2} << 20;
    if (bytes < 2 * huge) return;
    const auto start = reinterpret_cast<uintptr_t>(data);
    const uintptr_t from = (start + huge - 1) & ~(huge - 1);
    const uintptr_t to = (start + bytes) & ~(huge - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace corvel
