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

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The ratio is the median of the rounds' ratios: each round runs both sides back to back, so a
// busy moment of the machine weighs on both.
void row(const char* what, const std::vector<double>& launcher, const std::vector<double>& baseline, const char* goal)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < launcher.size(); ++i)
        ratios.push_back(launcher[i] / baseline[i]);
    std::printf("%s\t%.2f us\t%.2f us\t%.3f\t%s\n", what, median(launcher), median(baseline), median(ratios), goal);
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
    std::vector<double> send_ours, send_raw;
    for (int r = 0; r < rounds; ++r) {
        send_ours.push_back(timeIt(iterations, [&](int i) {
            const float* block = &input[(i % blocks) * kFrame];
            (void)state.input_ring.writeSlice({reinterpret_cast<const uint8_t*>(block), kFrame * sizeof(float)});
            if (voice::getCompressedData(out, localPlayer) == 0)
                std::abort();
        }));
        send_raw.push_back(timeIt(iterations, [&](int i) {
            if (opus_encode_float(raw_encoder, &input[(i % blocks) * kFrame], kFrame, packet, sizeof packet) <= 0)
                std::abort();
        }));
    }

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
    std::vector<double> receive_ours, receive_raw;
    for (int r = 0; r < rounds; ++r) {
        receive_ours.push_back(timeIt(iterations, [&](int i) {
            const auto& frame = frames[i % frames.size()];
            voice::addIncomingData(0, frame, channels, noStatus);
        }));
        receive_raw.push_back(timeIt(iterations, [&](int i) {
            const auto& p = packets[i % packets.size()];
            if (opus_decode_float(raw_decoder, p.data(), static_cast<opus_int32>(p.size()), pcm, 5760, 0) <= 0)
                std::abort();
        }));
    }

    row("voice send path per 20 ms", send_ours, send_raw, "<= 1.05");
    row("voice receive path per frame", receive_ours, receive_raw, "<= 1.05");
    return 0;
}
