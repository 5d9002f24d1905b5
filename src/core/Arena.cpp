/*
 * Chunks are mapped in whole pages and linked newest first through prev, each with its header at
 * the start. alloc bumps within the head chunk or maps a new one; free can only roll back the
 * head's last block; reset keeps only the head chunk.
 */
#include "core/Arena.hpp"

#include <cstdint>

#include "core/pages.hpp"

namespace {
constexpr size_t kPage = 4096;
constexpr size_t kMinChunk = 64 * 1024;

size_t alignUp(size_t v, size_t a)
{
    // a must be a power of two; for example, alignUp(13, 8) gives 16.
    return (v + a - 1) & ~(a - 1);
}
}  // namespace

Arena::~Arena()
{
    while (head_) {
        Chunk* prev = head_->prev;
        pages::unmap(head_, head_->size);
        head_ = prev;
    }
}

void* Arena::alloc(size_t size, size_t align)
{
    if (head_) {
        auto base = reinterpret_cast<uintptr_t>(head_);
        // Alignment is applied to the absolute address; the result is an offset from the chunk
        // base.
        size_t start = alignUp(base + head_->used, align) - base;
        // start is tested first so that size - start cannot wrap around.
        if (start <= head_->size && size <= head_->size - start) {
            head_->used = start + size;
            return reinterpret_cast<void*>(base + start);
        }
    }
    size_t header = alignUp(sizeof(Chunk), align);
    // Keeps header plus size, rounded up to a page, from overflowing.
    if (size > SIZE_MAX - header - kPage)
        return nullptr;
    size_t chunk_size = alignUp(header + size, kPage);
    // Small requests still get 64 KiB, so later allocations can bump within it.
    if (chunk_size < kMinChunk)
        chunk_size = kMinChunk;
    auto* chunk = static_cast<Chunk*>(pages::map(chunk_size));
    if (!chunk)
        return nullptr;
    *chunk = Chunk{head_, chunk_size, header + size};
    // The old head's unused space is never used again.
    head_ = chunk;
    return reinterpret_cast<char*>(chunk) + header;
}

void Arena::free(void* block, size_t size)
{
    if (!head_ || !block)
        return;
    auto base = reinterpret_cast<uintptr_t>(head_);
    auto p = reinterpret_cast<uintptr_t>(block);
    // Only a block ending exactly at the head's used mark is taken back.
    if (p + size == base + head_->used && p >= base + sizeof(Chunk))
        head_->used = p - base;
}

void Arena::reset()
{
    if (!head_)
        return;
    Chunk* keep = head_;
    Chunk* older = keep->prev;
    while (older) {
        Chunk* prev = older->prev;
        pages::unmap(older, older->size);
        older = prev;
    }
    keep->prev = nullptr;
    // Marks only the header as used.
    keep->used = sizeof(Chunk);
}
