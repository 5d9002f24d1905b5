/*
 * Supplies the audio library's malloc, realloc and free callbacks. Every block comes from the
 * aligned allocator at 16-byte alignment. A global map from block address to requested size,
 * guarded by one mutex, tells onRealloc how many bytes to copy. Allocation failures end the
 * process, so the callbacks never return null. init must run before the table from callbacks() is
 * handed out, and deinit frees the map and empties the table.
 */
#include "core/audio_alloc.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include <miniaudio.h>

namespace audio_alloc {

namespace {
constexpr size_t kAlignment = 16;

std::mutex lock;
std::unordered_map<void*, size_t>* sizes = nullptr;
ma_allocation_callbacks table{};

[[noreturn]] void outOfMemory()
{
    std::fputs("Movrik: out of memory in the audio allocator, quitting\n", stderr);
    std::abort();
}

void* alignedBlock(size_t size)
{
#if defined(_WIN32)
    return _aligned_malloc(size ? size : 1, kAlignment);
#else
    // std::aligned_alloc needs a size that is a multiple of the alignment, so 20 rounds up to 32
    // and 0 becomes 1 and then 16.
    size_t rounded = ((size ? size : 1) + kAlignment - 1) & ~(kAlignment - 1);
    return std::aligned_alloc(kAlignment, rounded);
#endif
}

void releaseBlock(void* p)
{
#if defined(_WIN32)
    _aligned_free(p);
#else
    std::free(p);
#endif
}

// Inserting into the map can throw, and the callbacks are noexcept, so bad_alloc ends the process
// here.
void remember(void* p, size_t size)
{
    try {
        (*sizes)[p] = size;
    } catch (const std::bad_alloc&) {
        outOfMemory();
    }
}

void* onMalloc(size_t size, void*) noexcept
{
    std::lock_guard guard(lock);
    void* p = alignedBlock(size);
    if (!p)
        outOfMemory();
    remember(p, size);
    return p;
}

void onFree(void* p, void*) noexcept
{
    if (!p)
        return;
    std::lock_guard guard(lock);
    sizes->erase(p);
    releaseBlock(p);
}

void* onRealloc(void* p, size_t size, void*) noexcept
{
    if (!p)
        return onMalloc(size, nullptr);
    std::lock_guard guard(lock);
    auto it = sizes->find(p);
    // An address missing from the map counts as size 0, so no bytes are copied from it.
    size_t old_size = it == sizes->end() ? 0 : it->second;
    void* grown = alignedBlock(size);
    if (!grown)
        outOfMemory();
    // Copies the smaller of the two sizes: shrinking a 64-byte block to 16 keeps its first 16
    // bytes.
    std::memcpy(grown, p, old_size < size ? old_size : size);
    if (it != sizes->end())
        sizes->erase(it);
    releaseBlock(p);
    remember(grown, size);
    return grown;
}
}  // namespace

void init()
{
    try {
        sizes = new std::unordered_map<void*, size_t>();
        sizes->reserve(32);
    } catch (const std::bad_alloc&) {
        outOfMemory();
    }
    table = ma_allocation_callbacks{nullptr, onMalloc, onRealloc, onFree};
}

void deinit()
{
    std::lock_guard guard(lock);
    delete sizes;
    sizes = nullptr;
    table = ma_allocation_callbacks{};
}

const ma_allocation_callbacks& callbacks()
{
    return table;
}

}  // namespace audio_alloc
