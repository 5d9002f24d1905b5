// The receive path: a frame from another player walked into its channel's receive ring.
#include "voice/voice.hpp"

#include "core/io.hpp"
#include "engine/console_log.hpp"
#include "engine/sven.hpp"
#include "voice/SteamVoiceFrame.hpp"
#include "voice/receive_ring.hpp"

namespace voice {

namespace {

constexpr const char* kScope = "voice";

// Carries what the walk over one received frame finds into one channel.
class ChannelReceiver final : public FrameSink {
public:
    // Binds references to one channel's ring, lock and decoder in the shared state, so the channel
    // must be below channel_count; addIncomingData checks this before constructing the receiver.
    explicit ChannelReceiver(uint32_t channel)
        : ring_(state.receive_rings[channel]),
          lock_(state.receive_ring_mtx[channel]),
          decoder_(state.opus_decoders[channel]),
          io_(*state.io)
    {
    }

    void silence() noexcept override { append(SteamVoiceFrame::SILENCE_DATA, SteamVoiceFrame::silence_samples); }

    void resetDecoder() noexcept override
    {
        // A failed reset is only logged, and the walk goes on with the decoder as it is.
        if (auto r = decoder_.reset(); !r)
            consoleLog(Level::err, kScope, "Failed to reset Opus decoder on request with {}", r.error());
    }

    bool opusPacket(std::span<const uint8_t> data, uint16_t sequence) noexcept override
    {
        // Room is made under the lock, but the decode below runs without it, so the playback
        // callback is not held up while a packet decodes; append takes the lock again for the
        // copy.
        lock_.lockUncancelable(io_);
        makeRoomForDecode(ring_);
        lock_.unlock(io_);
        auto samples = decoder_.decodeFloat(data, decoded_buffer_, max_decoded_samples);
        if (!samples) {
            consoleLog(
                Level::err, kScope, "Failed to decode voice  audio sequence {} with {}", sequence, samples.error());
            // False tells the frame walk that this packet failed; the error has already been
            // logged here.
            return false;
        }
        append(decoded_buffer_, *samples);
        return true;
    }

    void unhandledType(uint8_t type) noexcept override
    {
        char buffer[24];
        consoleLog(
            Level::warn, kScope, "Received an unhandled control packet {}", SteamVoiceFrame::typeName(type, buffer));
    }

    void overlong(uint16_t length, uint16_t control_len) noexcept override
    {
        consoleLog(Level::err, kScope, "Voice VData is too long! VData len {} Packet len {}", length, control_len);
    }

    void readFailed(FrameReadStep step) noexcept override
    {
        consoleLog(Level::err, kScope, "{}{}", frameReadMessage(step), Error::EndOfStream);
    }

    void crcMismatch(uint32_t footer, uint32_t calculated) noexcept override
    {
        consoleLog(Level::warn, kScope, "Voice packet CRC mismatch! Expected {} Actual {}", fmt::Hex{footer},
            fmt::Hex{calculated});
    }

private:
    // Holds the channel's lock for the copy only. appendSamples empties the ring first when the
    // count does not fit, so older unplayed audio is dropped and the new audio is kept.
    void append(const float* samples, size_t count)
    {
        lock_.lockUncancelable(io_);
        appendSamples(ring_, samples, count);
        lock_.unlock(io_);
    }

    RingBuffer& ring_;
    MutexWrapper& lock_;
    opus::Decoder& decoder_;
    Io& io_;
    // Sized for the longest Opus packet, 5760 samples (120 ms at 48 kHz). The receiver is a local
    // of addIncomingData, so this is about 23 KB of stack for each call.
    float decoded_buffer_[max_decoded_samples];
};

}  // namespace

void addIncomingData(uint32_t channel_index, std::span<const uint8_t> frame, VoiceChannel* channels,
    void (*set_voice_status)(int32_t, int32_t)) noexcept
{
    // An index at or past channel_count would reach past the state's per-channel arrays and the
    // engine's channel table.
    if (channel_index >= channel_count) {
        consoleLog(Level::err, kScope, "AddIncomingData: received data on invalid channel at index {}", channel_index);
        return;
    }
    VoiceChannel& channel = channels[channel_index];
    // The channel is marked as speaking before the frame is walked, so a frame that later fails to
    // read or decode still refreshes the remaining duration to 0.2 and the speaking status.
    channel.has_finished_last_update = false;
    channel.remaining_audio_duration = 0.2f;
    set_voice_status(channel.user_entity_index, 1);

    ChannelReceiver receiver(channel_index);
    walkVoiceFrame(frame, receiver);
}

HOOK_CALL void hkVoice_AddIncomingData(
    uint32_t channel_index, const uint8_t* input_data_ptr, uint32_t input_data_len) noexcept
{
    addIncomingData(channel_index, {input_data_ptr, input_data_len}, getVoiceChannels(), sven::clSetVoiceStatus);
}

}  // namespace voice
