// The game's client library: loads libfmodex beside it (Linux), takes the
// engine's tables through its entry, and looks up word sounds through its
// call site(s).

#include <cstring>

#include "../common/record.hpp"

#ifndef _WIN32
#include <dlfcn.h>
#include <unistd.h>
#endif

using namespace standin;

extern "C" {
// Each declaration is bound by an assembly label to an exactly spelled symbol, so a call here
// enters the code at that call site rather than at a C++ function.
STANDIN_HIDDEN STANDIN_MEMBER bool standin_site_find_word_1(void* self, const char* folder, const char* word, char* ext,
    unsigned ext_len) STANDIN_SYMBOL(standin_int_find_word_audio_file_1);
#ifdef _WIN32
STANDIN_HIDDEN STANDIN_MEMBER bool standin_site_find_word_2(void* self, const char* folder, const char* word, char* ext,
    unsigned ext_len) STANDIN_SYMBOL(standin_int_find_word_audio_file_2);
#endif
STANDIN_HIDDEN STANDIN_MEMBER bool standin_orig_find_word_audio_file(void* self, const char* folder, const char* word,
    char* ext, unsigned ext_len) STANDIN_SYMBOL(standin_orig_find_word_audio_file);
}

// The client library's own lookup, replaced by the launcher.
extern "C" STANDIN_MEMBER bool standin_orig_find_word_audio_file(
    void*, const char* folder, const char* word, char* ext, unsigned ext_len)
{
    // Null strings are traced as "(null)", and the result is always a miss with an empty
    // extension, so the caller's trace ends with "false" and an empty field.
    trace("orig_find_word_audio_file", folder ? folder : "(null)", word ? word : "(null)");
    if (ext && ext_len > 0)
        ext[0] = '\0';
    return false;
}

namespace {

#ifndef _WIN32
void* g_fmodex = nullptr;
#endif
// Passed as the object pointer for the lookup; only its address matters.
char g_sound_engine[64];  // the object the lookup belongs to; never read

__attribute__((constructor)) void onLoad()
{
#ifndef _WIN32
    char path[4096];
    // Sixteen bytes are held back so "libfmodex.so" and its terminator fit after the directory.
    if (!directoryOf(reinterpret_cast<const void*>(&onLoad), path, sizeof path - 16))
        return;
    strcat(path, "libfmodex.so");
    // Three outcomes are traced: absent, loaded, or failed when the file exists but dlopen refuses
    // it.
    if (access(path, F_OK) != 0) {
        trace("sound_library", "libfmodex", "absent");
        return;
    }
    g_fmodex = dlopen(path, RTLD_NOW);
    trace("sound_library", "libfmodex", g_fmodex ? "loaded" : "failed");
#endif
}

}  // namespace

STANDIN_EXPORT void standin_client_entry(void** engine_funcs, void** studio_api)
{
    trace("client_entry", engine_funcs ? "nonnull" : "null", studio_api ? "nonnull" : "null");
}

STANDIN_EXPORT bool standin_client_fmod_thread(unsigned size)
{
#ifdef _WIN32
    return false;
#else
    // False when libfmodex did not load or lacks the start symbol; otherwise the sound library's
    // own result.
    if (!g_fmodex)
        return false;
    auto start = reinterpret_cast<bool (*)(unsigned)>(dlsym(g_fmodex, "standin_sound_start_thread"));
    return start && start(size);
#endif
}

// site: 1 or 2 (Windows has two call sites).
STANDIN_EXPORT bool standin_client_find_word(int site, const char* folder, const char* word)
{
    char ext[16] = {};
    bool found;
    if (site == 1) {
        found = standin_site_find_word_1(g_sound_engine, folder, word, ext, sizeof ext);
#ifdef _WIN32
    } else if (site == 2) {
        found = standin_site_find_word_2(g_sound_engine, folder, word, ext, sizeof ext);
#endif
    } else {
        return false;
    }
    // Ensures termination even if the lookup filled all 16 bytes.
    ext[sizeof ext - 1] = '\0';
    trace("find_word", dec(site).text, folder, word, yesNo(found), found ? ext : "");
    // True means only that the site number was valid; the lookup's own result is in the trace.
    return true;
}
