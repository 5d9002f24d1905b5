#include <gtest/gtest.h>

#include "core/wyhash.hpp"

namespace {

// Published vectors of the algorithm, covering the short, middle and long input paths.
TEST(Wyhash, KnownVectors)
{
    struct Case {
        uint64_t seed;
        const char* text;
        uint64_t expected;
    };
    const Case cases[] = {
        {0, "", 0x409638ee2bde459ull},
        {1, "a", 0xa8412d091b5fe0a9ull},
        {2, "abc", 0x32dd92e4b2915153ull},
        {3, "message digest", 0x8619124089a3a16bull},
        {4, "abcdefghijklmnopqrstuvwxyz", 0x7a43afb61d7f5f40ull},
        {5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 0xff42329b90e50d58ull},
        {6, "12345678901234567890123456789012345678901234567890123456789012345678901234567890", 0xc39cab13b115aad3ull},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wyhash::hash(c.seed, c.text), c.expected) << c.text;
}

}  // namespace
