// Allocation failures inside the notation reader must come back as
// OutOfMemory, whichever allocation fails. This file replaces the global
// allocation functions for the whole test program, so it is a program of its
// own; they only fail while a test has armed them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "config/Config.hpp"
#include "config/zon.hpp"

namespace {
std::atomic<long> allocations_left{-1};  // -1: no limit
}

void* operator new(std::size_t size)
{
    long left = allocations_left.load();
    if (left == 0)
        throw std::bad_alloc();
    if (left > 0)
        allocations_left.store(left - 1);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return ::operator new(size);
}
// The memory came from malloc above, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

TEST(ZonMemory, EveryFailedAllocationIsOutOfMemory)
{
    const char* documents[] = {
        // reaches the type pass and succeeds
        ".{ .input = .{ .disable_focus_key_clear = true }, .voice = .{ .bitrate = 1.0e3, .min_average_volume = 'A' },"
        " .renderer = .{ .auto_model_download = true }, .sound = .{ .cache_word_files = true },"
        " .http = .{ .new_resource_downloader = true } }",
        // fails in the value pass with several messages and notes
        ".{ .a = foo, .a = 0x, .b = (1), .c = \"\\q\" }",
        // fails in the type pass
        ".{ .input = .{ .disable_focus_key_clear = 1 } }",
        // fails in the syntax pass
        ".{ .a = 1 .b = 2 }",
    };
    for (const char* text : documents) {
        int failures = 0;
        for (long limit = 0;; ++limit) {
            Config cfg;
            NotationDiagnostics d;
            allocations_left.store(limit);
            Result<> read = parseNotation(text, configRecord(), &cfg, d);
            allocations_left.store(-1);
            if (read.has_value() || read.error() != Error::OutOfMemory)
                break;
            ++failures;
            ASSERT_LT(limit, 10000) << text;
        }
        EXPECT_GT(failures, 0) << text;
    }
}

}  // namespace
