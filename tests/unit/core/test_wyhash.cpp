/*
 * Checks wyhash against a table of seed, expected value and input string cases; a mismatch prints
 * the input, so the failing row can be found in the table.
 */
#include <gtest/gtest.h>

#include "core/wyhash.hpp"

// The reference implementation's published vectors, each with its own seed.
TEST(Wyhash, MatchesReferenceVectors)
{
    struct Case {
        uint64_t seed;
        uint64_t expected;
        const char* input;
    };
    const Case cases[] = {
        {0, 0x409638ee2bde459ull, ""},
        {1, 0xa8412d091b5fe0a9ull, "a"},
        {3, 0x8619124089a3a16bull, "message digest"},
        {4, 0x7a43afb61d7f5f40ull, "abcdefghijklmnopqrstuvwxyz"},
        {5, 0xff42329b90e50d58ull, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"},
        {6, 0xc39cab13b115aad3ull, "12345678901234567890123456789012345678901234567890123456789012345678901234567890"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wyhash(c.seed, c.input), c.expected) << c.input;
}
