/*
 * Runs the engine in client or dedicated mode after applying the patch set, and answers the
 * engine's request for launcher interfaces with one dedicated-exports object whose print goes to
 * standard error. The client path first starts the audio allocator, the download client and its
 * thread, and the model database, then runs the engine's launcher interface and undoes everything
 * in reverse once it returns. The dedicated path initializes the server, drives it frame by frame
 * until it asks to stop, then shuts it down and removes the patches.
 */
#include "app/runs.hpp"

#include <cstring>

#include "app/patches.hpp"
#include "core/audio_alloc.hpp"
#include "core/globals.hpp"
#include "core/io.hpp"
#include "downloads/DownloadClient.hpp"
#include "engine/console_log.hpp"
#include "models/PlayerModelDb.hpp"

namespace {

// The server's text is passed as an argument to a fixed "{}" template, so braces in it print
// literally.
void VFUNC_HOOK launcherSysPrintf(VDedicatedExports*, const char* text) noexcept
{
    // Server texts go to standard error only, and are never used as a format.
    vstderrLine(Level::info, "server", "{}", {fmt::Arg(text)});
}

// The first table slot is left value-initialized; only the print slot is filled.
const VDedicatedExports::VTable dedicated_exports_table = {{}, launcherSysPrintf};
VDedicatedExports dedicated_exports{&dedicated_exports_table};

void applyPatches(const LaunchClientArgs& args, bool is_dedicated)
{
    if (auto r = patches::patchEngine({args.io, args.hw_base, args.cfg, is_dedicated}); !r) {
        errorWithUserMessage(*args.stderr_writer,
            "Failed to patch engine with error {}.\nDid you put Movrik in your Sven Coop folder?\n", r.error());
    }
}

}  // namespace

extern "C" void* launcherCreateInterface(const char* name, int32_t* maybe_was_not_found) noexcept
{
    // Only an exact match of the name is served, and the found flag is written only when the
    // engine passes one.
    bool match = std::strcmp(name, kDedicatedExportsVersion) == 0;
    if (maybe_was_not_found)
        *maybe_was_not_found = match ? 0 : 1;
    return match ? &dedicated_exports : nullptr;
}

void launchClient(const LaunchClientArgs& args)
{
    audio_alloc::init();

    // These are static so the download client and the model database outlive this call and stay
    // valid behind the globals that point at them.
    static DownloadClient download_client;
    if (auto r = download_client.init(*args.io); !r) {
        errorWithUserMessage(*args.stderr_writer,
            "Failed to start Movrik's download client with error {}.\n"
            "Did you put Movrik in your Sven Coop folder?\n",
            r.error());
    }
    // Published only after init succeeds and before its thread starts.
    globals::download_client = &download_client;
    if (auto r = download_client.spawnThread(); !r) {
        errorWithUserMessage(*args.stderr_writer,
            "Failed to spawn Movrik's download client thread with error {}.\n"
            "This shouldn't have happened, unless you're out of system resources.\n"
            "Maybe try restarting your game.\n",
            r.error());
    }

    static PlayerModelDb model_db;
    model_db.dl_client = &download_client;
    globals::model_db = &model_db;

    // Patches go in before the engine's launcher interface is fetched and run.
    applyPatches(args, false);

    auto* vlaunch = static_cast<VEngineLauncher*>(args.hw_ci(kLauncherApiVersion, nullptr));
    if (!vlaunch) {
        errorWithUserMessage(*args.stderr_writer,
            "Failed to get {}'s VENGINE_LAUNCHER_API_VERSION002 interface.\n"
            "Did you put Movrik in your Sven Coop folder?\n",
            args.hw_lib_name);
    }

    uint32_t status =
        vlaunch->vtable->run(vlaunch, nullptr, args.cur_path, args.cmd_line, "", launcherCreateInterface, args.fs_ci);
    // Restart and invalid video mode requests are fatal and do not return, so only other statuses
    // reach the teardown.
    switch (status) {
    case VEngineLauncher::restart_requested:
        errorWithUserMessage(*args.stderr_writer,
            "TODO: handle user requested restarts.\n"
            "In the meantime, please re-launch the game manually.\n");
    case VEngineLauncher::invalid_video_mode_requested:
        errorWithUserMessage(*args.stderr_writer,
            "The requested video mode is not supported.\n"
            "Sven Coop will shut down now.\n"
            "To continue, please restart it manually.\n");
    default: consoleLog(Level::info, "launcher", "Game has stopped, quitting..."); break;
    }

    patches::removeAll();
    model_db.deinit();
    download_client.deinit();
    audio_alloc::deinit();
}

void runDedicated(const RunDedicatedArgs& args)
{
    applyPatches(args, true);

    auto* vdedi = static_cast<VEngineDedicatedServer*>(args.hw_ci(kDedicatedApiVersion, nullptr));
    if (!vdedi) {
        errorWithUserMessage(*args.stderr_writer,
            "Failed to get {}'s dedicated server VENGINE_HLDS_API_VERSION002 interface.\n"
            "Did you put Movrik in your Sven Coop folder?\n",
            args.hw_lib_name);
    }
    if (!vdedi->vtable->init(vdedi, args.cur_path, args.cmd_line, launcherCreateInterface, args.fs_ci)) {
        errorWithUserMessage(*args.stderr_writer,
            "Failed to initialize dedicated server mode!\n"
            "This should have never happened.\n"
            "Maybe re-try lauching the server with different command line arguments.\n");
    }

    // runFrame runs at least once, with a sleep after each frame, until it returns false.
    bool should_continue;
    do {
        should_continue = vdedi->vtable->runFrame(vdedi);
        (void)args.io->sleep(1'000'000);
    } while (should_continue);

    consoleLog(Level::info, "launcher", "Dedicated server has stopped, quitting...");
    vdedi->vtable->shutdown(vdedi);
    // Patches are removed only after the server has shut down; the dedicated path starts no audio
    // or download services, so nothing else is undone.
    patches::removeAll();
}
