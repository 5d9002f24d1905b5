/*
 * Tests for the Opus wrappers: mapping numeric return codes to Error values, encoder and decoder
 * setup with invalid input, one encode and decode round trip, rejected frame sizes and packets,
 * and the repeated deinit that follows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "voice/opus.hpp"

namespace {

TEST(Opus, ErrorCodes)
{
    // Codes -1 to -8 each map to their own error. Any other code, positive ones included, maps to
    // Unexpected.
    const std::pair<int, Error> table[] = {
        {-1, Error::BadArgument},
        {-2, Error::BufferTooSmall},
        {-3, Error::InternalError},
        {-4, Error::InvalidPacket},
        {-5, Error::Unimplemented},
        {-6, Error::InvalidState},
        {-7, Error::AllocFailed},
        {-8, Error::Unexpected},
        {1, Error::Unexpected},
    };
    for (auto [code, error] : table)
        EXPECT_EQ(opus::toError(code), error) << code;
}

TEST(Opus, RoundTripAndFailures)
{
    // A sample rate the library does not accept fails as BadArgument rather than giving an
    // unusable encoder.
    EXPECT_EQ(opus::Encoder::init(12345, opus::Channels::mono).error(), Error::BadArgument);

    auto encoder = opus::Encoder::init(48000, opus::Channels::mono);
    auto decoder = opus::Decoder::init(48000, opus::Channels::mono);
    ASSERT_TRUE(encoder && decoder);
    encoder->setBitrate(24000);
    encoder->setDtx(true);

    // 960 samples at 48000 Hz is one 20 ms frame of a 440 Hz tone.
    std::vector<float> pcm(960);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = 0.5f * std::sin(2 * 3.14159265f * 440 * i / 48000);
    std::vector<uint8_t> packet(7656);
    auto n = encoder->encodeFloat(pcm.data(), 960, packet);
    ASSERT_TRUE(n);
    // 5760 samples, or 120 ms at 48000 Hz, is room for the longest frame a packet can hold.
    std::vector<float> out(5760);
    auto samples = decoder->decodeFloat({packet.data(), *n}, out.data(), 5760);
    ASSERT_TRUE(samples);
    // The decoder returns exactly as many samples as were encoded, here 960.
    EXPECT_EQ(*samples, 960u);
    EXPECT_TRUE(decoder->reset());

    // 100 samples is not a frame length the encoder accepts, so the call fails with BadArgument.
    EXPECT_EQ(encoder->encodeFloat(pcm.data(), 100, packet).error(), Error::BadArgument);
    const uint8_t junk[] = {0xFF, 0xFF, 0xFF};  // code 3 with an impossible frame count
    EXPECT_EQ(decoder->decodeFloat(junk, out.data(), 5760).error(), Error::InvalidPacket);

    encoder->deinit();
    decoder->deinit();
    // deinit clears the handle, so the second deinit below finds nothing to free.
    EXPECT_EQ(encoder->handle, nullptr);
    encoder->deinit();
}

}  // namespace
