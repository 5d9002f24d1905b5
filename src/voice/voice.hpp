// Voice chat: the engine's voice codec and audio devices replaced by Opus and
// our own capture and playback devices, behind the engine's voice call sites.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include <miniaudio.h>

#include "config/Config.hpp"
#include "core/MutexWrapper.hpp"
#include "core/Thread.hpp"
#include "core/errors.hpp"
#include "engine/callconv.hpp"
#include "engine/engine.hpp"
#include "voice/RingBuffer.hpp"
#include "voice/opus.hpp"

class Io;

namespace voice {

// The engine's record of one voice channel; only the fields named here are ours to touch.
struct VoiceChannel {
    int32_t user_entity_index;
#if defined(_WIN32)
    uint8_t _unknown[22086];
    bool has_finished_last_update;
    uint8_t _;
    float remaining_audio_duration;
    uint8_t _unknown5[48];
#else
    uint8_t _unknown[22068];
    float _unknown2;
    uint32_t _unknown3;
    uint16_t _unknown4;
    bool has_finished_last_update;
    uint8_t _;
    float remaining_audio_duration;
    uint8_t _unknown5[48];
#endif
};
static_assert(offsetof(VoiceChannel, user_entity_index) == 0);
#if defined(_WIN32)
static_assert(offsetof(VoiceChannel, has_finished_last_update) == 22090);
static_assert(offsetof(VoiceChannel, remaining_audio_duration) == 22092);
static_assert(sizeof(VoiceChannel) == 22144);
#else
static_assert(offsetof(VoiceChannel, has_finished_last_update) == 22082);
static_assert(offsetof(VoiceChannel, remaining_audio_duration) == 22084);
static_assert(sizeof(VoiceChannel) == 22136);
#endif
inline constexpr uint32_t channel_count = 5;

inline constexpr uint32_t sample_rate = 48000;
inline constexpr uint64_t update_period_ns = 34'000'000;
inline constexpr size_t update_thread_stack = 16 * 1024 * 1024;
inline constexpr size_t playback_chunk_bytes = 4096;

// The module's state; one instance, reachable for tests.
struct State {
    ma_device* input_device = nullptr;
    RingBuffer input_ring = RingBuffer::empty();
    MutexWrapper input_ring_mtx;
    ma_device* output_device = nullptr;
    RingBuffer receive_rings[channel_count] = {};
    // Guards each receive ring between the receive path and the playback callback.
    MutexWrapper receive_ring_mtx[channel_count];
    opus::Decoder opus_decoders[channel_count] = {};
    opus::Encoder opus_encoder;  // handle null: absent
    bool paused_last_frame = true;
    engine::Cvar* voice_scale = nullptr;
    Thread update_thread;
    std::atomic<bool> should_thread_stop{false};
    bool initialized = false;
    float playback_temp_pcm_buffer[4096] = {};
    std::atomic<bool> should_send_decoder_reset{false};
    uint16_t next_compressed_voice_sequence = 0;
    Io* io = nullptr;
    uintptr_t hw_base = 0;
};
extern State state;

Result<> init(Io& io, uintptr_t hw_base, const Config& cfg);
void deinit() noexcept;

// The Opus frame size (in samples) to take from src_frames buffered samples.
uint16_t getAllowedOpusFrameSize(size_t src_frames) noexcept;

VoiceChannel* getVoiceChannels() noexcept;
bool isRecording() noexcept;

HOOK_CALL uint32_t hkVoice_GetCompressedData(uint8_t* out_compr, uint32_t max_out_compr_len) noexcept;
HOOK_CALL void hkVoice_AddIncomingData(
    uint32_t channel_index, const uint8_t* input_data_ptr, uint32_t input_data_len) noexcept;

// The two hooks' work, with the engine's parts passed in. The local player is
// asked for only once a packet has been encoded, as the frame's sender.
uint32_t getCompressedData(std::span<uint8_t> out, engine::ClEntity* (*get_local_player)()) noexcept;
void addIncomingData(uint32_t channel_index, std::span<const uint8_t> frame, VoiceChannel* channels,
    void (*set_voice_status)(int32_t entity_index, int32_t speaking)) noexcept;

void onCaptureDeviceWrite(ma_device* device, void* output, const void* input, ma_uint32 frame_count) noexcept;
void onPlaybackDeviceRead(ma_device* device, void* output, const void* input, ma_uint32 frame_count) noexcept;
Result<> frameUpdate() noexcept;

// The audio library's result as one of the program's errors.
Error deviceError(ma_result result) noexcept;

}  // namespace voice
