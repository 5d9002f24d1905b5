// A game sound library (libMiles or libfmodex): starts a thread with a stack
// size of its own choosing, set through its one setstacksize call site.

#include <pthread.h>

#include "../common/record.hpp"

#if defined(STANDIN_LIB_miles)
#define THREAD_EVENT "miles_thread"
#define SITE_SYMBOL standin_int_miles_setstacksize
#else
#define THREAD_EVENT "fmod_thread"
#define SITE_SYMBOL standin_int_fmodex_setstacksize
#endif

using namespace standin;

extern "C" {
STANDIN_HIDDEN int standin_site_setstacksize(pthread_attr_t* attr, size_t size) STANDIN_SYMBOL(SITE_SYMBOL);
STANDIN_HIDDEN int standin_orig_setstacksize(pthread_attr_t* attr, size_t size)
    STANDIN_SYMBOL(standin_orig_setstacksize);
}

// The call site needs a direct target inside this library.
extern "C" int standin_orig_setstacksize(pthread_attr_t* attr, size_t size)
{
    return pthread_attr_setstacksize(attr, size);
}

namespace {

struct ThreadArgs {
    unsigned requested;
};

void* threadMain(void* arg)
{
    auto* args = static_cast<ThreadArgs*>(arg);
    pthread_attr_t attr;
    size_t got = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &got);
        pthread_attr_destroy(&attr);
    }
    trace(THREAD_EVENT, hex(args->requested).text, hex(got).text);
    return nullptr;
}

}  // namespace

// Runs the thread to its end so that its trace line comes before the next event.
STANDIN_EXPORT bool standin_sound_start_thread(unsigned size)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    int rc = standin_site_setstacksize(&attr, size);
    if (rc != 0) {
        trace(THREAD_EVENT, hex(size).text, "error", dec(rc).text);
        pthread_attr_destroy(&attr);
        return true;
    }
    ThreadArgs args{size};
    pthread_t thread;
    rc = pthread_create(&thread, &attr, &threadMain, &args);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        trace(THREAD_EVENT, hex(size).text, "create_error", dec(rc).text);
        return true;
    }
    pthread_join(thread, nullptr);
    return true;
}
