/*
 * Thin wrappers over libopus: init creates an encoder or decoder handle, each call forwards to the
 * matching opus_ function, and toError turns negative libopus codes into Error values. deinit
 * destroys the handle and nulls it, so a second deinit does nothing.
 */
#include "voice/opus.hpp"

#include <opus/opus.h>

namespace opus {

Error toError(int err_code)
{
    switch (err_code) {
    case OPUS_BAD_ARG: return Error::BadArgument;
    case OPUS_BUFFER_TOO_SMALL: return Error::BufferTooSmall;
    case OPUS_INTERNAL_ERROR: return Error::InternalError;
    case OPUS_INVALID_PACKET: return Error::InvalidPacket;
    case OPUS_UNIMPLEMENTED: return Error::Unimplemented;
    case OPUS_INVALID_STATE: return Error::InvalidState;
    case OPUS_ALLOC_FAIL: return Error::AllocFailed;
    default: return Error::Unexpected;
    }
}

Result<Encoder> Encoder::init(int32_t sample_rate, Channels channels)
{
    int err = OPUS_OK;
    // OPUS_APPLICATION_VOIP tunes the encoder for speech.
    OpusEncoder* handle = opus_encoder_create(sample_rate, static_cast<int>(channels), OPUS_APPLICATION_VOIP, &err);
    if (!handle)
        return fail(toError(err));
    return Encoder{handle};
}

void Encoder::setBitrate(int32_t rate)
{
    // The ctl result is discarded, so a rejected setting is not reported.
    opus_encoder_ctl(handle, OPUS_SET_BITRATE(rate));
}

void Encoder::setDtx(bool enabled)
{
    opus_encoder_ctl(handle, OPUS_SET_DTX(enabled ? 1 : 0));
}

Result<size_t> Encoder::encodeFloat(const float* pcm, int frame_size, std::span<uint8_t> out)
{
    // libopus takes the output limit as a 32-bit int, so spans larger than INT32_MAX are capped
    // instead of wrapping negative.
    opus_int32 limit = out.size() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<opus_int32>(out.size());
    opus_int32 n = opus_encode_float(handle, pcm, frame_size, out.data(), limit);
    if (n < 0)
        return fail(toError(n));
    return static_cast<size_t>(n);
}

void Encoder::deinit()
{
    if (handle)
        opus_encoder_destroy(handle);
    handle = nullptr;
}

Result<Decoder> Decoder::init(int32_t sample_rate, Channels channels)
{
    int err = OPUS_OK;
    OpusDecoder* handle = opus_decoder_create(sample_rate, static_cast<int>(channels), &err);
    if (!handle)
        return fail(toError(err));
    return Decoder{handle};
}

Result<size_t> Decoder::decodeFloat(std::span<const uint8_t> data, float* out_pcm, int frame_size)
{
    // frame_size is the number of samples per channel that out_pcm can hold; the final 0 asks for
    // normal decoding, not forward error correction.
    int n = opus_decode_float(handle, data.data(), static_cast<opus_int32>(data.size()), out_pcm, frame_size, 0);
    if (n < 0)
        return fail(toError(n));
    return static_cast<size_t>(n);
}

Result<> Decoder::reset()
{
    int r = opus_decoder_ctl(handle, OPUS_RESET_STATE);
    if (r < 0)
        return fail(toError(r));
    return {};
}

void Decoder::deinit()
{
    if (handle)
        opus_decoder_destroy(handle);
    handle = nullptr;
}

}  // namespace opus
