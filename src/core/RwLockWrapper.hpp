// Reader-writer lock that prefers writers: a writer announces itself at once,
// and from then on new readers queue behind it. All-zero is a free lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/MutexWrapper.hpp"

struct RwLockWrapper {
    struct Impl {
        // bit 0: a writer holds the lock; bits 1..15: writers announced;
        // bits 16..31: readers inside.
        std::atomic<uint32_t> state{0};
        MutexWrapper writer_mutex;
        std::atomic<uint32_t> readers_gone{0};  // semaphore a writer waits on
    } impl;

    Result<> lock(Io& io);  // Canceled withdraws the request
    void lockUncancelable(Io& io);
    void lockSharedUncancelable(Io& io);
    void unlock(Io& io);
    void unlockShared();  // wakes through the process I/O context
};
