// The engine's functions at its fixed places, and the originals behind its
// call sites. Each leaves a trace line, so a test sees whether the engine's
// own code ran or the launcher's replacement did.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#endif

using namespace standin;

// Declares a function with its exact symbol name, as layout.S refers to it.
#define STANDIN_C(ret, name, params)                                                                                   \
    extern "C" STANDIN_HIDDEN ret name params STANDIN_SYMBOL(name);                                                    \
    extern "C" ret name params

// ---- function entries ----

STANDIN_C(void, standin_impl_con_printf, (const char* format, ...))
{
    // A null format prints nothing at all.
    if (!format)
        return;
    va_list args;
    va_start(args, format);
    char small[1024];
    va_list again;
    // The first vsnprintf uses up args, and text longer than the buffer has to be formatted a
    // second time, so a copy is kept.
    va_copy(again, args);
    int len = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    // Text that fits the 1024-byte buffer goes straight out. Longer text was measured by the first
    // call and is formatted again into a heap buffer of exactly len + 1 bytes. A formatting error
    // (negative len) prints nothing.
    if (len >= 0 && static_cast<size_t>(len) < sizeof small) {
        appendConsole(small, static_cast<size_t>(len));
    } else if (len > 0) {
        char* big = static_cast<char*>(malloc(static_cast<size_t>(len) + 1));
        if (big) {
            vsnprintf(big, static_cast<size_t>(len) + 1, format, again);
            appendConsole(big, static_cast<size_t>(len));
            free(big);
        }
    }
    va_end(again);
}

STANDIN_C(void, standin_impl_cbuf_add_text, (const char* text))
{
    trace("cbuf", text);
    // Only the exact text "retry\n", with its newline, sets the flag. http_update_until_retry
    // clears the flag and waits for it.
    if (text && strcmp(text, "retry\n") == 0)
        engine.retry_received = true;
}

STANDIN_C(void, standin_impl_stop_loading_progress_bar, ())
{
    trace("stopLoadingProgressBar");
}

STANDIN_C(void, standin_impl_set_secondary_progress_bar_text, (const char* text))
{
    trace("setSecondaryProgressBarText", text);
}

STANDIN_C(void, standin_impl_set_secondary_progress_bar_progress, (float fraction))
{
    char text[32];
    snprintf(text, sizeof text, "%.3f", static_cast<double>(fraction));
    trace("setSecondaryProgressBarProgress", text);
}

STANDIN_C(void, standin_impl_set_loading_progress_bar_status_text, (const char* text))
{
    trace("setLoadingProgressBarStatusText", text);
}

STANDIN_C(void, standin_impl_cl_set_voice_status, (int entity, int status))
{
    trace("clSetVoiceStatus", dec(entity).text, dec(status).text);
}

// The engine's search paths, relative to the game folder.
STANDIN_C(bool, standin_impl_file_exists, (const char* path))
{
    // Tries each root in turn and stops at the first regular file. A directory with that name does
    // not count. A null or empty path is never found.
    static const char* const roots[] = {"svencoop/", "svencoop_downloads/"};
    bool found = false;
    if (path && *path) {
        for (const char* root : roots) {
            size_t len = strlen(root) + strlen(path) + 1;
            char* full = static_cast<char*>(malloc(len));
            // If allocation fails the search stops; no earlier root matched, so the result is not
            // found.
            if (!full)
                break;
            snprintf(full, len, "%s%s", root, path);
#ifdef _WIN32
            DWORD attributes = GetFileAttributesA(full);
            found = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
#else
            struct stat st;
            found = stat(full, &st) == 0 && S_ISREG(st.st_mode);
#endif
            free(full);
            if (found)
                break;
        }
    }
    trace("fileExists", path ? path : "(null)", yesNo(found));
    return found;
}

// Polled often, so it leaves no trace.
STANDIN_C(bool, standin_impl_voice_is_recording, ())
{
    return engine.recording;
}

STANDIN_C(int, standin_impl_cl_get_download_queue_size, ())
{
    trace("orig_cl_get_download_queue_size");
    // Always reports an empty queue.
    return 0;
}

STANDIN_C(void, standin_impl_cl_http_stop_f, ())
{
    trace("orig_cl_http_stop_f");
}
STANDIN_C(void, standin_impl_cl_http_cancel_f, ())
{
    trace("orig_cl_http_cancel_f");
}
STANDIN_C(void, standin_impl_cl_disconnect, ())
{
    trace("cl_disconnect");
}

STANDIN_C(void*, standin_impl_get_entity_init, (const char* class_name))
{
    trace("get_entity_init", class_name ? class_name : "(null)");
    // Returns no factory, so a caller that reaches this function gets null.
    return nullptr;
}

STANDIN_C(void, standin_impl_clear_io_states, ())
{
    trace("clear_io_states");
}

// ---- originals behind call sites ----

STANDIN_C(void*, standin_orig_dynlib_load, (const char* path))
{
    trace("orig_dynlib_load", path ? path : "(null)");
    // A null path is traced and returns null without calling the system loader.
    return path ? openLibrary(path) : nullptr;
}

STANDIN_C(uint32_t, standin_orig_voice_get_compressed_data, (uint8_t * out, uint32_t max_len))
{
    trace("orig_voice_get_compressed_data", dec(max_len).text);
    // Returns no bytes, whatever max_len is.
    return 0;
}

STANDIN_C(void, standin_orig_voice_add_incoming_data, (uint32_t channel, const uint8_t* data, uint32_t len))
{
    trace("orig_voice_add_incoming_data", dec(channel).text, dec(len).text);
}

STANDIN_C(int, standin_orig_cl_can_use_http_download, ())
{
    trace("orig_cl_can_use_http_download");
    // Always reports that HTTP download may be used.
    return 1;
}

STANDIN_C(void, standin_orig_cl_http_update, ())
{
    trace("orig_cl_http_update");
}

STANDIN_C(void, standin_orig_cl_mark_map_as_using_http_download, ())
{
    trace("orig_cl_mark_map_as_using_http_download");
}

STANDIN_C(void, standin_orig_cl_queue_http_download, (const char* path))
{
    trace("orig_cl_queue_http_download", path ? path : "(null)");
}

// ---- Sys_InitGame ----

STANDIN_C(void, standin_impl_setlocale_message, ())
{
    trace("setlocale_message");
}
STANDIN_C(void, standin_impl_sys_initgame_done, ())
{
    trace("sys_initgame");
}

namespace standin {

// On Linux the call goes through the engine's fixed place, whose own code wraps the locale
// message. On Windows only the done marker is traced.
void sysInitGame()
{
#ifdef _WIN32
    standin_impl_sys_initgame_done();
#else
    standin_fn_sys_initgame();
#endif
}

// Returns null when loading fails. With RTLD_NOW, dlopen resolves every symbol at load time, so a
// missing symbol makes the load fail here rather than at its first call.
void* openLibrary(const char* path)
{
#ifdef _WIN32
    return reinterpret_cast<void*>(LoadLibraryA(path));
#else
    return dlopen(path, RTLD_NOW);
#endif
}

// Returns null when the symbol is absent. Every caller here tests the result before calling
// through it.
void* librarySymbol(void* library, const char* name)
{
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

}  // namespace standin
