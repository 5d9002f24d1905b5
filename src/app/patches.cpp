#include "app/patches.hpp"

#include "app/DynLib.hpp"
#include "core/globals.hpp"
#include "downloads/engine_http.hpp"
#include "engine/console_log.hpp"
#include "engine/offsets.hpp"
#include "fixes/game.hpp"
#include "fixes/sound.hpp"
#include "models/renderer.hpp"
#include "patching/hook.hpp"
#include "voice/voice.hpp"

#if !defined(_WIN32)
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>
#endif

namespace patches {

namespace {
constexpr const char* kScope = "patches";

#if defined(_WIN32)
constexpr std::string_view kClientLibrary = "client.dll", kServerLibrary = "server.dll";
#else
constexpr std::string_view kClientLibrary = "client.so", kServerLibrary = "server.so";
#endif

// The client's features, in this order: voice; the renderer when
// auto_model_download is on; HTTP downloads when new_resource_downloader is on.
// A failure is logged with the feature's line and ends the patch set.
Result<> startClientFeatures(const PatchEngineArgs& args)
{
    if (!voice::state.initialized) {
        if (auto r = voice::init(*args.io, args.hw_base, args.cfg); !r) {
            consoleLog(Level::err, kScope, "Failed to setup Voice engine hooks with {}", r.error());
            return r;
        }
    }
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
    return {};
}
}  // namespace

Result<> patchEngine(const PatchEngineArgs& args)
{
    if (auto r = hook::relCall(
            args.hw_base + offsets::dynlib_load_client_site, reinterpret_cast<const void*>(hkDynlib_Load));
        !r) {
        consoleLog(Level::err, kScope, "Failed to hook Dynlib_Load for the client library with {}",
            fmt::ErrorValue{r.error()});
        return r;
    }
    if (auto r = hook::relCall(
            args.hw_base + offsets::dynlib_load_server_site, reinterpret_cast<const void*>(hkDynlib_Load));
        !r) {
        consoleLog(Level::err, kScope, "Failed to hook Dynlib_Load for the server library with {}",
            fmt::ErrorValue{r.error()});
        return r;
    }
#if !defined(_WIN32)
    if (auto r = hook::writeValueRwx(
            args.hw_base + offsets::sys_init_game_setlocale_site, offsets::sys_init_game_setlocale_jump);
        !r) {
        consoleLog(
            Level::err, kScope, "Failed to patch Sys_InitGame's SetLocale message with {}", fmt::ErrorValue{r.error()});
        return r;
    }
    // Both failures here reach the player through the fatal error alone.
    auto miles_base = hook::getModuleBaseAddress("libMiles");
    if (!miles_base)
        return fail(Error::MilesLibraryNotFound);
    if (auto r = hook::relCall(
            *miles_base + offsets::miles_setstacksize_site, reinterpret_cast<const void*>(hkSetstacksize));
        !r)
        return r;
#endif
    if (!args.is_dedicated) {
        if (auto r = startClientFeatures(args); !r)
            return r;
    }
    consoleLog(Level::info, kScope, "Movrik: patches applied with success.");
    return {};
}

void removeAll() noexcept
{
    // Each deinit acts only for a feature that is up, in the order game, word
    // sounds, HTTP downloads, renderer, voice. Code redirects and byte patches
    // stay, since the bytes they replaced were never kept.
#if !defined(_WIN32)
    game::deinit();
#endif
    sound::deinit();
    engine_http::deinit();
    renderer::deinit();
    voice::deinit();
}

std::string_view libraryFileName(std::string_view path)
{
#if defined(_WIN32)
    if (path.size() >= 2 && path[1] == ':')
        path.remove_prefix(2);
    constexpr std::string_view separators = "/\\";
#else
    constexpr std::string_view separators = "/";
#endif
    while (!path.empty() && separators.find(path.back()) != std::string_view::npos)
        path.remove_suffix(1);
    size_t last = path.find_last_of(separators);
    return last == std::string_view::npos ? path : path.substr(last + 1);
}

HOOK_CALL void* hkDynlib_Load(const char* path_ptr) noexcept
{
    std::string_view path(path_ptr);
    auto lib = DynLib::open(path_ptr);
    if (!lib) {
        consoleLog(Level::err, kScope, "Failed to load game requested library {} with {}", path, lib.error());
        return nullptr;
    }
    std::string_view file_name = libraryFileName(path);
    if (file_name == kClientLibrary) {
        if (auto r = patchClient(lib->loadAddress()); !r)
            consoleLog(
                Level::err, kScope, "Failed to patch the client library with error {}! Continuing...", r.error());
    } else if (file_name == kServerLibrary) {
        if (auto r = patchServer(lib->loadAddress()); !r)
            consoleLog(
                Level::err, kScope, "Failed to patch the server library with error {}! Continuing...", r.error());
    }
    return lib->handle;
}

Result<> patchClient(uintptr_t client_base)
{
#if !defined(_WIN32)
    auto fmod_base = hook::getModuleBaseAddress("libfmodex");
    if (!fmod_base)
        return fail(Error::FmodLibraryNotFound);
    if (auto r = hook::relCall(
            *fmod_base + offsets::fmodex_setstacksize_site, reinterpret_cast<const void*>(hkSetstacksize));
        !r)
        return r;
#endif
    if (globals::cfg && globals::cfg->sound.cache_word_files) {
        if (auto r = sound::init(client_base); !r) {
            consoleLog(Level::err, kScope, "Failed to init Sound hooks with {}", r.error());
            return r;
        }
    }
    return {};
}

Result<> patchServer(uintptr_t server_base)
{
#if defined(_WIN32)
    (void)server_base;
#else
    globals::server_base = server_base;
    if (auto r = game::init(server_base); !r) {
        consoleLog(Level::err, kScope, "Failed to apply Server game hooks with {}", r.error());
        return r;
    }
#endif
    return {};
}

#if !defined(_WIN32)
size_t enlargedStackSize(size_t requested, size_t minimum)
{
    constexpr size_t kPage = 4096;
    constexpr size_t kLargest = ~(kPage - 1);  // the largest whole number of pages
    if (requested > kLargest || minimum > kLargest - requested)
        return kLargest;
    return (requested + minimum + kPage - 1) & ~(kPage - 1);
}

namespace {
// glibc's own minimum for a thread stack with the given attributes (guard and static TLS included). It is
// private to glibc, in libpthread up to 2.33 and in libc from 2.34 on, so it is looked up by name: a
// reference at link time would tie the program to the one C library that it was linked against.
size_t threadStackMinimum(const pthread_attr_t* attr)
{
    using GetMinstack = size_t (*)(const pthread_attr_t*);
    static const auto get_minstack = reinterpret_cast<GetMinstack>(dlsym(RTLD_DEFAULT, "__pthread_get_minstack"));
    if (get_minstack)
        return get_minstack(attr);
    long minimum = sysconf(_SC_THREAD_STACK_MIN);  // a C library without it
    return minimum > 0 ? static_cast<size_t>(minimum) : PTHREAD_STACK_MIN;
}
}  // namespace

HOOK_CALL int hkSetstacksize(void* attr, size_t stacksize) noexcept
{
    auto* attributes = static_cast<pthread_attr_t*>(attr);
    size_t new_size = enlargedStackSize(stacksize, threadStackMinimum(attributes));
    int result = pthread_attr_setstacksize(attributes, new_size);
    if (result != 0) {
        consoleLog(Level::err, kScope, "Set stack size for 0x{}->0x{} failed with {}", fmt::Hex{stacksize},
            fmt::Hex{new_size}, fmt::Errno{result});
    }
    return result;
}
#endif

}  // namespace patches
