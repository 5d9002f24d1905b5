/*
 * Encodes and decodes the engine's voice frames. writeVoiceFrame uses a bounds-checked Writer to
 * lay out the sender header, a sample-rate block, an optional decoder-reset block and one Opus
 * block, then a CRC-32 over all of it. walkVoiceFrame steps a Reader over a received frame block
 * by block, reports each finding to a FrameSink, and checks the footer CRC once the walk reaches
 * it. The CRC table is built at compile time, and the message functions give the log text for each
 * failed step.
 */
#include "voice/SteamVoiceFrame.hpp"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::array<uint32_t, 256> makeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr auto crc_table = makeCrcTable();

// Bounded little-endian writes into the engine's buffer.
class Writer {
public:
    explicit Writer(std::span<uint8_t> out) : out_(out) { }

    bool bytes(const uint8_t* p, size_t n)
    {
        // pos_ never passes out_.size(), so the subtraction cannot wrap and the check holds even
        // for a huge n.
        if (n > out_.size() - pos_)
            return false;
        if (n)
            std::memcpy(out_.data() + pos_, p, n);
        pos_ += n;
        return true;
    }
    template <class T>
    bool value(T v)
    {
        uint8_t le[sizeof(T)];
        for (size_t i = 0; i < sizeof(T); ++i)
            le[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
        return bytes(le, sizeof le);
    }
    size_t pos() const { return pos_; }
    std::span<const uint8_t> written() const { return out_.first(pos_); }

private:
    std::span<uint8_t> out_;
    size_t pos_ = 0;
};

// Bounded little-endian reads from a received frame.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> in) : in_(in) { }

    bool skip(size_t n)
    {
        if (n > in_.size() - pos_)
            return false;
        pos_ += n;
        return true;
    }
    bool u8(uint8_t& v)
    {
        if (in_.size() - pos_ < 1)
            return false;
        v = in_[pos_++];
        return true;
    }
    bool u16(uint16_t& v)
    {
        if (in_.size() - pos_ < 2)
            return false;
        v = static_cast<uint16_t>(in_[pos_] | in_[pos_ + 1] << 8);
        pos_ += 2;
        return true;
    }
    bool u32(uint32_t& v)
    {
        if (in_.size() - pos_ < 4)
            return false;
        v = static_cast<uint32_t>(in_[pos_]) | static_cast<uint32_t>(in_[pos_ + 1]) << 8 |
            static_cast<uint32_t>(in_[pos_ + 2]) << 16 | static_cast<uint32_t>(in_[pos_ + 3]) << 24;
        pos_ += 4;
        return true;
    }
    bool take(size_t n, std::span<const uint8_t>& out)
    {
        if (n > in_.size() - pos_)
            return false;
        out = in_.subspan(pos_, n);
        pos_ += n;
        return true;
    }
    size_t pos() const { return pos_; }

private:
    std::span<const uint8_t> in_;
    size_t pos_ = 0;
};

using Type = SteamVoiceFrame::TypeControl;

}  // namespace

uint32_t SteamVoiceFrame::crc32(std::span<const uint8_t> bytes)
{
    // Starts with all ones and inverts at the end, as the standard CRC-32 does; an empty span
    // gives 0.
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : bytes)
        c = crc_table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::string_view SteamVoiceFrame::typeName(uint8_t type, char (&buffer)[24])
{
    switch (static_cast<Type>(type)) {
    case Type::vdata_silence: return ".vdata_silence";
    case Type::vdata_miles: return ".vdata_miles";
    case Type::vdata_speex: return ".vdata_speex";
    case Type::vdata_raw: return ".vdata_raw";
    case Type::vdata_silk: return ".vdata_silk";
    case Type::vdata_opus_plc: return ".vdata_opus_plc";
    case Type::unknown: return ".unknown";
    case Type::set_sample_rate: return ".set_sample_rate";
    }
    // The longest result, "@fromBackingInt(255)", is 20 characters plus the terminator, so it fits
    // the 24-byte buffer and n is its exact length.
    int n = std::snprintf(buffer, sizeof buffer, "@fromBackingInt(%u)", static_cast<unsigned>(type));
    return {buffer, static_cast<size_t>(n)};
}

