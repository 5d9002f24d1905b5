/*
 * Tests for RingBuffer, a byte ring whose read and write indices count modulo twice the capacity.
 * Their difference is the stored length, so an empty ring (difference 0) and a full one
 * (difference equal to the capacity) differ without a separate flag. Tests set the indices
 * directly to force wrap-around. They also check that failed writes and reads leave the ring
 * unchanged, and that storage comes from the allocator passed to init and deinit.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <vector>

#include "voice/RingBuffer.hpp"

namespace {

// Allocator backed by malloc and free; the size passed to the free function is ignored.
const RingAllocator heap{[](size_t n) { return std::malloc(n); }, [](void* p, size_t) { std::free(p); }};
// Allocator that always fails, so init must report OutOfMemory; its free function does nothing.
const RingAllocator refusing{[](size_t) -> void* { return nullptr; }, [](void*, size_t) {}};

// n consecutive byte values starting at first, wrapping past 255, so misplaced bytes are easy to
// spot.
std::vector<uint8_t> bytes(size_t n, uint8_t first = 1)
{
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

TEST(RingBuffer, NewRingIsEmptyAndFillsToExactlyItsCapacity)
{
    auto ring = RingBuffer::init(pageAllocator(), 192000);
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring->len(), 0u);
    EXPECT_EQ(ring->lenFree(), 192000u);

    std::vector<uint8_t> all(192000, 7);
    ASSERT_TRUE(ring->writeSlice(all));
    EXPECT_EQ(ring->len(), 192000u);
    EXPECT_EQ(ring->lenFree(), 0u);
    // A full ring has its indices exactly one capacity apart, here 192000 - 0.
    EXPECT_EQ(ring->write_index - ring->read_index, 192000u);

    auto more = bytes(4);
    EXPECT_EQ(ring->writeSlice(more).error(), Error::Full);
    EXPECT_EQ(ring->len(), 192000u);
    // The refused write leaves write_index where it was.
    EXPECT_EQ(ring->write_index, 192000u);

    ring->reset();  // the old bytes stay in storage but are no longer readable
    EXPECT_EQ(ring->len(), 0u);
    EXPECT_EQ(ring->data[0], 7);
    ring->deinit(pageAllocator());
    // After deinit the ring reports no capacity.
    EXPECT_EQ(ring->capacity(), 0u);
}

TEST(RingBuffer, WritesAndReadsWrapRoundTheStorage)
{
    auto ring = RingBuffer::init(heap, 8);
    ASSERT_TRUE(ring);
    // Both indices start at 6, so a five-byte write fills positions 6 and 7 and then wraps to 0, 1
    // and 2.
    ring->read_index = ring->write_index = 6;
    auto in = bytes(5, 10);
    ASSERT_TRUE(ring->writeSlice(in));
    // 6 + 5 = 11 is still below 2 x 8 = 16, so the index is not reduced.
    EXPECT_EQ(ring->write_index, 11u);
    EXPECT_EQ(ring->len(), 5u);
    const uint8_t expected_storage[8] = {12, 13, 14, 0, 0, 0, 10, 11};
    for (size_t pos : {6u, 7u, 0u, 1u, 2u})
        EXPECT_EQ(ring->data[pos], expected_storage[pos]) << pos;

    uint8_t out[5] = {};
    ASSERT_TRUE(ring->readFirst(out, 5));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 5), in);
    EXPECT_EQ(ring->read_index, 11u);
    ring->deinit(heap);
}

TEST(RingBuffer, IndicesCountModuloTwiceTheCapacity)
{
    auto ring = RingBuffer::init(heap, 8);
    ASSERT_TRUE(ring);
    for (int i = 0; i < 8; ++i)
        ring->data[i] = static_cast<uint8_t>(i);
    // The stored length is (2 - 14) mod 16 = 4, and reading starts at storage position 14 mod 8 =
    // 6.
    ring->read_index = 14;
    ring->write_index = 2;
    EXPECT_EQ(ring->len(), 4u);
    EXPECT_EQ(ring->lenFree(), 4u);
    uint8_t out[4];
    ring->readFirstAssumeLength(out, 4);
    // The read takes positions 6, 7, 0 and 1.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{6, 7, 0, 1}));
    // 14 + 4 = 18 wraps to 18 - 16 = 2.
    EXPECT_EQ(ring->read_index, 2u);

    // Many small round trips keep the indices inside 0 .. 2 x capacity.
    for (int i = 0; i < 100; ++i) {
        auto chunk = bytes(3, static_cast<uint8_t>(i));
        ASSERT_TRUE(ring->writeSlice(chunk));
        uint8_t back[3];
        ASSERT_TRUE(ring->readFirst(back, 3));
        ASSERT_EQ(std::vector<uint8_t>(back, back + 3), chunk);
        // Every write index stays below 16, so no index runs past twice the capacity.
        ASSERT_LT(ring->write_index, 16u);
    }
    ring->deinit(heap);
}

TEST(RingBuffer, FailedReadsChangeNothing)
{
    auto ring = RingBuffer::init(heap, 8);
    ASSERT_TRUE(ring);
    auto in = bytes(3);
    ASSERT_TRUE(ring->writeSlice(in));
    uint8_t out[8];
    // Asking for more than the three stored bytes fails, and read_index does not move.
    EXPECT_EQ(ring->readFirst(out, 4).error(), Error::ReadLengthInvalid);
    EXPECT_EQ(ring->read_index, 0u);
    // A zero-length read succeeds and consumes nothing.
    EXPECT_TRUE(ring->readFirst(out, 0));
    EXPECT_EQ(ring->len(), 3u);
    ring->deinit(heap);
}

TEST(RingBuffer, EmptyRingAndAllocationFailure)
{
    // An empty ring has no storage, so both the used and the free length are zero.
    RingBuffer ring = RingBuffer::empty();
    EXPECT_EQ(ring.len(), 0u);
    EXPECT_EQ(ring.lenFree(), 0u);
    // deinit on a ring without storage calls nothing of the allocator; repeating it is harmless.
    ring.deinit(refusing);  // nothing to give back, twice
    ring.deinit(refusing);
    EXPECT_EQ(RingBuffer::init(refusing, 192000).error(), Error::OutOfMemory);
}

}  // namespace
