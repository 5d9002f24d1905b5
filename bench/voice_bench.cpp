// The voice paths against libopus alone, measured side by side in one run:
// the send path per 20 ms of captured audio against opus_encode_float of the
// same samples with the same settings, and the receive path per frame against
// opus_decode_float of the same packet. Prints one row per path:
// what, launcher, baseline, ratio, goal. BENCH_SHORT=1 runs a short form.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <opus/opus.h>

#include "bench.hpp"
#include "core/io.hpp"
#include "voice/SteamVoiceFrame.hpp"
#include "voice/receive_ring.hpp"
#include "voice/voice.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using voice::state;

constexpr int kFrame = 960;  // 20 ms

// The engine's local player, index 1.
engine::ClEntity* localPlayer()
{
    static engine::ClEntity player{};
    player.index = 1;
    return &player;
}

// Speech-like input: two tones and a little noise, so the encoder has work in every frame.
std::vector<float> makeInput(size_t n)
{
    std::vector<float> v(n);
    uint32_t seed = 12345;
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        float noise = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
        v[i] = 0.3f * std::sin(2 * 3.14159265f * 220 * i / 48000) +
            0.2f * std::sin(2 * 3.14159265f * 1330 * i / 48000) + 0.05f * noise;
    }
    return v;
}

template <class F>
double timeIt(int iterations, F&& f)
{
    auto start = Clock::now();
    for (int i = 0; i < iterations; ++i)
        f(i);
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / iterations;
}

// Each round runs both sides back to back; the ratio is the median of the rounds' own ratios.
void row(const char* what, const bench::Paired& p, const bench::Goal& goal)
{
    auto ratio = bench::perRound(p, [](double ours, double raw) { return ours / raw; });
    bench::row(what, bench::number(bench::spread(p.launcher).median, "%.2f us"),
        bench::number(bench::spread(p.baseline).median, "%.2f us"), bench::spreadText(ratio, "%.3f"), goal,
        ratio.median);
}

void noStatus(int32_t, int32_t) { }

}  // namespace

int main()
{
    bool short_run = std::getenv("BENCH_SHORT") != nullptr;
    const int rounds = short_run ? 3 : 31;
    const int iterations = short_run ? 50 : 250;

    state.io = &systemIo();
    state.input_ring = *RingBuffer::init(pageAllocator(), voice::ring_capacity);
    for (auto& ring : state.receive_rings)
        ring = *RingBuffer::init(pageAllocator(), voice::ring_capacity);
    for (auto& decoder : state.opus_decoders)
        decoder = *opus::Decoder::init(48000, opus::Channels::mono);
    state.opus_encoder = *opus::Encoder::init(48000, opus::Channels::mono);
    state.opus_encoder.setBitrate(24000);
    state.opus_encoder.setDtx(true);

    int err = 0;
    OpusEncoder* raw_encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
    opus_encoder_ctl(raw_encoder, OPUS_SET_BITRATE(24000));
    opus_encoder_ctl(raw_encoder, OPUS_SET_DTX(1));
    OpusDecoder* raw_decoder = opus_decoder_create(48000, 1, &err);
    if (!raw_encoder || !raw_decoder)
        return 1;

    const std::vector<float> input = makeInput(48000 * 4);
    const size_t blocks = input.size() / kFrame;
    static uint8_t out[8192];
    static uint8_t packet[SteamVoiceFrame::max_opus_packet];

    // Send: the captured 20 ms go into the capture ring, the hook takes them out as one frame.
    auto send = bench::pairedRounds(
        rounds,
        [&] {
            return timeIt(iterations, [&](int i) {
                const float* block = &input[(i % blocks) * kFrame];
                (void)state.input_ring.writeSlice({reinterpret_cast<const uint8_t*>(block), kFrame * sizeof(float)});
                if (voice::getCompressedData(out, localPlayer) == 0)
                    std::abort();
            });
        },
        [&] {
            return timeIt(iterations, [&](int i) {
                if (opus_encode_float(raw_encoder, &input[(i % blocks) * kFrame], kFrame, packet, sizeof packet) <= 0)
                    std::abort();
            });
        });

    // Receive: frames the send path wrote, one 20 ms packet each.
    std::vector<std::vector<uint8_t>> frames;
    std::vector<std::vector<uint8_t>> packets;
    for (size_t b = 0; b < 50; ++b) {
        (void)state.input_ring.writeSlice(
            {reinterpret_cast<const uint8_t*>(&input[b * kFrame]), kFrame * sizeof(float)});
        uint32_t n = voice::getCompressedData(out, localPlayer);
        frames.emplace_back(out, out + n);
        packets.emplace_back(out + 18, out + n - 4);
    }
    static voice::VoiceChannel channels[voice::channel_count];
    static float pcm[voice::max_decoded_samples];
    auto receive = bench::pairedRounds(
        rounds,
        [&] {
            return timeIt(iterations, [&](int i) {
                const auto& frame = frames[i % frames.size()];
                voice::addIncomingData(0, frame, channels, noStatus);
            });
        },
        [&] {
            return timeIt(iterations, [&](int i) {
                const auto& p = packets[i % packets.size()];
                if (opus_decode_float(raw_decoder, p.data(), static_cast<opus_int32>(p.size()), pcm, 5760, 0) <= 0)
                    std::abort();
            });
        });

    row("voice send path per 20 ms", send, {"<= 1.05", true, 1.05});
    row("voice receive path per frame", receive, {"<= 1.05", true, 1.05});
    return 0;
}
