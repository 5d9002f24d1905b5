// What the stand-in game leaves in the game folder for tests to read:
// a trace of events and a copy of everything printed in the engine console.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#define STANDIN_HIDDEN
#define STANDIN_EXPORT extern "C" __declspec(dllexport)
#define STANDIN_MEMBER __attribute__((thiscall))
#else
#define STANDIN_HIDDEN __attribute__((visibility("hidden")))
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
#define STANDIN_MEMBER
#endif
// Names shared with layout.S are spelled exactly, without the platform's prefix.
#define STANDIN_STRINGIFY(x) #x
#define STANDIN_SYMBOL(name) __asm__(STANDIN_STRINGIFY(name))

namespace standin {

inline constexpr const char* trace_file = "standin_trace.log";
inline constexpr const char* console_file = "standin_console.log";

// One trace line: the event, then each field escaped, separated by tabs.
void traceFields(const char* const* fields, size_t count);

template <typename... Fields>
void trace(const char* event, Fields... fields)
{
    const char* all[] = {event, fields...};
    traceFields(all, sizeof...(Fields) + 1);
}

// Linux: whether the process has begun to exit (watchProcessExit must have run
// in a constructor first), so a library's destructor can tell exit from a close.
void watchProcessExit();
bool processExiting();

// Appends bytes to the console file as they are.
void appendConsole(const char* text, size_t len);

// Small formatting helpers for trace fields; each returns a buffer of its own.
struct Num {
    char text[24];
};
Num dec(long long value);
Num hex(unsigned long long value);  // "0x" and lower-case digits
inline const char* yesNo(bool value)
{
    return value ? "true" : "false";
}

// Writes text with the trace escapes into out (always NUL-terminated).
size_t escape(const char* text, char* out, size_t out_size);
// Undoes the escapes in place; returns false on a malformed escape.
bool unescape(char* text);

// A plain lock, safe to use from static storage before any constructor runs.
class Lock {
public:
    void lock();
    void unlock();

private:
    alignas(8) unsigned char storage_[48] = {};
};

// Directory of the library (or program) that contains `address`, with a
// trailing separator; empty if unknown.
bool directoryOf(const void* address, char* out, size_t out_size);

}  // namespace standin

// Records "unload<TAB>NAME" when the library is closed while the process goes
// on; unloading at process exit is not recorded.
#ifdef _WIN32
#define STANDIN_TRACE_UNLOAD(name)                                                                                     \
    extern "C" int __stdcall DllMain(void*, unsigned long reason, void* at_exit)                                       \
    {                                                                                                                  \
        if (reason == 0 /* DLL_PROCESS_DETACH */ && !at_exit)                                                          \
            standin::trace("unload", name);                                                                            \
        return 1;                                                                                                      \
    }
#else
#define STANDIN_TRACE_UNLOAD(name)                                                                                     \
    __attribute__((constructor)) static void standinWatchExit()                                                        \
    {                                                                                                                  \
        standin::watchProcessExit();                                                                                   \
    }                                                                                                                  \
    __attribute__((destructor)) static void standinTraceUnload()                                                       \
    {                                                                                                                  \
        if (!standin::processExiting())                                                                                \
            standin::trace("unload", name);                                                                            \
    }
#endif
