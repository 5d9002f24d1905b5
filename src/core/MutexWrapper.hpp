// Mutual exclusion over one 32-bit word: 0 free, 1 held, 2 held with waiters
// possible. All-zero is a free lock, so static instances need no set-up.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/errors.hpp"
#include "core/io.hpp"

struct MutexWrapper {
    std::atomic<uint32_t> impl{0};

    bool tryLock();
    Result<> lock(Io& io);  // Canceled leaves the lock untaken
    void lockUncancelable(Io& io);
    void unlock(Io& io);
};
