// A hint for large buffers that are filled once, front to back (a whole log read into
// memory, the line lists cut from it): backed by 2 MB pages the kernel takes one fault
// per 2 MB instead of one per 4 KB, which is most of the cost of filling fresh memory
// when the machine has no free pages left and each fault must reclaim one.
#pragma once

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstddef>
#include <cstdint>

namespace velkaro {

// Asks for huge pages over the whole 2 MB pages inside [p, p + bytes). Only a hint: the
// memory's contents and use are unchanged, and small buffers are left alone.
inline void advise_huge_pages(void* p, std::size_t bytes) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t from = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t to = (begin + bytes) & ~(kHuge - 1);
#if defined(__linux__)
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)from;
    (void)to;  // other systems: no such hint here; the buffer works the same
#endif
}

}  // namespace velkaro
