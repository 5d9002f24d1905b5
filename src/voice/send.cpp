// The send path: captured samples out of the capture ring, one Opus packet in one voice frame.
#include "voice/voice.hpp"

#include "core/io.hpp"
#include "engine/console_log.hpp"
#include "voice/SteamVoiceFrame.hpp"

namespace voice {

namespace {

constexpr const char* kScope = "voice";

// One encode's samples and its packet.
float compress_pcm_buffer[48000];
// Both buffers are file-level statics shared by every call, so getCompressedData is not reentrant.
// 48000 floats is one second at the sample rate, well above the largest frame of 5760 samples.
uint8_t compress_encode_buffer[SteamVoiceFrame::max_opus_packet];

}  // namespace

// Returns the number of frame bytes written into out. It returns 0 when there is nothing to send:
// no encoder (the capture side is unavailable), an empty capture ring, or a failed read, encode or
// frame write, each of which is logged.
uint32_t getCompressedData(std::span<uint8_t> out, engine::ClEntity* (*get_local_player)()) noexcept
{
    if (!state.opus_encoder.handle) {
        consoleLog(Level::err, kScope, "GetCompressedData: encoder is unavailable\n");
        return 0;
    }
    Io& io = *state.io;
    state.input_ring_mtx.lockUncancelable(io);
    size_t strm_byte_len = state.input_ring.len();
    if (strm_byte_len == 0) {
        state.input_ring_mtx.unlock(io);
        return 0;
    }
    // Takes the largest Opus frame size that the buffered samples allow. For example, 8000 bytes
    // is 2000 samples, which gives 1920 and leaves 80 samples in the ring for the next call.
    uint16_t frames = getAllowedOpusFrameSize(strm_byte_len / sizeof(float));
    if (auto r = state.input_ring.readFirst(reinterpret_cast<uint8_t*>(compress_pcm_buffer), frames * sizeof(float));
        !r) {
        consoleLog(Level::err, kScope, "Failed to get input voice audio stream with {}", r.error());
        state.input_ring_mtx.unlock(io);
        return 0;
    }
    // The lock covers only the ring read; encoding runs after it is released so the capture
    // callback can keep writing.
    state.input_ring_mtx.unlock(io);

    auto n = state.opus_encoder.encodeFloat(compress_pcm_buffer, frames, compress_encode_buffer);
    if (!n) {
        consoleLog(Level::err, kScope, "Failed to encode input voice audio with {}", n.error());
        return 0;
    }
    engine::ClEntity* player = get_local_player();
    int64_t index = player ? player->index : 0;
    // The sender is the base id plus the absolute entity index; with no local player the index is
    // 0.
    uint64_t sender = SteamVoiceFrame::sender_id_base + static_cast<uint64_t>(index < 0 ? -index : index);
    // The writer gets the current sequence and the address of the decoder-reset flag, which
    // frameUpdate sets when capture starts; the advanced sequence is stored back before the
    // write's success is checked.
    FrameSequence sequence{state.next_compressed_voice_sequence, &state.should_send_decoder_reset};
    FrameWriteStep step{};
    auto written = writeVoiceFrame(out, sender, {compress_encode_buffer, *n}, sequence, &step);
    state.next_compressed_voice_sequence = sequence.next;
    if (!written) {
        consoleLog(Level::err, kScope, "{}{}", frameWriteMessage(step), written.error());
        return 0;
    }
    return static_cast<uint32_t>(*written);
}

HOOK_CALL uint32_t hkVoice_GetCompressedData(uint8_t* out_compr, uint32_t max_out_compr_len) noexcept
{
    return getCompressedData({out_compr, max_out_compr_len}, engine::getClientEngine()->getLocalPlayer);
}

}  // namespace voice
