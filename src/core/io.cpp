/*
 * Implements the process Io context directly on the OS address-wait primitives: futex on Linux,
 * and WaitOnAddress and WakeByAddress on Windows. The cancelable wait does the same as the
 * uncancelable one and always succeeds. sleep rounds up to whole milliseconds on Windows and
 * resumes after signal interruptions elsewhere. systemIo hands out one static instance.
 */
#include "core/io.hpp"

#include <climits>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

void osWait(const std::atomic<uint32_t>& word, uint32_t expected)
{
#if defined(_WIN32)
    WaitOnAddress(const_cast<std::atomic<uint32_t>*>(&word), &expected, sizeof expected, INFINITE);
#else
    // The kernel returns at once if the word no longer equals expected; errors and spurious
    // returns are ignored because callers recheck the word.
    syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
#endif
}

void osWake(const std::atomic<uint32_t>& word, uint32_t max_waiters)
{
#if defined(_WIN32)
    auto* address = const_cast<std::atomic<uint32_t>*>(&word);
    // Any count other than 1, including 2, wakes every waiter on Windows.
    if (max_waiters == 1)
        WakeByAddressSingle(address);
    else
        WakeByAddressAll(address);
#else
    // futex takes an int count, so larger requests are clamped to INT_MAX.
    int count = max_waiters > INT_MAX ? INT_MAX : static_cast<int>(max_waiters);
    syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
#endif
}

class SystemIo final : public Io {
public:
    Result<> wait(const std::atomic<uint32_t>& word, uint32_t expected) override
    {
        osWait(word, expected);
        return {};
    }
    void waitUncancelable(const std::atomic<uint32_t>& word, uint32_t expected) override { osWait(word, expected); }
    void wake(const std::atomic<uint32_t>& word, uint32_t max_waiters) override { osWake(word, max_waiters); }
    Result<> sleep(uint64_t nanoseconds) override
    {
#if defined(_WIN32)
        // Rounds up so short sleeps are not lost: 1 ns becomes 1 ms, and 0 stays 0.
        Sleep(static_cast<DWORD>((nanoseconds + 999'999) / 1'000'000));
#else
        timespec ts{static_cast<time_t>(nanoseconds / 1'000'000'000), static_cast<long>(nanoseconds % 1'000'000'000)};
        // nanosleep stores the remaining time in ts, so a retry after EINTR sleeps only what is
        // left.
        while (nanosleep(&ts, &ts) != 0) {
            if (errno != EINTR)
                return fail(Error::Unexpected);
        }
#endif
        return {};
    }
};

}  // namespace

Io& systemIo()
{
    static SystemIo io;
    return io;
}
