// libFuzzer target for the receive path's walk over a voice frame from another
// player: no frame may make it read outside the frame or write outside the
// channel's ring, whatever the packets decode to.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "voice/SteamVoiceFrame.hpp"
#include "voice/receive_ring.hpp"

namespace {

// Exact-size heap blocks, so the sanitizer sees any access past the ring.
const RingAllocator heap{[](size_t n) { return std::malloc(n); }, [](void* p, size_t) { std::free(p); }};

struct Channel final : FrameSink {
    RingBuffer ring;
    float decoded[voice::max_decoded_samples];
    uint8_t drained[4096];

    // The playback side takes some of what is buffered between packets.
    void drain(size_t bytes)
    {
        bytes = bytes / 4 * 4;
        while (bytes && ring.len()) {
            size_t chunk = bytes < sizeof drained ? bytes : sizeof drained;
            if (chunk > ring.len())
                chunk = ring.len();
            if (!ring.readFirst(drained, chunk))
                std::abort();
            bytes -= chunk;
        }
    }

    void silence() noexcept override
    {
        voice::appendSamples(ring, SteamVoiceFrame::SILENCE_DATA, SteamVoiceFrame::silence_samples);
    }
    void resetDecoder() noexcept override { drain(1000); }
    bool opusPacket(std::span<const uint8_t> data, uint16_t sequence) noexcept override
    {
        voice::makeRoomForDecode(ring);
        // Stands in for the decoder: any count from nothing to the longest packet, or a failure.
        size_t count = data.empty()
            ? 0
            : (static_cast<size_t>(data[0]) * 97 + sequence + data.size()) % (voice::max_decoded_samples + 2);
        if (count > voice::max_decoded_samples)
            return false;
        for (size_t i = 0; i < count; ++i)
            decoded[i] = data[i % data.size()] / 255.0f;
        voice::appendSamples(ring, decoded, count);
        drain(data.size() * 4);
        return true;
    }
    void unhandledType(uint8_t type) noexcept override
    {
        char buffer[24];
        if (SteamVoiceFrame::typeName(type, buffer).empty())
            std::abort();
    }
    void overlong(uint16_t, uint16_t) noexcept override { }
    void readFailed(FrameReadStep step) noexcept override
    {
        if (frameReadMessage(step).empty())
            std::abort();
    }
    void crcMismatch(uint32_t, uint32_t) noexcept override { }
};

Channel* channel = nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (!channel) {
        channel = new Channel;
        auto ring = RingBuffer::init(heap, voice::ring_capacity);
        if (!ring)
            std::abort();
        channel->ring = *ring;
    }
    // The ring keeps what earlier frames left, as a channel does between messages.
    uint8_t* frame = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (!frame)
        return 0;
    if (size)
        std::memcpy(frame, data, size);
    walkVoiceFrame({frame, size}, *channel);
    if (channel->ring.len() > voice::ring_capacity || channel->ring.len() % 4 != 0)
        std::abort();
    std::free(frame);
    return 0;
}
