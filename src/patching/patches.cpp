/*
 * Installs the process's code redirects and starts the feature hooks. patchEngine runs first
 * against the engine library at hw_base: it sends the engine's two library-load calls to
 * hkDynlib_Load and, off Windows, patches a setlocale site and the Miles library's stack-size
 * call. hkDynlib_Load then loads each requested library and patches the client and server
 * libraries as they appear, through patchClient and patchServer. removeAll shuts the features down
 * but leaves every redirect in place.
 */
#include "patching/patches.hpp"

#include <cstring>

#include "core/DynLib.hpp"
#include "core/globals.hpp"
#include "patching/hook.hpp"
#include "core/log.hpp"
#include "engine/offsets.hpp"
#include "downloads/engine_http.hpp"
#include "fixes/game.hpp"
#include "fixes/sound.hpp"
#include "models/renderer.hpp"

#if !defined(_WIN32)
#include <pthread.h>

// glibc's own minimum for a thread stack with the given attributes.
extern "C" size_t __pthread_get_minstack(const pthread_attr_t* attr);
#endif

namespace patches {

namespace {
constexpr const char* kScope = "patches";
}

Result<> patchEngine(const PatchEngineArgs& args)
{
    // Both load sites get the same hook; hkDynlib_Load tells client from server by the file name
    // it is given.
    if (auto r = hook::relCall(args.hw_base + offsets::dynlib_load_client_site, reinterpret_cast<const void*>(hkDynlib_Load)); !r) {
        consoleLog(Level::err, kScope, "Failed to hook Dynlib_Load for the client library with {}", fmt::ErrorValue{r.error()});
        return r;
    }
    if (auto r = hook::relCall(args.hw_base + offsets::dynlib_load_server_site, reinterpret_cast<const void*>(hkDynlib_Load)); !r) {
        consoleLog(Level::err, kScope, "Failed to hook Dynlib_Load for the server library with {}", fmt::ErrorValue{r.error()});
        return r;
    }
#if !defined(_WIN32)
    if (auto r = hook::writeValueRwx(args.hw_base + offsets::sys_init_game_setlocale_site, offsets::sys_init_game_setlocale_jump); !r) {
        consoleLog(Level::err, kScope, "Failed to patch Sys_InitGame's SetLocale message with {}", fmt::ErrorValue{r.error()});
        return r;
    }
    // Both failures here reach the player through the fatal error alone.
    auto miles_base = hook::getModuleBaseAddress("libMiles");
    // The stack-size redirect needs libMiles to be loaded already when patchEngine runs; otherwise
    // patching stops with MilesLibraryNotFound.
    if (!miles_base)
        return fail(Error::MilesLibraryNotFound);
    if (auto r = hook::relCall(*miles_base + offsets::miles_setstacksize_site, reinterpret_cast<const void*>(hkSetstacksize)); !r)
        return r;
#endif
    // The client's features (voice, renderer, HTTP downloads) are installed here as they land.
    if (!args.is_dedicated) {
        // The initialized flags keep a repeated patchEngine from starting the renderer or HTTP
        // hooks a second time.
        if (args.cfg.renderer.auto_model_download && !renderer::initialized) {
            if (auto r = renderer::init(*globals::arena); !r) {
                consoleLog(Level::err, kScope, "Failed to init Renderer hooks with {}", r.error());
                return r;
            }
        }
        if (args.cfg.http.new_resource_downloader && !engine_http::initialized) {
            if (auto r = engine_http::init(args.hw_base); !r) {
                consoleLog(Level::err, kScope, "Failed to init HTTP hooks with {}", r.error());
                return r;
            }
        }
    }
    consoleLog(Level::info, kScope, "Movrik: patches applied with success.");
    return {};
}

void removeAll()
{
    // Features are shut down in the order game, sound, HTTP, renderer, voice (voice as it lands);
    // code redirects and byte patches stay, since the bytes they replaced were never kept.
#if !defined(_WIN32)
    game::deinit();
#endif
    sound::deinit();
    engine_http::deinit();
    renderer::deinit();
}

std::string_view libraryFileName(std::string_view path)
{
#if defined(_WIN32)
    // The drive prefix is dropped first, so "C:" alone ends up empty. Both slash kinds count as
    // separators here, so "C:\game\client.dll" gives "client.dll".
    if (path.size() >= 2 && path[1] == ':')
        path.remove_prefix(2);
    constexpr std::string_view separators = "/\\";
#else
    constexpr std::string_view separators = "/";
#endif
    // Trailing separators are stripped before the search, so a path ending in a separator still
    // yields its last component.
    while (!path.empty() && separators.find(path.back()) != std::string_view::npos)
        path.remove_suffix(1);
    size_t last = path.find_last_of(separators);
    return last == std::string_view::npos ? path : path.substr(last + 1);
}

HOOK_CALL void* hkDynlib_Load(const char* path_ptr)
{
    std::string_view path(path_ptr);
    auto lib = DynLib::open(path_ptr);
    // A null result goes back to the engine as a failed load, and nothing is patched.
    if (!lib) {
        consoleLog(Level::err, kScope, "Failed to load game requested library {} with {}", path, lib.error());
        return nullptr;
    }
    std::string_view file_name = libraryFileName(path);
#if defined(_WIN32)
    if (file_name == "client.dll") {
        // Patch failures are only logged; the library is still handed back, so the game keeps
        // running without that feature.
        if (auto r = patchClient(reinterpret_cast<uintptr_t>(lib->handle)); !r)
            consoleLog(Level::err, kScope, "Failed to patch the client library with error {}! Continuing...", r.error());
    }
    // The server library is recognised and left alone on Windows.
#else
    // The loader's record of the object starts with the object's load address.
    uintptr_t base = *static_cast<uintptr_t*>(lib->handle);
    // Only exact file names match, so a library under any other name loads unpatched.
    if (file_name == "client.so") {
        if (auto r = patchClient(base); !r)
            consoleLog(Level::err, kScope, "Failed to patch the client library with error {}! Continuing...", r.error());
    } else if (file_name == "server.so") {
        if (auto r = patchServer(base); !r)
            consoleLog(Level::err, kScope, "Failed to patch the server library with error {}! Continuing...", r.error());
    }
#endif
    return lib->handle;
}

Result<> patchClient(uintptr_t client_base)
{
#if !defined(_WIN32)
    auto fmod_base = hook::getModuleBaseAddress("libfmodex");
    // When libfmodex is not yet loaded, the client patch fails with FmodLibraryNotFound and the
    // sound hooks are not started.
    if (!fmod_base)
        return fail(Error::FmodLibraryNotFound);
    if (auto r = hook::relCall(*fmod_base + offsets::fmodex_setstacksize_site, reinterpret_cast<const void*>(hkSetstacksize)); !r)
        return r;
#endif
    // globals::cfg may be null here; sound caching then stays off.
    if (globals::cfg && globals::cfg->sound.cache_word_files) {
        if (auto r = sound::init(client_base); !r) {
            consoleLog(Level::err, kScope, "Failed to init Sound hooks with {}", r.error());
            return r;
        }
    }
    return {};
}

#if !defined(_WIN32)
Result<> patchServer(uintptr_t server_base)
{
    // Stored before game::init runs, and kept even if init fails.
    globals::server_base = server_base;
    if (auto r = game::init(server_base); !r) {
        consoleLog(Level::err, kScope, "Failed to apply Server game hooks with {}", r.error());
        return r;
    }
    return {};
}

size_t enlargedStackSize(size_t requested, size_t minimum)
{
    // Adds the requested size and glibc's minimum, then rounds up to a multiple of 4096: 65536 and
    // 16384 give 81920, and 1000 and 2000 give 4096.
    return (requested + minimum + 4095) & ~size_t{4095};
}

// Reached through the calls redirected in libMiles and libfmodex. It enlarges the requested size
// and returns pthread_attr_setstacksize's result to that caller.
HOOK_CALL int hkSetstacksize(void* attr, size_t stacksize)
{
    auto* attributes = static_cast<pthread_attr_t*>(attr);
    size_t new_size = enlargedStackSize(stacksize, __pthread_get_minstack(attributes));
    int result = pthread_attr_setstacksize(attributes, new_size);
    if (result != 0) {
        consoleLog(Level::err, kScope, "Set stack size for 0x{}->0x{} failed with {}", fmt::Hex{stacksize},
                   fmt::Hex{new_size}, fmt::Errno{result});
    }
    return result;
}
#endif

}  // namespace patches
