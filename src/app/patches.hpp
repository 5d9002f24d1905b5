// The patch set applied to the engine before it runs, its undo, and the
// interception of the engine's loads of the game's client and server libraries.
//
// Every feature (voice, renderer, HTTP downloads, word sounds, game) has an
// init that does nothing once the feature is up and a deinit that acts only
// then; this module only calls them, in their order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/Config.hpp"
#include "core/errors.hpp"
#include "engine/callconv.hpp"

class Io;

struct PatchEngineArgs {
    Io* io;  // for the voice feature's update thread
    uintptr_t hw_base;
    Config cfg;
    bool is_dedicated;
};

namespace patches {

Result<> patchEngine(const PatchEngineArgs& args);
void removeAll() noexcept;

// Stands in for the engine's own library loader at its two call sites.
HOOK_CALL void* hkDynlib_Load(const char* path_ptr) noexcept;

Result<> patchClient(uintptr_t client_base);
// The Windows server library needs nothing: it is recognised and left alone.
Result<> patchServer(uintptr_t server_base);
#if !defined(_WIN32)
// Asks for the requested stack plus the C library's minimum, rounded up to whole pages.
HOOK_CALL int hkSetstacksize(void* attr, size_t stacksize) noexcept;
// Saturates at the largest whole number of pages instead of wrapping to a tiny stack.
size_t enlargedStackSize(size_t requested, size_t minimum);
#endif

// The file-name part of a path as the engine hands it over ("/" and, on Windows, "\" and a drive prefix).
std::string_view libraryFileName(std::string_view path);

}  // namespace patches
