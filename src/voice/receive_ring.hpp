// How decoded audio goes into a channel's receive ring: a ring without room
// is emptied rather than overrun, so the newest audio always wins.
#pragma once

#include <cstddef>
#include <span>

#include "voice/RingBuffer.hpp"

namespace voice {

inline constexpr size_t ring_capacity = 192000;  // one second of 48 kHz mono floats
inline constexpr size_t max_decoded_samples = 5760;  // 120 ms, the longest Opus packet
inline constexpr size_t min_free_before_decode = 480;  // 120 samples

static_assert(max_decoded_samples * sizeof(float) <= ring_capacity);

// Before a packet is decoded: a ring short of 120 samples of room is emptied.
inline void makeRoomForDecode(RingBuffer& ring)
{
    if (ring.lenFree() < min_free_before_decode)
        ring.reset();
}

// Appends samples (at most ring_capacity bytes), emptying the ring first when they do not fit.
inline void appendSamples(RingBuffer& ring, const float* samples, size_t count)
{
    std::span<const uint8_t> bytes{reinterpret_cast<const uint8_t*>(samples), count * sizeof(float)};
    if (bytes.size() > ring.lenFree())
        ring.reset();
    ring.writeSliceAssumeCapacity(bytes);
}

}  // namespace voice