std::string_view frameWriteMessage(FrameWriteStep step)
{
    switch (step) {
    case FrameWriteStep::header: return "Failed to write VoiceFrameHeader with ";
    case FrameWriteStep::sample_rate_type: return "Failed to write SetSampleRate's header with ";
    case FrameWriteStep::sample_rate_value: return "Failed to write SetSampleRate's value with ";
    case FrameWriteStep::opus_type: return "Failed to write VDataOpusPlc control's header with ";
    case FrameWriteStep::control_len: return "Failed to write compressed audio's length with ";
    case FrameWriteStep::vdata_header: return "Failed to write VoiceFrameHeader with ";
    case FrameWriteStep::packet: return "Failed to write compressed audio with ";
    case FrameWriteStep::footer: return "Failed to write VoiceFrameFooter with ";
    }
    // Reached only for values outside the enum.
    return "";
}

std::string_view frameReadMessage(FrameReadStep step)
{
    switch (step) {
    case FrameReadStep::header: return "Failed to read VoiceFrameHeader with ";
    case FrameReadStep::type_control: return "Failed to read VoiceTypeControlHeader with ";
    case FrameReadStep::sample_rate: return "Failed to read voice sample rate with ";
    case FrameReadStep::silence_length: return "Failed to read silence voice data's length with ";
    case FrameReadStep::control_len: return "Failed to read compressed voice data's length with ";
    case FrameReadStep::vdata_header: return "Failed to read compressed vdata's voice header with ";
    case FrameReadStep::voice_data: return "Failed to read voice data with ";
    }
    return "";
}

Result<size_t> writeVoiceFrame(std::span<uint8_t> out, uint64_t sender_id, std::span<const uint8_t> packet,
    FrameSequence& sequence, FrameWriteStep* failed_step) noexcept
{
    Writer w(out);
    // Each failure records which write did not fit, then returns the shared WriteFailed error.
    auto failed = [&](FrameWriteStep step) {
        if (failed_step)
            *failed_step = step;
        return fail(Error::WriteFailed);
    };
    // Every frame starts with an 11-byte prefix: the 8-byte sender id, the set_sample_rate type
    // and the 16-bit rate.
    if (!w.value<uint64_t>(sender_id))
        return failed(FrameWriteStep::header);
    if (!w.value<uint8_t>(static_cast<uint8_t>(Type::set_sample_rate)))
        return failed(FrameWriteStep::sample_rate_type);
    if (!w.value<uint16_t>(SteamVoiceFrame::sample_rate))
        return failed(FrameWriteStep::sample_rate_value);

    // The request is used up by this attempt, whether or not the block fits.
    if (sequence.reset_requested && sequence.reset_requested->exchange(false)) {
        // The reset block is 7 bytes: the type, control length 4, then a vdata header whose length
        // is reset_length and whose sequence is the current counter, which the reset uses up.
        if (!w.value<uint8_t>(static_cast<uint8_t>(Type::vdata_opus_plc)))
            return failed(FrameWriteStep::opus_type);
        if (!w.value<uint16_t>(4))
            return failed(FrameWriteStep::control_len);
        if (!w.value<uint16_t>(SteamVoiceFrame::reset_length) || !w.value<uint16_t>(sequence.next))
            return failed(FrameWriteStep::vdata_header);
        // At 0xFFFF this wraps to 0, which is how a held counter restarts.
        sequence.next = static_cast<uint16_t>(sequence.next + 1);
    }

    if (!w.value<uint8_t>(static_cast<uint8_t>(Type::vdata_opus_plc)))
        return failed(FrameWriteStep::opus_type);
    // The control length counts the 4-byte vdata header plus the packet. A 100-byte packet gives
    // 104, and the whole frame is 8 + 3 + 3 + 4 + 100 + 4 = 122 bytes.
    if (!w.value<uint16_t>(static_cast<uint16_t>(packet.size() + 4)))
        return failed(FrameWriteStep::control_len);
    if (!w.value<uint16_t>(static_cast<uint16_t>(packet.size())) || !w.value<uint16_t>(sequence.next))
        return failed(FrameWriteStep::vdata_header);
    if (!w.bytes(packet.data(), packet.size()))
        return failed(FrameWriteStep::packet);
    // At this point written() is everything before the footer, which is exactly what the
    // receiver's CRC covers.
    if (!w.value<uint32_t>(SteamVoiceFrame::crc32(w.written())))
        return failed(FrameWriteStep::footer);
    // Held at the top until a reset block carries it round to 0.
    if (sequence.next != 0xFFFF)
        ++sequence.next;
    return w.pos();
}

