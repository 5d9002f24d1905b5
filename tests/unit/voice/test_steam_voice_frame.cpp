/*
 * Tests for the voice frame format. A frame is an 8-byte little-endian sender value, then typed
 * blocks, then a 4-byte CRC-32 of everything before it. The writer must produce exact bytes and
 * update the shared sequence and reset flag correctly, including when it fails partway. The walker
 * reports what it finds to a FrameSink: block by block, short reads as failures, and a footer that
 * does not match. The Recorder sink turns each callback into a line of text, so the expected
 * results are plain lists of events.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "voice/SteamVoiceFrame.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// The low n bytes of v in little-endian order.
Bytes le(uint64_t v, int n)
{
    Bytes b;
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
}

// Joins byte vectors in order, building a frame from its fields.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Appends the CRC-32 of the body, little-endian, as the frame footer.
Bytes withFooter(Bytes body)
{
    auto crc = le(SteamVoiceFrame::crc32(body), 4);
    body.insert(body.end(), crc.begin(), crc.end());
    return body;
}

// Sender value the writer uses for player index 0, as the voice tests show.
const Bytes header = le(0x011000012FFDDD24ull, 8);

TEST(VoiceFrameCrc, CheckValues)
{
    std::string check = "123456789";
    // "123456789" gives the standard CRC-32 check value, and an empty input gives 0.
    EXPECT_EQ(SteamVoiceFrame::crc32({reinterpret_cast<const uint8_t*>(check.data()), check.size()}), 0xCBF43926u);
    EXPECT_EQ(SteamVoiceFrame::crc32({}), 0u);
    Bytes zeros(32, 0);
    EXPECT_EQ(SteamVoiceFrame::crc32(zeros), 0x190A55ADu);
}

TEST(VoiceFrameTypeName, TaggedAndUntagged)
{
    char buffer[24];
    // Known types are named with a leading dot. Other types fall back to "@fromBackingInt(n)",
    // formatted into the caller's buffer.
    EXPECT_EQ(SteamVoiceFrame::typeName(4, buffer), ".vdata_silk");
    EXPECT_EQ(SteamVoiceFrame::typeName(11, buffer), ".set_sample_rate");
    EXPECT_EQ(SteamVoiceFrame::typeName(5, buffer), "@fromBackingInt(5)");
    EXPECT_EQ(SteamVoiceFrame::typeName(255, buffer), "@fromBackingInt(255)");
}

struct Written {
    Result<size_t> result;
    Bytes bytes;
    FrameWriteStep step;
};

Written write(size_t room, uint64_t sender, const Bytes& packet, FrameSequence& seq)
{
    // 0xEE filler makes any byte the writer did not touch stand out in a comparison.
    Bytes out(room, 0xEE);
    FrameWriteStep step{};
    auto r = writeVoiceFrame(out, sender, packet, seq, &step);
    // On success the output is cut to the written length; on failure all room bytes are kept.
    out.resize(r ? *r : room);
    return {r, out, step};
}

TEST(VoiceFrameWriter, FrameWithoutResetByteForByte)
{
    std::atomic<bool> reset{false};
    FrameSequence seq{7, &reset};
    Bytes packet = {0xAA, 0xBB, 0xCC};
    auto w = write(64, 0x011000012FFDDD27ull, packet, seq);
    ASSERT_TRUE(w.result);
    EXPECT_EQ(*w.result, 22u + 3);
    // Layout: 8-byte sender; type 11 with the value 0xBB80 = 48000; type 6 with block length 7 = 2
    // + 2 + 3, packet length 3, sequence 7; the packet; then the footer. That is 8 + 3 + 1 + 2 + 2
    // + 2 + 4 = 22 bytes plus 3.
    Bytes expected =
        withFooter(cat({le(0x011000012FFDDD27ull, 8), {11, 0x80, 0xBB}, {6}, le(7, 2), le(3, 2), le(7, 2), packet}));
    EXPECT_EQ(w.bytes, expected);
    EXPECT_EQ(seq.next, 8);
}

TEST(VoiceFrameWriter, FrameWithResetBlockByteForByte)
{
    std::atomic<bool> reset{true};
    FrameSequence seq{0, &reset};
    Bytes packet(10, 0x5A);
    auto w = write(64, 0x011000012FFDDD24ull, packet, seq);
    ASSERT_TRUE(w.result);
    EXPECT_EQ(*w.result, 29u + 10);
    // The reset is a type 6 block of length 4 holding one packet whose length is 0xFFFF, with
    // sequence 0. The data block follows with sequence 1, adding 7 bytes: 22 + 7 + 10 = 39.
    Bytes expected = withFooter(cat({header, {11, 0x80, 0xBB}, {6}, le(4, 2), le(0xFFFF, 2), le(0, 2), {6}, le(14, 2),
        le(10, 2), le(1, 2), packet}));
    EXPECT_EQ(w.bytes, expected);
    // Both blocks used a sequence number, so next goes from 0 to 2, and the reset flag is cleared.
    EXPECT_EQ(seq.next, 2);
    EXPECT_FALSE(reset.load());
}

TEST(VoiceFrameWriter, SequenceHoldsAtTheTopUntilAResetWrapsIt)
{
    std::atomic<bool> reset{false};
    FrameSequence seq{0xFFFF, &reset};
    Bytes packet = {1};
    auto w = write(64, 0, packet, seq);
    ASSERT_TRUE(w.result);
    // Bytes 16 to 17 are the data block's sequence number. At 0xFFFF it is written but not
    // advanced.
    EXPECT_EQ(Bytes(w.bytes.begin() + 16, w.bytes.begin() + 18), le(0xFFFF, 2));
    EXPECT_EQ(seq.next, 0xFFFF);

    reset = true;
    w = write(64, 0, packet, seq);
    ASSERT_TRUE(w.result);
    // With a reset, bytes 14 to 15 hold the 0xFFFF length and bytes 16 to 17 hold the current
    // value 0xFFFF as its sequence.
    EXPECT_EQ(Bytes(w.bytes.begin() + 16, w.bytes.begin() + 18), le(0xFFFF, 2));  // the reset block
    // The reset wraps the counter, so the data block after it carries 0 and next becomes 1.
    EXPECT_EQ(Bytes(w.bytes.begin() + 23, w.bytes.begin() + 25), le(0, 2));  // the data block
    EXPECT_EQ(seq.next, 1);
}

TEST(VoiceFrameWriter, BufferTooSmall)
{
    Bytes packet(5, 1);
    {
        // Exactly the frame fits; one byte less fails on the footer and keeps the counter.
        std::atomic<bool> reset{false};
        FrameSequence seq{3, &reset};
        // 22 + 5 = 27 bytes is exactly the frame size.
        EXPECT_TRUE(write(27, 0, packet, seq).result);
        // Undoes the increment from the successful write above, so the failed write can be checked
        // against 3.
        seq.next = 3;
        auto w = write(26, 0, packet, seq);
        EXPECT_EQ(w.result.error(), Error::WriteFailed);
        EXPECT_EQ(w.step, FrameWriteStep::footer);
        EXPECT_EQ(frameWriteMessage(w.step), "Failed to write VoiceFrameFooter with ");
        EXPECT_EQ(seq.next, 3);
    }
    {
        // The reset block fits in 20 bytes, the data block's length does not.
        std::atomic<bool> reset{true};
        FrameSequence seq{0, &reset};
        // The reset block ends at byte 18 and the data block's type byte takes byte 18, but its
        // two-byte length would need bytes 19 and 20.
        auto w = write(20, 0, packet, seq);
        EXPECT_EQ(w.step, FrameWriteStep::control_len);
        EXPECT_EQ(frameWriteMessage(w.step), "Failed to write compressed audio's length with ");
        // The reset block was already written, so its sequence number stays used and the flag
        // stays cleared, even though the frame failed.
        EXPECT_EQ(seq.next, 1);
        EXPECT_FALSE(reset.load());
    }
    {
        // A failure before the reset block keeps the request for the next frame.
        std::atomic<bool> reset{true};
        FrameSequence seq{0, &reset};
        // The sample rate's two-byte value would need bytes 9 and 10, so writing stops before the
        // reset block and nothing is consumed.
        auto w = write(10, 0, packet, seq);
        EXPECT_EQ(w.step, FrameWriteStep::sample_rate_value);
        EXPECT_TRUE(reset.load());
        EXPECT_EQ(seq.next, 0);
    }
}

// Records what a walk finds, as text.
struct Recorder final : FrameSink {
    // Each callback appends one line of text, in the order the walker calls.
    std::vector<std::string> events;
    // Value returned from every opusPacket call, so a test can make each decode fail.
    bool decode_ok = true;
    void silence() noexcept override { events.push_back("silence"); }
    void resetDecoder() noexcept override { events.push_back("reset"); }
    bool opusPacket(std::span<const uint8_t> data, uint16_t sequence) noexcept override
    {
        events.push_back("opus " + std::to_string(data.size()) + " #" + std::to_string(sequence));
        return decode_ok;
    }
    void unhandledType(uint8_t type) noexcept override
    {
        char buffer[24];
        events.push_back("unhandled " + std::string(SteamVoiceFrame::typeName(type, buffer)));
    }
    void overlong(uint16_t length, uint16_t control_len) noexcept override
    {
        events.push_back("overlong " + std::to_string(length) + " " + std::to_string(control_len));
    }
    void readFailed(FrameReadStep step) noexcept override
    {
        events.push_back("fail " + std::string(frameReadMessage(step)));
    }
    void crcMismatch(uint32_t, uint32_t) noexcept override { events.push_back("crc"); }
};

// Walks one frame with a fresh Recorder and returns its events.
std::vector<std::string> walk(const Bytes& frame, bool decode_ok = true)
{
    Recorder r;
    r.decode_ok = decode_ok;
    walkVoiceFrame(frame, r);
    return r.events;
}

using Events = std::vector<std::string>;

TEST(VoiceFrameWalk, FramesOfTheWriterAndEveryBlockType)
{
    std::atomic<bool> reset{true};
    FrameSequence seq{41, &reset};
    Bytes packet(9, 3);
    Bytes out(64);
    auto n = writeVoiceFrame(out, 0, packet, seq, nullptr);
    ASSERT_TRUE(n);
    out.resize(*n);
    // A writer's reset frame walks as a reset, then the packet under the sequence after 41.
    EXPECT_EQ(walk(out), (Events{"reset", "opus 9 #42"}));

    struct Case {
        const char* name;
        Bytes body;
        Events events;
    } cases[] = {
        {"no blocks", header, {}},
        {"silence", cat({header, {0}, le(1234, 2)}), {"silence"}},
        {"sample rate skipped", cat({header, {11}, le(8000, 2)}), {}},
        {"two packets", cat({header, {6}, le(14, 2), le(3, 2), le(1, 2), {1, 2, 3}, le(3, 2), le(2, 2), {4, 5, 6}}),
            {"opus 3 #1", "opus 3 #2"}},
        {"empty opus block", cat({header, {6}, le(0, 2)}), {}},
        {"zero length ends the block", cat({header, {6}, le(8, 2), le(0, 2), le(9, 2), {0}, le(5, 2)}), {"silence"}},
        {"overlong", cat({header, {6}, le(5, 2), le(6, 2), le(1, 2)}), {"overlong 6 5"}},
        {"unhandled payload read as blocks", cat({header, {4}, {5}, {10}}),
            {"unhandled .vdata_silk", "unhandled @fromBackingInt(5)", "unhandled .unknown"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(walk(withFooter(c.body)), c.events) << c.name;
}

// Each frame ends before a field is complete. The walk stops at that field's failure message and
// never reaches the CRC check.
TEST(VoiceFrameWalk, ShortReadsEndTheWalkWithoutACrcCheck)
{
    auto fail = [](const char* message) { return "fail " + std::string(message); };
    struct Case {
        const char* name;
        Bytes frame;
        Events events;
    } cases[] = {
        {"six bytes", Bytes(6, 0), {fail("Failed to read VoiceFrameHeader with ")}},
        {"nine bytes", cat({header, {11}}), {fail("Failed to read voice sample rate with ")}},
        {"eight bytes", header, {fail("Failed to read VoiceTypeControlHeader with ")}},
        {"silence length", cat({header, {0, 0}, {0}, {0}, {0}}),
            {"silence", fail("Failed to read silence voice data's length with ")}},
        {"control length", cat({header, {6, 0}}), {fail("Failed to read compressed voice data's length with ")}},
        {"vdata header", cat({header, {6}, le(20, 2), {1, 2}}),
            {fail("Failed to read compressed vdata's voice header with ")}},
        {"voice data", cat({header, {6}, le(20, 2), le(16, 2), le(0, 2), {1, 2, 3, 4}}),
            {fail("Failed to read voice data with ")}},
        // A block that runs into the footer: its bytes are read as blocks until a read fails.
        {"into the footer", cat({header, {11, 0}, {4, 4, 4, 11}}),
            {"unhandled .vdata_silk", "unhandled .vdata_silk", "fail Failed to read voice sample rate with "}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(walk(c.frame), c.events) << c.name;
}

// A wrong footer is reported after all blocks are walked. A failed decode ends only its own block.
TEST(VoiceFrameWalk, CrcMismatchAndFailedDecodes)
{
    Bytes frame =
        withFooter(cat({header, {6}, le(14, 2), le(3, 2), le(1, 2), {1, 2, 3}, le(3, 2), le(2, 2), {4, 5, 6}}));
    // Flipping a bit in the footer leaves the blocks intact but breaks the comparison.
    frame.back() ^= 1;
    EXPECT_EQ(walk(frame), (Events{"opus 3 #1", "opus 3 #2", "crc"}));
    frame.back() ^= 1;
    // A packet that does not decode ends its block; the walk goes on after its data.
    // The rest is walked from after the failed packet's data, footer bytes included.
    EXPECT_EQ(walk(frame, false),
        (Events{"opus 3 #1", "unhandled .vdata_raw", "silence", "unhandled .vdata_silk", "unhandled @fromBackingInt(5)",
            "fail Failed to read compressed vdata's voice header with "}));
    // A frame with no blocks and a matching footer gives no events.
    EXPECT_EQ(walk(withFooter(header)), Events{});
}

}  // namespace
