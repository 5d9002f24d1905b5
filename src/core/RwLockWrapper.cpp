#include "core/RwLockWrapper.hpp"

#include "core/globals.hpp"

namespace {
constexpr uint32_t kIsWriting = 1;
constexpr uint32_t kWriter = 1u << 1;
constexpr uint32_t kWriterMask = 0x7FFFu << 1;
constexpr uint32_t kReader = 1u << 16;
constexpr uint32_t kReaderMask = 0xFFFFu << 16;

// Takes one permit of the readers-gone semaphore.
Result<> takePermit(std::atomic<uint32_t>& permits, Io& io, bool cancelable)
{
    for (;;) {
        uint32_t n = permits.load(std::memory_order_acquire);
        if (n != 0) {
            if (permits.compare_exchange_weak(n, n - 1, std::memory_order_acquire))
                return {};
            continue;
        }
        if (cancelable) {
            if (auto r = io.wait(permits, 0); !r)
                return r;
        } else {
            io.waitUncancelable(permits, 0);
        }
    }
}

void postPermit(std::atomic<uint32_t>& permits, Io& io)
{
    permits.fetch_add(1, std::memory_order_release);
    io.wake(permits, 1);
}
}  // namespace

Result<> RwLockWrapper::lock(Io& io)
{
    impl.state.fetch_add(kWriter, std::memory_order_relaxed);
    if (auto r = impl.writer_mutex.lock(io); !r) {
        impl.state.fetch_sub(kWriter, std::memory_order_relaxed);
        return r;
    }
    uint32_t state = impl.state.fetch_add(kIsWriting - kWriter, std::memory_order_acquire);
    if ((state & kReaderMask) != 0) {
        if (auto r = takePermit(impl.readers_gone, io, true); !r) {
            uint32_t before = impl.state.fetch_and(~kIsWriting, std::memory_order_acq_rel);
            // The last reader saw us writing and has posted, or will: take that
            // permit so the semaphore stays balanced.
            if ((before & kReaderMask) == 0)
                (void)takePermit(impl.readers_gone, io, false);
            impl.writer_mutex.unlock(io);
            return r;
        }
    }
    return {};
}

void RwLockWrapper::lockUncancelable(Io& io)
{
    impl.state.fetch_add(kWriter, std::memory_order_relaxed);
    impl.writer_mutex.lockUncancelable(io);
    uint32_t state = impl.state.fetch_add(kIsWriting - kWriter, std::memory_order_acquire);
    if ((state & kReaderMask) != 0)
        (void)takePermit(impl.readers_gone, io, false);
}

void RwLockWrapper::unlock(Io& io)
{
    impl.state.fetch_and(~kIsWriting, std::memory_order_release);
    impl.writer_mutex.unlock(io);
}

void RwLockWrapper::lockSharedUncancelable(Io& io)
{
    uint32_t state = impl.state.load(std::memory_order_relaxed);
    while ((state & (kIsWriting | kWriterMask)) == 0) {
        if (impl.state.compare_exchange_weak(state, state + kReader, std::memory_order_acquire))
            return;
    }
    // A writer holds or awaits the lock: queue behind it on its mutex.
    impl.writer_mutex.lockUncancelable(io);
    impl.state.fetch_add(kReader, std::memory_order_acquire);
    impl.writer_mutex.unlock(io);
}

void RwLockWrapper::unlockShared()
{
    // Acquire as well: the last reader out posts the writer's permit, and that
    // permit must carry every earlier reader's section along with its own.
    uint32_t state = impl.state.fetch_sub(kReader, std::memory_order_acq_rel);
    if ((state & kReaderMask) == kReader && (state & kIsWriting) != 0)
        postPermit(impl.readers_gone, *globals::io);
}
