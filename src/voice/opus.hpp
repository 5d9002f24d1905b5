// A thin layer over libopus: handles that may be absent, and libopus result
// codes turned into the program's errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/errors.hpp"

struct OpusEncoder;
struct OpusDecoder;

namespace opus {

enum class Channels : uint8_t { mono = 1, stereo = 2 };

Error toError(int err_code);

struct Encoder {
    OpusEncoder* handle = nullptr;

    static Result<Encoder> init(int32_t sample_rate, Channels channels);
    void setBitrate(int32_t rate);
    void setDtx(bool enabled);
    Result<size_t> encodeFloat(const float* pcm, int frame_size, std::span<uint8_t> out);
    void deinit();
};

struct Decoder {
    OpusDecoder* handle = nullptr;

    static Result<Decoder> init(int32_t sample_rate, Channels channels);
    Result<size_t> decodeFloat(std::span<const uint8_t> data, float* out_pcm, int frame_size);
    Result<> reset();
    void deinit();
};

}  // namespace opus
