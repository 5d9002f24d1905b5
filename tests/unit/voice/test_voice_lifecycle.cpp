// voice::init and voice::deinit against a fake engine image of our own, with
// ALSA's null devices (Linux; the Windows build's devices are tested end to end).
#if !defined(_WIN32)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <sys/mman.h>

#include "core/io.hpp"
#include "engine/offsets.hpp"
#include "voice/receive_ring.hpp"
#include "voice/voice.hpp"

namespace {

using voice::state;

// Global cvar that findCvar hands out, so the test can check that init stored this exact address
// in state.voice_scale.
engine::Cvar voice_scale_cvar{};
// The fake recording query reads this value; it stays zero, so the engine always reports not
// recording.
uint32_t recording = 0;

engine::Cvar* findCvar(const char* name)
{
    // Only "voice_scale" resolves, and every other name yields null.
    return std::strcmp(name, "voice_scale") == 0 ? &voice_scale_cvar : nullptr;
}

struct FakeEngine {
    // Rounds the span through five voice channels up to whole 4096-byte pages, e.g. 5000 bytes
    // becomes (5000 + 4095) & ~4095 = 8192.
    size_t size = (offsets::voice_channels + 5 * sizeof(voice::VoiceChannel) + 4095) & ~size_t{4095};
    uint8_t* base;

    FakeEngine()
    {
        // The mapping is executable because the recording query written below is run as code by
        // the voice module.
        base = static_cast<uint8_t*>(mmap(
            nullptr, size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
        // Each hook site gets an opcode byte followed by a zero 32-bit displacement, which is the
        // form callTarget later decodes.
        for (auto site : {offsets::voice_get_compressed_data_site, offsets::voice_add_incoming_data_sites[0],
                 offsets::voice_add_incoming_data_sites[1]})
            std::memcpy(base + site, "\xE8\0\0\0\0", 5);
        base[offsets::clear_io_states] = 0x90;
        // The recording query: mov eax, [recording]; ret
        uint8_t* query = base + offsets::voice_is_recording;
        query[0] = 0xA1;
        // The load instruction takes an absolute four-byte address, so the pointer is stored as 32
        // bits.
        uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&recording));
        std::memcpy(query + 1, &address, 4);
        query[5] = 0xC3;
        // init looks up cvars through the function table inside the image, so findCvar must be in
        // place before init runs.
        auto* funcs = reinterpret_cast<engine::ClEngineFuncs*>(base + offsets::client_engine_funcs);
        funcs->findCvar = findCvar;
    }
    ~FakeEngine() { munmap(base, size); }

    uintptr_t callTarget(uintptr_t site) const
    {
        int32_t rel;
        std::memcpy(&rel, base + site + 1, 4);
        // The displacement is relative to the end of the five-byte instruction: with site 0x100
        // and rel 0x20, the target is base + 0x125.
        return reinterpret_cast<uintptr_t>(base) + site + 5 + rel;
    }
};

template <class Pred>
bool waitFor(Pred pred)
{
    // Makes at most 200 tries 10 ms apart, about 2 s in all; the last pred() call also counts a
    // success that arrives after the final sleep.
    for (int i = 0; i < 200 && !pred(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pred();
}

TEST(VoiceLifecycle, InitInstallsDevicesAndHooksAndDeinitReleasesAll)
{
    std::string config = testing::TempDir() + "voice_null_asoundrc";
    // Routes ALSA's default device to null playback and capture, so both audio devices open
    // without hardware.
    std::ofstream(config) << "pcm.!default { type asym playback.pcm { type null } capture.pcm { type null } }\n";
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);

    FakeEngine engine;
    auto hw_base = reinterpret_cast<uintptr_t>(engine.base);
    Config cfg;
    cfg.input.disable_focus_key_clear = false;
    ASSERT_TRUE(voice::init(systemIo(), hw_base, cfg));

    EXPECT_EQ(engine.callTarget(offsets::voice_get_compressed_data_site),
        reinterpret_cast<uintptr_t>(&voice::hkVoice_GetCompressedData));
    for (auto site : offsets::voice_add_incoming_data_sites)
        EXPECT_EQ(engine.callTarget(site), reinterpret_cast<uintptr_t>(&voice::hkVoice_AddIncomingData));
    EXPECT_EQ(engine.base[offsets::clear_io_states], 0x90);  // switch off: left alone
    EXPECT_EQ(state.voice_scale, &voice_scale_cvar);
    ASSERT_TRUE(state.initialized && state.output_device && state.input_device && state.opus_encoder.handle);
    for (const auto& ring : state.receive_rings)
        EXPECT_EQ(ring.capacity(), voice::ring_capacity);

    // A second init changes nothing; the update thread's first poll sees the engine not recording.
    ma_device* output = state.output_device;
    ASSERT_TRUE(voice::init(systemIo(), hw_base, cfg));
    EXPECT_EQ(state.output_device, output);
    // The update thread clears paused_last_frame once it has read recording as zero.
    EXPECT_TRUE(waitFor([] { return !state.paused_last_frame; }));

    voice::deinit();
    EXPECT_FALSE(state.initialized);
    EXPECT_TRUE(state.paused_last_frame);
    EXPECT_FALSE(state.output_device || state.input_device || state.opus_encoder.handle);
    EXPECT_EQ(state.input_ring.capacity(), 0u);
    for (const auto& ring : state.receive_rings)
        EXPECT_EQ(ring.capacity(), 0u);
    // A second deinit must leave the cleared state as it is.
    voice::deinit();  // only once

    // Everything comes up again, this time with the key-state patch.
    cfg.input.disable_focus_key_clear = true;
    ASSERT_TRUE(voice::init(systemIo(), hw_base, cfg));
    EXPECT_EQ(engine.base[offsets::clear_io_states], 0xC3);
    EXPECT_TRUE(state.initialized && state.output_device && state.input_device);
    voice::deinit();
    // Restores the environment so later tests use ALSA's normal configuration.
    unsetenv("ALSA_CONFIG_PATH");
}

}  // namespace
#endif
