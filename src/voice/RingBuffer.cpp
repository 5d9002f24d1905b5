/*
 * Implements the byte ring declared in the header. Storage comes from a RingAllocator. Writes and
 * reads copy through at most two spans because the used region may wrap past the end of storage.
 * The read and write indices advance modulo twice the capacity.
 */
#include "voice/RingBuffer.hpp"

#include <algorithm>
#include <cstring>

#include "core/pages.hpp"

namespace {

void* pageAlloc(size_t size)
{
    // A zero size yields null, so init with capacity 0 fails with OutOfMemory.
    return size == 0 ? nullptr : pages::map(size);
}

void pageFree(void* block, size_t size)
{
    pages::unmap(block, size);
}

constexpr RingAllocator page_allocator{pageAlloc, pageFree};

}  // namespace

const RingAllocator& pageAllocator()
{
    return page_allocator;
}

void RingBuffer::Slice::copyTo(uint8_t* dest) const
{
    if (!first.empty())
        std::memcpy(dest, first.data(), first.size());
    if (!second.empty())
        std::memcpy(dest + first.size(), second.data(), second.size());
}

Result<RingBuffer> RingBuffer::init(const RingAllocator& allocator, size_t capacity)
{
    auto* storage = static_cast<uint8_t*>(allocator.alloc(capacity));
    if (!storage)
        return fail(Error::OutOfMemory);
    RingBuffer ring;
    ring.data = {storage, capacity};
    return ring;
}

void RingBuffer::deinit(const RingAllocator& allocator)
{
    if (!data.empty())
        allocator.free(data.data(), data.size());
    *this = empty();
}

size_t RingBuffer::len() const
{
    // Adding 2 * capacity undoes the wrap: capacity 8, read 14 and write 3 give 3 + 16 - 14 = 5
    // bytes.
    size_t wrap = write_index < read_index ? 2 * data.size() : 0;
    return write_index + wrap - read_index;
}

size_t RingBuffer::lenFree() const
{
    size_t used = len();
    return used > data.size() ? 0 : data.size() - used;
}

Result<> RingBuffer::writeSlice(std::span<const uint8_t> bytes)
{
    if (len() + bytes.size() > data.size())
        return fail(Error::Full);
    writeSliceAssumeCapacity(bytes);
    return {};
}

void RingBuffer::writeSliceAssumeCapacity(std::span<const uint8_t> bytes)
{
    size_t n = bytes.size();
    if (n == 0)
        return;
    size_t start = mask(write_index);
    // first is the part that fits before the end of storage; the rest goes to the start.
    size_t first = std::min(n, data.size() - start);
    std::memcpy(data.data() + start, bytes.data(), first);
    if (n > first)
        std::memcpy(data.data(), bytes.data() + first, n - first);
    write_index = mask2(write_index + n);
}

Result<> RingBuffer::readFirst(uint8_t* dest, size_t length)
{
    if (length > len())
        return fail(Error::ReadLengthInvalid);
    readFirstAssumeLength(dest, length);
    return {};
}

void RingBuffer::readFirstAssumeLength(uint8_t* dest, size_t length)
{
    if (length == 0)
        return;
    sliceAt(read_index, length).copyTo(dest);
    read_index = mask2(read_index + length);
}

RingBuffer::Slice RingBuffer::sliceAt(size_t start_unmasked, size_t length) const
{
    size_t start = mask(start_unmasked);
    size_t end = std::min(start + length, data.size());
    // Capacity 8, start 14, length 5: start masks to 6 and end is 8, so first covers bytes 6-7 and
    // second covers bytes 0-2.
    return {data.subspan(start, end - start), data.subspan(0, length - (end - start))};
}
