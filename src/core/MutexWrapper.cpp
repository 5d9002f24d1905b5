/*
 * acquire first tries to move the word from free to held; when that fails it sets the word to
 * contended and waits through the given callback until the exchange finds the lock free. unlock
 * wakes one waiter only when the word was contended.
 */
#include "core/MutexWrapper.hpp"

namespace {
constexpr uint32_t kFree = 0, kHeld = 1, kContended = 2;

template <class Wait>
Result<> acquire(std::atomic<uint32_t>& word, Wait wait)
{
    uint32_t seen = kFree;
    if (word.compare_exchange_strong(seen, kHeld, std::memory_order_acquire))
        return {};
    // The word is already contended, so this caller waits before trying to exchange.
    if (seen == kContended) {
        if (auto r = wait(); !r)
            return r;
    }
    // From here on the word stays at 2 while we hold it, so our unlock wakes.
    while (word.exchange(kContended, std::memory_order_acquire) != kFree) {
        if (auto r = wait(); !r)
            return r;
    }
    return {};
}
}  // namespace

bool MutexWrapper::tryLock()
{
    uint32_t expected = kFree;
    return impl.compare_exchange_strong(expected, kHeld, std::memory_order_acquire);
}

Result<> MutexWrapper::lock(Io& io)
{
    return acquire(impl, [&] { return io.wait(impl, kContended); });
}

void MutexWrapper::lockUncancelable(Io& io)
{
    (void)acquire(impl, [&]() -> Result<> {
        io.waitUncancelable(impl, kContended);
        return {};
    });
}

void MutexWrapper::unlock(Io& io)
{
    // The word was 1, meaning no waiter marked itself, so no wake is needed.
    if (impl.exchange(kFree, std::memory_order_release) == kContended)
        io.wake(impl, 1);
}
