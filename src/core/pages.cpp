/*
 * Thin wrapper over the system's page mapping: map returns zero-filled read-write pages or null,
 * and unmap gives a whole block back at once.
 */
#include "core/pages.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace pages {

void* map(size_t size) noexcept
{
#if defined(_WIN32)
    return VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
#else
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
#endif
}

void unmap(void* block, size_t size) noexcept
{
#if defined(_WIN32)
    (void)size;
    // MEM_RELEASE requires a size of zero and frees the whole reservation, so the size is used
    // only by munmap.
    VirtualFree(block, 0, MEM_RELEASE);
#else
    munmap(block, size);
#endif
}

}  // namespace pages
