// A fixed-capacity ring of bytes between the voice threads. The indices run
// modulo twice the capacity, so the whole storage is usable: equal indices
// mean empty, indices a capacity apart mean full. No locks: users guard it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/errors.hpp"

// Where a ring's storage comes from and goes back to.
struct RingAllocator {
    void* (*alloc)(size_t size);  // null when out of memory
    void (*free)(void* block, size_t size);
};

// Whole pages straight from the system.
const RingAllocator& pageAllocator();

struct RingBuffer {
    struct Slice {
        std::span<uint8_t> first;
        std::span<uint8_t> second;
        void copyTo(uint8_t* dest) const;
    };

    std::span<uint8_t> data;
    size_t read_index = 0;
    size_t write_index = 0;

    static constexpr RingBuffer empty() { return {}; }

    static Result<RingBuffer> init(const RingAllocator& allocator, size_t capacity);
    void deinit(const RingAllocator& allocator);

    size_t capacity() const { return data.size(); }
    void reset()
    {
        read_index = 0;
        write_index = 0;
    }
    size_t mask(size_t index) const { return index % data.size(); }
    size_t mask2(size_t index) const { return index % (2 * data.size()); }
    size_t len() const;
    size_t lenFree() const;

    Result<> writeSlice(std::span<const uint8_t> bytes);
    void writeSliceAssumeCapacity(std::span<const uint8_t> bytes);
    Result<> readFirst(uint8_t* dest, size_t length);
    void readFirstAssumeLength(uint8_t* dest, size_t length);
    Slice sliceAt(size_t start_unmasked, size_t length) const;
};
