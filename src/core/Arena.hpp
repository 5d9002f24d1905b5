// A bump allocator over whole pages from the system. Memory goes back to the
// system only when the arena is destroyed; the most recent allocation can be
// given back early.
#pragma once

#include <cstddef>

class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena();

    // Null when the system has no memory left.
    void* alloc(size_t size, size_t align = alignof(std::max_align_t));
    // Gives the block back if it is the last one handed out; otherwise it stays until the arena goes.
    void free(void* block, size_t size);
    // Drops every allocation; the newest chunk is kept for reuse, the rest go back to the system.
    void reset();

private:
    struct Chunk {
        Chunk* prev;
        size_t size;  // whole chunk, header included
        size_t used;
    };
    Chunk* head_ = nullptr;
};
