/*
 * Starts a system thread that runs a plain function pointer with one context pointer on a stack of
 * a chosen size, and later waits for it to end. spawn packs entry and context into a heap Start
 * block, which the new thread takes over. The OS handle lives in Thread::handle: a HANDLE on
 * Windows, and a pthread_t cast to void* elsewhere. join waits on that handle and then clears it.
 */
#include "core/Thread.hpp"

#include <cerrno>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace {

// Carries entry and context into the new thread as one heap block, because the OS start routine
// accepts only a single pointer.
struct Start {
    Thread::Entry entry;
    void* context;
};

#if defined(_WIN32)
DWORD WINAPI threadMain(void* raw) noexcept
#else
void* threadMain(void* raw) noexcept
#endif
{
    // The block is copied out and freed before entry runs, so it is not held for the thread's
    // whole lifetime.
    Start start = *static_cast<Start*>(raw);
    delete static_cast<Start*>(raw);
    start.entry(start.context);
    return 0;
}

}  // namespace

Result<Thread> Thread::spawn(size_t stack_size, size_t guard_size, Entry entry, void* context) noexcept
{
    // Allocation uses nothrow because spawn is noexcept; a null result becomes OutOfMemory.
    auto* start = new (std::nothrow) Start{entry, context};
    if (!start)
        return fail(Error::OutOfMemory);
#if defined(_WIN32)
    (void)guard_size;
    // With this flag, stack_size sets the reserved stack size rather than the initially committed
    // size.
    HANDLE handle = CreateThread(nullptr, stack_size, threadMain, start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!handle) {
        // The thread never started, so spawn still owns the block and must free it here.
        delete start;
        DWORD code = GetLastError();
        return fail(
            code == ERROR_NOT_ENOUGH_MEMORY || code == ERROR_OUTOFMEMORY ? Error::SystemResources : Error::Unexpected);
    }
    return Thread{handle};
#else
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        delete start;
        return fail(Error::SystemResources);
    }
    int result = pthread_attr_setstacksize(&attr, stack_size);
    if (result == 0)
        result = pthread_attr_setguardsize(&attr, guard_size);
    pthread_t id{};
    if (result == 0)
        result = pthread_create(&id, &attr, threadMain, start);
    // The attributes are destroyed whether or not creation succeeded.
    pthread_attr_destroy(&attr);
    if (result != 0) {
        delete start;
        return fail(result == EAGAIN ? Error::SystemResources
                : result == ENOMEM   ? Error::OutOfMemory
                                     : Error::Unexpected);
    }
    static_assert(sizeof(pthread_t) <= sizeof(void*));
    return Thread{reinterpret_cast<void*>(id)};
#endif
}

void Thread::join() noexcept
{
    // A null handle means no thread or an earlier join, so calling join twice is harmless.
    if (!handle)
        return;
#if defined(_WIN32)
    WaitForSingleObject(static_cast<HANDLE>(handle), INFINITE);
    CloseHandle(static_cast<HANDLE>(handle));
#else
    pthread_join(reinterpret_cast<pthread_t>(handle), nullptr);
#endif
    handle = nullptr;
}
