/*
 * Tests for the voice module against fake engine entries. It sends captured samples as one Opus
 * frame per call, decodes received frames into per-channel rings, mixes them into playback,
 * handles capture overflow and reacts to the recording state. The module finds engine functions by
 * adding fixed offsets to a base address. The fixture sets that base so that base plus offset
 * lands on a fake here. The module's shared state object is rebuilt in SetUp and freed in
 * TearDown, so each test starts with empty rings, a fresh codec and sequence 0. Console output,
 * status calls and local-player queries are recorded for the checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <string>
#include <vector>

#include "core/globals.hpp"
#include "core/io.hpp"
#include "engine/offsets.hpp"
#include "voice/SteamVoiceFrame.hpp"
#include "voice/receive_ring.hpp"
#include "voice/voice.hpp"

namespace {

using voice::state;

// Each console print adds its first text argument here.
std::vector<std::string> console;
void fakeConsolePrint(const char*, ...);

// Both engine entries the voice module calls on its own: the console print and the recording query.
uint32_t recording_answer = 0;
uint32_t fakeIsRecording()
{
    return recording_answer;
}

// Records only the first variadic argument, which is the text the tests compare.
void fakeConsolePrint(const char*, ...)
{
    va_list args;
    va_start(args, nullptr);
    console.emplace_back(va_arg(args, const char*));
    va_end(args);
}

// The engine's local player: none while its index is 0.
int32_t local_player = 0;
// Counts how often the voice module asks for the local player.
int local_player_queries = 0;
engine::ClEntity* fakeLocalPlayer()
{
    // A single static entity is reused, with its index refreshed on each call.
    static engine::ClEntity entity{};
    ++local_player_queries;
    entity.index = local_player;
    return local_player ? &entity : nullptr;
}

std::vector<std::pair<int32_t, int32_t>> status_calls;
// Records each (entity, speaking) pair the voice module reports.
void fakeSetVoiceStatus(int32_t entity, int32_t speaking)
{
    status_calls.emplace_back(entity, speaking);
}

// A 440 Hz tone sampled at 48000 Hz.
std::vector<float> sine(size_t n, float amplitude = 0.5f)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = amplitude * std::sin(2 * 3.14159265f * 440 * i / 48000);
    return v;
}

struct Voice : ::testing::Test {
    void SetUp() override
    {
        console.clear();
        status_calls.clear();
        local_player_queries = 0;
        globals::io = &systemIo();
        // Chosen so that hw_base + offsets::con_printf is the address of fakeConsolePrint, making
        // the module's console calls land in the fake.
        globals::hw_base = reinterpret_cast<uintptr_t>(&fakeConsolePrint) - offsets::con_printf;
        state.io = &systemIo();
        // Each receive ring and decoder is created fresh, and a failed init would be dereferenced
        // here.
        for (auto& ring : state.receive_rings)
            ring = *RingBuffer::init(pageAllocator(), voice::ring_capacity);
        for (auto& decoder : state.opus_decoders)
            decoder = *opus::Decoder::init(48000, opus::Channels::mono);
        state.input_ring = *RingBuffer::init(pageAllocator(), voice::ring_capacity);
        state.opus_encoder = *opus::Encoder::init(48000, opus::Channels::mono);
        state.opus_encoder.setBitrate(24000);
        state.opus_encoder.setDtx(true);
        // Clears the reset request and the sequence so earlier tests leave no trace.
        state.should_send_decoder_reset = false;
        state.next_compressed_voice_sequence = 0;
        state.voice_scale = nullptr;
    }
    void TearDown() override
    {
        for (auto& ring : state.receive_rings)
            ring.deinit(pageAllocator());
        for (auto& decoder : state.opus_decoders)
            decoder.deinit();
        state.input_ring.deinit(pageAllocator());
        state.opus_encoder.deinit();
        // Resets the base so later tests do not reach the fakes by accident.
        globals::hw_base = 0;
    }

    static void capture(const std::vector<float>& samples)
    {
        // Samples go into the input ring as raw float bytes, 4 per sample.
        ASSERT_TRUE(
            state.input_ring.writeSlice({reinterpret_cast<const uint8_t*>(samples.data()), samples.size() * 4}));
    }
    static std::vector<uint8_t> send(size_t room = 8192, int32_t player = 0)
    {
        std::vector<uint8_t> out(room);
        local_player = player;
        // Sets the local player for this send and keeps only the bytes the module reports as
        // written.
        out.resize(voice::getCompressedData(out, fakeLocalPlayer));
        return out;
    }
    static voice::VoiceChannel* channels()
    {
        // Five channel records shared by all tests, so their fields carry over from one test to
        // the next.
        static voice::VoiceChannel records[5];
        return records;
    }
};

TEST(VoiceFrameSize, LargestOpusFrameThatIsBuffered)
{
    // The result is the largest size from 120, 240, 480, 960, 1920, 2880, 3840, 4800 and 5760 that
    // fits in the buffered samples, and 120 when fewer than 120 are buffered.
    const std::pair<size_t, uint16_t> table[] = {
        {0, 120},
        {119, 120},
        {239, 120},
        {240, 240},
        {479, 240},
        {480, 480},
        {959, 480},
        {960, 960},
        {1919, 960},
        {1920, 1920},
        {2879, 1920},
        {2880, 2880},
        {3839, 2880},
        {3840, 3840},
        {4799, 3840},
        {4800, 4800},
        {5759, 4800},
        {5760, 5760},
        {48000, 5760},
    };
    for (auto [buffered, size] : table)
        EXPECT_EQ(voice::getAllowedOpusFrameSize(buffered), size) << buffered;
}

TEST(VoiceDeviceError, NamedAfterTheAudioLibrarysResult)
{
    const std::pair<ma_result, Error> table[] = {
        {MA_ERROR, Error::GenericError},
        {MA_CRC_MISMATCH, Error::CrcNotMatch},
        {MA_OUT_OF_MEMORY, Error::OutOfMemory},
        {MA_NO_DEVICE, Error::NoDevice},
        {MA_NO_BACKEND, Error::NoBackend},
        {MA_DEVICE_NOT_INITIALIZED, Error::DeviceNotInitialized},
        {MA_FAILED_TO_INIT_BACKEND, Error::FailedToInitBackend},
        {MA_FAILED_TO_OPEN_BACKEND_DEVICE, Error::FailedToOpenBackendDevice},
    };
    for (auto [result, error] : table)
        EXPECT_EQ(voice::deviceError(result), error) << result;
}

TEST_F(Voice, SendTakesOneOpusFrameOfTheCapturedSamples)
{
    // With nothing captured, nothing is sent and nothing is printed.
    EXPECT_TRUE(send().empty());  // nothing captured: no message either
    EXPECT_TRUE(console.empty());

    // 7000 samples are buffered, so the first send takes the largest size, 5760, and leaves 7000 -
    // 5760 = 1240.
    capture(sine(7000));
    auto frame = send();
    ASSERT_GT(frame.size(), 22u);
    EXPECT_EQ(state.input_ring.len(), 1240u * 4);
    // The frame is 22 bytes of overhead plus the packet: byte 11 is the type 6, bytes 14 to 15 are
    // the packet length, and the packet starts at byte 18.
    size_t n = frame.size() - 22;
    EXPECT_EQ(frame[11], 6);
    EXPECT_EQ(frame[14] | frame[15] << 8, static_cast<int>(n));
    float pcm[5760];
    auto decoded = state.opus_decoders[0].decodeFloat({frame.data() + 18, n}, pcm, 5760);
    ASSERT_TRUE(decoded);
    // The packet decodes back to the 5760 samples taken from the ring.
    EXPECT_EQ(*decoded, 5760u);

    // 1240 left: a 960-sample frame, then 280 leave 240, then 120, then 120 remain below the smallest
    send();
    EXPECT_EQ(state.input_ring.len(), 280u * 4);
    EXPECT_TRUE(console.empty());
    // Two frames were sent with sequences 0 and 1.
    EXPECT_EQ(state.next_compressed_voice_sequence, 2);
}

TEST_F(Voice, SendWithTooFewSamplesOrNoEncoder)
{
    // 100 samples is less than the 120-sample minimum, so the read fails with ReadLengthInvalid
    // and the samples stay buffered.
    capture(sine(100));
    EXPECT_TRUE(send().empty());
    EXPECT_EQ(console,
        std::vector<std::string>{"err(voice): Failed to get input voice audio stream with ReadLengthInvalid\n"});
    EXPECT_EQ(state.input_ring.len(), 400u);
    capture(sine(139));  // 239 buffered: 120 go, 119 stay
    EXPECT_FALSE(send().empty());
    EXPECT_EQ(state.input_ring.len(), 119u * 4);

    console.clear();
    state.opus_encoder.deinit();
    EXPECT_TRUE(send().empty());
    // Without an encoder, sending prints this message and writes nothing.
    EXPECT_EQ(console, std::vector<std::string>{"err(voice): GetCompressedData: encoder is unavailable\n\n"});
    // The local player is asked for only when a frame is written: once, for the one frame above.
    EXPECT_EQ(local_player_queries, 1);
}

TEST_F(Voice, SenderIdentifierAndResetRequest)
{
    // The sender value is the player-0 value plus the player's index, with a negative index
    // counted like a positive one.
    for (auto [player, id] :
        {std::pair{0, 0x011000012FFDDD24ull}, {3, 0x011000012FFDDD27ull}, {-3, 0x011000012FFDDD27ull}}) {
        capture(sine(960));
        auto frame = send(8192, player);
        ASSERT_GE(frame.size(), 8u);
        uint64_t sent = 0;
        for (int i = 7; i >= 0; --i)
            sent = sent << 8 | frame[i];
        EXPECT_EQ(sent, id) << player;
    }
    state.should_send_decoder_reset = true;
    capture(sine(960));
    auto frame = send();
    // With a reset requested, bytes 14 to 15 hold the 0xFFFF marker of the reset block.
    EXPECT_EQ(frame[14] | frame[15] << 8, 0xFFFF);
    EXPECT_FALSE(state.should_send_decoder_reset.load());
    // Three sends used 0 to 2; the reset frame used 3 and 4.
    EXPECT_EQ(state.next_compressed_voice_sequence, 5);

    capture(sine(960));
    state.should_send_decoder_reset = true;
    // 20 bytes are too few for a reset frame, so nothing is sent and the writer's step message is
    // printed with the error.
    EXPECT_TRUE(send(20).empty());
    EXPECT_EQ(console.back(), "err(voice): Failed to write compressed audio's length with WriteFailed\n");
}

TEST_F(Voice, ReceiveMarksTheChannelAndAppendsDecodedAudio)
{
    channels()[2].user_entity_index = 7;
    capture(sine(960));
    state.should_send_decoder_reset = true;  // the reset block is handled on the way
    auto frame = send();
    // The reset block and the 960-sample packet are both handled: 960 x 4 = 3840 bytes reach
    // channel 2's ring.
    voice::addIncomingData(2, frame, channels(), fakeSetVoiceStatus);
    EXPECT_EQ(state.receive_rings[2].len(), 3840u);
    EXPECT_TRUE(console.empty());
    // The channel's entity index 7 is reported as speaking once.
    EXPECT_EQ(status_calls, (std::vector<std::pair<int32_t, int32_t>>{{7, 1}}));
    EXPECT_FALSE(channels()[2].has_finished_last_update);
    EXPECT_FLOAT_EQ(channels()[2].remaining_audio_duration, 0.2f);

    // Too little room before decoding, or for the decoded samples: the ring is emptied first.
    for (size_t free_bytes : {300u, 2000u}) {
        RingBuffer& ring = state.receive_rings[2];
        ring.reset();
        std::vector<uint8_t> filler(voice::ring_capacity - free_bytes, 1);
        ASSERT_TRUE(ring.writeSlice(filler));
        voice::addIncomingData(2, frame, channels(), fakeSetVoiceStatus);
        // In both cases the old contents are dropped and only the new 3840 bytes remain.
        EXPECT_EQ(ring.len(), 3840u) << free_bytes;
    }

    // A broken footer still plays.
    frame.back() ^= 0xFF;
    state.receive_rings[2].reset();
    // A CRC mismatch prints a warning but the decoded audio is still added.
    voice::addIncomingData(2, frame, channels(), fakeSetVoiceStatus);
    EXPECT_EQ(state.receive_rings[2].len(), 3840u);
    ASSERT_EQ(console.size(), 1u);
    EXPECT_EQ(console[0].rfind("warn(voice): Voice packet CRC mismatch! Expected ", 0), 0u);
}

TEST_F(Voice, ReceiveOfBadFramesAndChannels)
{
    const uint8_t six[6] = {};
    // Channel 5 is out of range and rejected before anything else; channel 0 is valid but its six
    // bytes cannot hold a header.
    voice::addIncomingData(5, six, channels(), fakeSetVoiceStatus);
    voice::addIncomingData(0, six, channels(), fakeSetVoiceStatus);
    EXPECT_EQ(status_calls.size(), 1u);  // only the valid channel is marked

    // After the eight-byte header comes type 4, reported as unhandled; the three zero bytes after
    // it then read as a silence block of length 0.
    std::vector<uint8_t> silk = {0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0};  // silk, its payload read as a silence block
    uint32_t crc = SteamVoiceFrame::crc32(silk);
    for (int i = 0; i < 4; ++i)
        silk.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    voice::addIncomingData(1, silk, channels(), fakeSetVoiceStatus);
    EXPECT_EQ(console,
        (std::vector<std::string>{
            "err(voice): AddIncomingData: received data on invalid channel at index 5\n",
            "err(voice): Failed to read VoiceFrameHeader with EndOfStream\n",
            "warn(voice): Received an unhandled control packet .vdata_silk\n",
        }));
    // The silence block adds 160 samples of silence to the ring.
    EXPECT_EQ(state.receive_rings[1].len(), 160u * 4);

    // A packet that is not Opus: the block ends, nothing is appended.
    std::vector<uint8_t> junk = {0, 0, 0, 0, 0, 0, 0, 0, 6, 7, 0, 3, 0, 9, 0, 0xFF, 0xFF, 0xFF};
    crc = SteamVoiceFrame::crc32(junk);
    for (int i = 0; i < 4; ++i)
        junk.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    console.clear();
    voice::addIncomingData(3, junk, channels(), fakeSetVoiceStatus);
    EXPECT_EQ(
        console, std::vector<std::string>{"err(voice): Failed to decode voice  audio sequence 9 with InvalidPacket\n"});
    // A failed decode adds nothing to the ring.
    EXPECT_EQ(state.receive_rings[3].len(), 0u);
}

TEST_F(Voice, PlaybackMixesChannelsScaled)
{
    auto put = [](int channel, std::vector<float> samples) {
        ASSERT_TRUE(state.receive_rings[channel].writeSlice(
            {reinterpret_cast<const uint8_t*>(samples.data()), samples.size() * 4}));
    };
    // Channel 0 covers the whole callback, and channel 4 covers only the first 10 samples.
    put(0, std::vector<float>(2000, 0.25f));
    put(4, std::vector<float>(10, 0.5f));
    engine::Cvar scale{};
    scale.value = 0.5f;
    state.voice_scale = &scale;

    std::vector<float> out(2000, 0.125f);  // what the device handed in stays under the mix
    // Traced for sample 0: 0.125 + 0.25 x 0.5 + 0.5 x 0.5 = 0.5. From sample 10 on, only channel 0
    // adds to the incoming 0.125.
    voice::onPlaybackDeviceRead(nullptr, out.data(), nullptr, 2000);
    EXPECT_FLOAT_EQ(out[0], 0.125f + 0.125f + 0.25f);
    EXPECT_FLOAT_EQ(out[9], 0.125f + 0.125f + 0.25f);
    EXPECT_FLOAT_EQ(out[10], 0.125f + 0.125f);
    EXPECT_FLOAT_EQ(out[1999], 0.125f + 0.125f);
    // Channel 0's 2000 samples are all read.
    EXPECT_EQ(state.receive_rings[0].len(), 0u);

    // The value is read again on every callback; without the variable the volume is 1.
    put(0, {0.25f});
    state.voice_scale = nullptr;
    std::vector<float> more(4, 0.0f);
    voice::onPlaybackDeviceRead(nullptr, more.data(), nullptr, 4);
    // With no scale variable the sample is added as is; the rest of the buffer stays 0.
    EXPECT_EQ(more, (std::vector<float>{0.25f, 0, 0, 0}));
    EXPECT_TRUE(console.empty());
}

TEST_F(Voice, CaptureOverflowStartsAgainFromTheNewBlock)
{
    std::vector<float> block(480, 0.5f);
    std::vector<uint8_t> full(voice::ring_capacity, 0);
    ASSERT_TRUE(state.input_ring.writeSlice(full));
    // The ring is full, so the 1920-byte block is refused. The ring is then emptied and that block
    // written alone.
    voice::onCaptureDeviceWrite(nullptr, nullptr, block.data(), 480);
    EXPECT_EQ(state.input_ring.len(), 1920u);
    EXPECT_EQ(console,
        std::vector<std::string>{"err(voice): Failed to put 1920 bytes of audio into the input stream with Full\n"});
    // With room available again, the next block is appended and nothing new is printed.
    voice::onCaptureDeviceWrite(nullptr, nullptr, block.data(), 480);
    EXPECT_EQ(state.input_ring.len(), 3840u);
    EXPECT_EQ(console.size(), 1u);
}

TEST_F(Voice, RecordingChangesWithoutCaptureDeviceDoNothing)
{
    // Points the recording query at fakeIsRecording, the same way the console print was pointed at
    // its fake.
    state.hw_base = reinterpret_cast<uintptr_t>(&fakeIsRecording) - offsets::voice_is_recording;
    state.input_device = nullptr;
    state.paused_last_frame = true;
    capture(sine(10));
    // 0x100 has a zero low byte and reads as not recording; 1 reads as recording. Without an input
    // device, neither changes the pause flag, the buffered samples or the reset request.
    for (uint32_t answer : {0x100u, 1u}) {  // only the low byte counts
        recording_answer = answer;
        EXPECT_TRUE(voice::frameUpdate());
        EXPECT_TRUE(state.paused_last_frame);
        EXPECT_EQ(state.input_ring.len(), 40u);
        EXPECT_FALSE(state.should_send_decoder_reset.load());
    }
    // Resets the base so later tests do not reach fakeIsRecording.
    state.hw_base = 0;
}

// Runs outside the fixture and relies on the module's state never having been initialized.
TEST(VoiceLifecycle, DeinitWithoutInitDoesNothing)
{
    ASSERT_FALSE(state.initialized);
    voice::deinit();
    EXPECT_FALSE(state.initialized);
    EXPECT_TRUE(state.paused_last_frame);
}

}  // namespace
