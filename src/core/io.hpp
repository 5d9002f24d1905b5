// The I/O context: waiting on and waking a 32-bit word, and sleeping.
// Locks wait through it; tests substitute their own to exercise cancellation.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/errors.hpp"

class Io {
public:
    // Waits while *word == expected; may return spuriously. The cancelable
    // form ends with Canceled when the waiting thread was asked to cancel.
    virtual Result<> wait(const std::atomic<uint32_t>& word, uint32_t expected) = 0;
    virtual void waitUncancelable(const std::atomic<uint32_t>& word, uint32_t expected) = 0;
    virtual void wake(const std::atomic<uint32_t>& word, uint32_t max_waiters) = 0;
    virtual Result<> sleep(uint64_t nanoseconds) = 0;

protected:
    ~Io() = default;
};

// The process I/O context. Its threads are plain threads that nothing
// cancels, so its cancelable waits never end with Canceled.
Io& systemIo();
