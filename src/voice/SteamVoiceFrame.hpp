// The byte layout that the engine's voice messages carry: an 8-byte sender
// header, typed blocks, and a CRC-32 footer over everything before it. All
// multi-byte fields are little-endian and unpadded.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/errors.hpp"

struct SteamVoiceFrame {
    struct Header {
        uint64_t sender_steam_id;
    };
    struct Footer {
        uint32_t crc32_of_header_and_data;
    };
    struct VDataHeader {
        uint16_t length;  // 0 ends the block; reset_length resets the decoder
        uint16_t sequence;
    };

    // Open: every byte value is a block type; the tagged ones are below.
    enum class TypeControl : uint8_t {
        vdata_silence = 0,
        vdata_miles = 1,
        vdata_speex = 2,
        vdata_raw = 3,
        vdata_silk = 4,
        vdata_opus_plc = 6,
        unknown = 10,
        set_sample_rate = 11,
    };

    static constexpr size_t header_size = 8;
    static constexpr size_t footer_size = 4;
    static constexpr uint16_t reset_length = 0xFFFF;
    static constexpr uint16_t sample_rate = 48000;
    static constexpr uint64_t sender_id_base = 0x011000012FFDDD24ull;
    static constexpr size_t silence_samples = 160;
    static constexpr float SILENCE_DATA[silence_samples] = {};
    static constexpr size_t max_opus_packet = 7656;
    // Frame sizes with one Opus packet of n bytes: 22 + n, 29 + n with a reset block.
    static constexpr size_t frame_overhead = 22;
    static constexpr size_t reset_block_size = 7;

    // CRC-32 of IEEE 802.3 (zlib's), byte by byte through a 256-entry table.
    static uint32_t crc32(std::span<const uint8_t> bytes);

    // Writes "." and the tag, or "@fromBackingInt(N)" for a value without one.
    // The buffer needs 24 bytes.
    static std::string_view typeName(uint8_t type, char (&buffer)[24]);
};

// What the writer of an outgoing frame failed on, named as the send path reports it.
enum class FrameWriteStep : uint8_t {
    header,
    sample_rate_type,
    sample_rate_value,
    opus_type,
    control_len,
    vdata_header,
    packet,
    footer,
};
std::string_view frameWriteMessage(FrameWriteStep step);

// The send path's sequence counter and decoder-reset request.
struct FrameSequence {
    uint16_t next = 0;
    std::atomic<bool>* reset_requested = nullptr;
};

// Writes one frame carrying one Opus packet (and, if requested, a reset block
// ahead of it) into out. Fails with WriteFailed when out is too small; failed_step
// then names the write that did not fit. The sequence advances as the frame's
// blocks are written, also when a later write fails.
Result<size_t> writeVoiceFrame(std::span<uint8_t> out, uint64_t sender_id, std::span<const uint8_t> packet,
    FrameSequence& sequence, FrameWriteStep* failed_step) noexcept;

// The reads of a received frame that can run past its end.
enum class FrameReadStep : uint8_t {
    header,
    type_control,
    sample_rate,
    silence_length,
    control_len,
    vdata_header,
    voice_data,
};
std::string_view frameReadMessage(FrameReadStep step);

// Receives what a walk over a frame finds, in order.
class FrameSink {
public:
    virtual void silence() noexcept = 0;
    virtual void resetDecoder() noexcept = 0;
    // False ends the block (a packet that did not decode).
    virtual bool opusPacket(std::span<const uint8_t> data, uint16_t sequence) noexcept = 0;
    virtual void unhandledType(uint8_t type) noexcept = 0;
    virtual void overlong(uint16_t length, uint16_t control_len) noexcept = 0;
    virtual void readFailed(FrameReadStep step) noexcept = 0;
    virtual void crcMismatch(uint32_t footer, uint32_t calculated) noexcept = 0;

protected:
    ~FrameSink() = default;
};

// Walks a received frame. Never reads outside frame; a read that would ends
// the walk with readFailed and no CRC check.
void walkVoiceFrame(std::span<const uint8_t> frame, FrameSink& sink) noexcept;