void walkVoiceFrame(std::span<const uint8_t> frame, FrameSink& sink) noexcept
{
    Reader r(frame);
    if (!r.skip(SteamVoiceFrame::header_size))
        return sink.readFailed(FrameReadStep::header);
    // Frames of 8 to 11 bytes put this below the read position: blocks are then read until a read fails.
    const size_t footer_pos = frame.size() - SteamVoiceFrame::footer_size;

    // The test is equality, not less-than. A block ending past footer_pos keeps the walk reading
    // into the footer until a read fails, since each pass consumes at least the type byte.
    while (r.pos() != footer_pos) {
        uint8_t type;
        if (!r.u8(type))
            return sink.readFailed(FrameReadStep::type_control);
        switch (static_cast<Type>(type)) {
        case Type::set_sample_rate: {
            uint16_t rate;
            // The rate is read only to move past it; its value is not used.
            if (!r.u16(rate))
                return sink.readFailed(FrameReadStep::sample_rate);
            break;
        }
        case Type::vdata_silence: {
            uint16_t length;
            if (!r.u16(length))
                return sink.readFailed(FrameReadStep::silence_length);
            // The silence length is likewise discarded; one silence() call is made per block.
            sink.silence();
            break;
        }
        case Type::vdata_opus_plc: {
            uint16_t control_len;
            if (!r.u16(control_len))
                return sink.readFailed(FrameReadStep::control_len);
            uint16_t consumed = 0;
            while (consumed < control_len) {
                uint16_t length, seq;
                if (!r.u16(length) || !r.u16(seq))
                    return sink.readFailed(FrameReadStep::vdata_header);
                // A zero length or the reset marker ends the block at once. Any bytes left in the
                // block are then read by the outer loop as the next type.
                if (length == 0)
                    break;
                if (length == SteamVoiceFrame::reset_length) {
                    sink.resetDecoder();
                    break;
                }
                // Widened to 32 bits so the sum cannot wrap: consumed 60000 and length 10000 give
                // 70000, not 4464.
                if (static_cast<uint32_t>(consumed) + length > control_len) {
                    sink.overlong(length, control_len);
                    break;
                }
                std::span<const uint8_t> data;
                if (!r.take(length, data))
                    return sink.readFailed(FrameReadStep::voice_data);
                if (!sink.opusPacket(data, seq))
                    break;
                // Each packet consumes its 4-byte header plus its data. With control_len 104 and
                // one 100-byte packet, consumed reaches 104 and the block ends.
                consumed = static_cast<uint16_t>(consumed + length + 4);
            }
            break;
        }
        default:
            // The payload of an unknown block is not skipped: its next byte is read as a type.
            sink.unhandledType(type);
            break;
        }
    }

    uint32_t footer = 0;
    r.u32(footer);  // always there: the walk stands exactly 4 bytes before the end
    // The CRC covers the header and all blocks, which are the first footer_pos bytes.
    uint32_t calculated = SteamVoiceFrame::crc32(frame.first(footer_pos));
    if (footer != calculated)
        sink.crcMismatch(footer, calculated);
}
