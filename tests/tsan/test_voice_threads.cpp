// The voice module's threads all at once, for ThreadSanitizer: the playback and capture devices' callbacks,
// the update thread starting and stopping capture as the engine's recording state changes, the send path,
// and the receive path on all five channels, each channel from a thread of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include "core/io.hpp"
#include "engine/offsets.hpp"
#include "voice/SteamVoiceFrame.hpp"
#include "voice/voice.hpp"

namespace {

using voice::state;
using Clock = std::chrono::steady_clock;

// The recording state the engine reports to voice. The fake image's recording query jumps to
// recordingQuery, which reads this value, and the test toggles it to drive the capture device.
std::atomic<uint32_t> recording{0};
engine::Cvar voice_scale_cvar{};

uint32_t recordingQuery()
{
    return recording.load();
}

// Only "voice_scale" is found; any other name gives null.
engine::Cvar* findCvar(const char* name)
{
    return std::strcmp(name, "voice_scale") == 0 ? &voice_scale_cvar : nullptr;
}

// The same static entity is returned on every call, with its index set to 1 each time.
engine::ClEntity* localPlayer()
{
    static engine::ClEntity player{};
    player.index = 1;
    return &player;
}

void noStatus(int32_t, int32_t) { }

// The engine's image as far as voice uses it. Its call sites and the recording query are 5-byte relative
// jumps, so the image lies within 2 GiB of this program's code.
struct FakeEngine {
    // The size is rounded up to a multiple of 64 KiB so that it covers the end of the voice
    // channel array. For example, an end at 0x12345 gives 0x20000.
    size_t size =
        (offsets::voice_channels + voice::channel_count * sizeof(voice::VoiceChannel) + 0xFFFF) & ~size_t{0xFFFF};
    uint8_t* base = nullptr;

