// Memory advice for large blocks the engine is about to fill.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>

namespace Nimbrel::Engine {

// Lets a large block that is about to be filled be faulted in as huge pages where the system allows it:
// page faults on fresh memory cost more than the conversions themselves.
inline void AdviseHugePages(void* data, std::size_t size) noexcept {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    if (size < 2 * kHuge) return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace Nimbrel::Engine
