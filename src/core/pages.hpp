// Whole pages straight from the system, for memory that lives long and is
// released as a whole (arenas, the voice rings).
#pragma once

#include <cstddef>

namespace pages {

// Null when the system refuses.
void* map(size_t size) noexcept;
void unmap(void* block, size_t size) noexcept;

}  // namespace pages

// Buffers that hold a file-system path: the system's longest path.
#if defined(_WIN32)
inline constexpr size_t kMaxPath = 98302;
#else
inline constexpr size_t kMaxPath = 4096;
#endif
