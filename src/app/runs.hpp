// The client run and the dedicated-server run, and the factory that the
// launcher hands to the engine.
#pragma once

#include <cstdint>

#include "app/fatal.hpp"
#include "config/Config.hpp"
#include "engine/interfaces.hpp"

class Io;

struct LaunchClientArgs {
    Io* io;
    StderrWriter* stderr_writer;
    CreateInterfaceFn fs_ci;
    CreateInterfaceFn hw_ci;
    const char* hw_lib_name;
    uintptr_t hw_base;
    const char* cur_path;
    const char* cmd_line;
    Config cfg;
};

// Same fields as the client's; a server has no use for the current directory handle.
using RunDedicatedArgs = LaunchClientArgs;

void launchClient(const LaunchClientArgs& args);
void runDedicated(const RunDedicatedArgs& args);

extern "C" void* launcherCreateInterface(const char* name, int32_t* maybe_was_not_found) noexcept;

inline constexpr char kLauncherApiVersion[] = "VENGINE_LAUNCHER_API_VERSION002";
inline constexpr char kDedicatedApiVersion[] = "VENGINE_HLDS_API_VERSION002";
inline constexpr char kDedicatedExportsVersion[] = "VENGINE_DEDICATEDEXPORTS_API_VERSION001";