    FakeEngine()
    {
        // The program's code address is rounded down to 64 KiB. The mapping is then tried 256 MiB,
        // 512 MiB and 1 GiB above it, and ending that far below it. MAP_FIXED_NOREPLACE makes mmap
        // fail instead of replacing an existing mapping, so the first free place is kept.
        auto code = reinterpret_cast<uintptr_t>(&recordingQuery) & ~uintptr_t{0xFFFF};
        for (uintptr_t step : {0x10000000u, 0x20000000u, 0x40000000u}) {
            for (uintptr_t hint : {code + step, code - step - size}) {
                void* p = mmap(reinterpret_cast<void*>(hint), size, PROT_READ | PROT_WRITE | PROT_EXEC,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
                if (p != MAP_FAILED) {
                    base = static_cast<uint8_t*>(p);
                    break;
                }
            }
            if (base)
                break;
        }
        if (!base)
            return;
        // Each call site is written as a 5-byte relative call (0xE8) with a zero displacement.
        for (auto site : {offsets::voice_get_compressed_data_site, offsets::voice_add_incoming_data_sites[0],
                 offsets::voice_add_incoming_data_sites[1]})
            std::memcpy(base + site, "\xE8\0\0\0\0", 5);
        base[offsets::clear_io_states] = 0x90;
        uint8_t* query = base + offsets::voice_is_recording;
        // The displacement is counted from the end of the 5-byte jump: a query at 0x1000 and a
        // target at 0x3000 give 0x3000 - 0x1005 = 0x1FFB. The int32 cast is why the image must lie
        // within 2 GiB.
        auto rel =
            static_cast<int32_t>(reinterpret_cast<intptr_t>(&recordingQuery) - reinterpret_cast<intptr_t>(query + 5));
        query[0] = 0xE9;
        std::memcpy(query + 1, &rel, 4);
        reinterpret_cast<engine::ClEngineFuncs*>(base + offsets::client_engine_funcs)->findCvar = findCvar;
    }
    ~FakeEngine()
    {
        if (base)
            munmap(base, size);
    }
};

// Polls every 5 ms up to the limit, 3 s by default, and returns the predicate's last value, so
// success found right at the deadline still counts.
template <class Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(3000))
{
    auto end = Clock::now() + limit;
    while (!pred() && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return pred();
}

// Voice frames of another player: 20 ms of a tone each, one Opus packet per frame.
std::vector<std::vector<uint8_t>> makeFrames(size_t count)
{
    auto encoder = opus::Encoder::init(voice::sample_rate, opus::Channels::mono);
    if (!encoder)
        return {};
    std::vector<std::vector<uint8_t>> frames;
    float pcm[960];
    uint8_t packet[SteamVoiceFrame::max_opus_packet];
    FrameSequence sequence;
    for (size_t f = 0; f < count; ++f) {
        // Each frame is 960 samples at 48 kHz, that is 20 ms. The sample index f * 960 + i keeps
        // the 440 Hz phase continuous from frame to frame.
        for (size_t i = 0; i < 960; ++i)
            pcm[i] = 0.3f * std::sin(2 * 3.14159265f * 440 * static_cast<float>(f * 960 + i) / 48000);
        auto n = encoder->encodeFloat(pcm, 960, packet);
        if (!n)
            break;
        std::vector<uint8_t> frame(8192);
        FrameWriteStep step{};
        // One sequence is carried across frames. If encoding or writing fails, the loop stops
        // early, and the test catches the shorter result by asserting ten frames.
        auto written = writeVoiceFrame(frame, SteamVoiceFrame::sender_id_base + 2, {packet, *n}, sequence, &step);
        if (!written)
            break;
        frame.resize(*written);
        frames.push_back(std::move(frame));
    }
    encoder->deinit();
    return frames;
}

size_t bufferedOn(uint32_t channel)
{
    Io& io = *state.io;
    // The length is read under the channel's mutex so it does not race the receivers or the
    // playback callback.
    state.receive_ring_mtx[channel].lockUncancelable(io);
    size_t n = state.receive_rings[channel].len();
    state.receive_ring_mtx[channel].unlock(io);
    return n;
}

TEST(VoiceThreads, DevicesUpdateThreadSendAndFiveReceiversRunTogether)
{
    FakeEngine engine;
    ASSERT_NE(engine.base, nullptr) << "no room for the fake engine within 2 GiB of the code";
    auto frames = makeFrames(10);
    ASSERT_EQ(frames.size(), 10u);
    static voice::VoiceChannel channels[voice::channel_count];

    voice_scale_cvar.value = 0.5f;
    Config cfg;
    ASSERT_TRUE(voice::init(systemIo(), reinterpret_cast<uintptr_t>(engine.base), cfg));
    ASSERT_TRUE(state.output_device && state.input_device);
    ma_device* capture = state.input_device;

    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    // Polls every 10 ms and counts only the calls that produced data.
    std::thread sender([&] {
        static uint8_t out[8192];
        while (!stop.load()) {
            if (voice::getCompressedData(out, localPlayer) > 0)
                sent.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::vector<std::thread> receivers;
    for (uint32_t channel = 0; channel < voice::channel_count; ++channel) {
        // Each receiver cycles through the ten frames on its own channel every 20 ms; the channel
        // is captured by value.
        receivers.emplace_back([&, channel] {
            for (size_t i = 0; !stop.load(); ++i) {
                voice::addIncomingData(channel, frames[i % frames.size()], channels, noStatus);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }

    // The engine starts and stops recording; the update thread follows with the capture device, whose
    // callback feeds the send path.
    for (int turn = 0; turn < 3; ++turn) {
        // Each turn expects, in order: capture started, at least one more send, then capture
        // stopped once recording is cleared. The turn number is printed on failure.
        recording = 1;
        EXPECT_TRUE(waitFor([&] { return ma_device_is_started(capture) != 0; })) << turn;
        int before = sent.load();
        EXPECT_TRUE(waitFor([&] { return sent.load() > before; })) << turn;
        recording = 0;
        EXPECT_TRUE(waitFor([&] { return ma_device_is_started(capture) == 0; })) << turn;
    }
    EXPECT_TRUE(waitFor([&] {
        for (uint32_t channel = 0; channel < voice::channel_count; ++channel)
            if (bufferedOn(channel) == 0)
                return false;
        return true;
    })) << "every channel received";

    // All feeding threads are stopped and joined first, so the rings can then only drain through
    // playback.
    stop = true;
    sender.join();
    for (auto& t : receivers)
        t.join();
    // The playback device's callback plays every channel out.
    for (uint32_t channel = 0; channel < voice::channel_count; ++channel)
        EXPECT_TRUE(waitFor([&] { return bufferedOn(channel) == 0; })) << "channel " << channel;
    voice::deinit();
    EXPECT_FALSE(state.initialized);
}

}  // namespace
