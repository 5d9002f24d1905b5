#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "core/Thread.hpp"

namespace {

// Touches 12 MiB of stack: more than any default thread stack holds.
void useDeepStack(void* context) noexcept
{
    volatile char big[12 * 1024 * 1024];
    big[0] = 1;
    big[sizeof(big) - 1] = 2;
    static_cast<std::atomic<int>*>(context)->store(big[0] + big[sizeof(big) - 1]);
}

TEST(Thread, RunsOnTheStackSizeAskedFor)
{
    std::atomic<int> seen{0};
    auto thread = Thread::spawn(16 * 1024 * 1024, 4096, useDeepStack, &seen);
    ASSERT_TRUE(thread.has_value());
    thread->join();
    EXPECT_EQ(seen.load(), 3);
    EXPECT_EQ(thread->handle, nullptr);
    thread->join();  // a joined thread is left alone
}

}  // namespace
