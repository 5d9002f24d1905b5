/*
 * Checks libraryFileName, which keeps the last component of a path, and enlargedStackSize, which
 * adds two sizes and rounds the sum up to a multiple of 4096. On Windows both slash kinds and a
 * drive colon separate components; elsewhere only '/' does, so a backslash stays in the name.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "app/patches.hpp"

namespace {

TEST(Patches, LibraryFileNames)
{
    struct Case {
        const char* path;
        const char* name;
    };
    // A trailing separator is ignored, so "/sc/dlls/" gives "dlls", and an empty path gives an
    // empty name.
    const Case cases[] = {
        {"/sc/svencoop/cl_dlls/client.so", "client.so"},
        {"server.so", "server.so"},
        {"/sc/dlls/", "dlls"},
        {"", ""},
#if defined(_WIN32)
        {"C:\\sc\\svencoop\\cl_dlls\\client.dll", "client.dll"},
        {"C:client.dll", "client.dll"},
        {"\\\\share\\sc/dlls\\server.dll", "server.dll"},
#else
        {"/sc/a\\client.so", "a\\client.so"},
#endif
    };
    for (const auto& c : cases)
        EXPECT_EQ(patches::libraryFileName(c.path), c.name) << c.path;
}

#if !defined(_WIN32)
TEST(Patches, StackSizeArithmetic)
{
    // 0x8001 + 0x1000 = 0x9001, which rounds up to the next 4096 boundary, 0xA000. A sum that is
    // already aligned, such as 0x31000, stays as it is.
    EXPECT_EQ(patches::enlargedStackSize(0x8001, 0x1000), 0xA000u);
    EXPECT_EQ(patches::enlargedStackSize(0x10000, 0x21000), 0x31000u);
    EXPECT_EQ(patches::enlargedStackSize(0, 0x4000), 0x4000u);
    // A sum past the top of the address space asks for the most there is, not a tiny stack.
    constexpr size_t largest = ~size_t{4095};
    EXPECT_EQ(patches::enlargedStackSize(SIZE_MAX, 0x4000), largest);
    EXPECT_EQ(patches::enlargedStackSize(SIZE_MAX - 0x2000, 0x4000), largest);
    EXPECT_EQ(patches::enlargedStackSize(0x4000, SIZE_MAX), largest);
    EXPECT_EQ(patches::enlargedStackSize(largest - 0x4000, 0x4000), largest);
    EXPECT_EQ(patches::enlargedStackSize(largest - 0x4000, 0x3001), largest);
}
#endif

}  // namespace
