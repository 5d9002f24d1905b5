// Process entry: start-up, the run, and teardown in reverse order.
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "app/DynLib.hpp"
#include "app/args.hpp"
#include "app/fatal.hpp"
#include "app/runs.hpp"
#include "config/Config.hpp"
#include "core/Arena.hpp"
#include "core/globals.hpp"
#include "core/io.hpp"
#include "core/pages.hpp"
#include "core/wtf8.hpp"
#include "engine/console_log.hpp"
#include "patching/hook.hpp"

#if defined(_WIN32)
#include <windows.h>
#include <winsock2.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
constexpr char kFileSystemLibrary[] = "filesystem_stdio.dll";
constexpr char kEngineLibrary[] = "hw.dll";
#else
constexpr char kFileSystemLibrary[] = "filesystem_stdio.so";
constexpr char kEngineLibrary[] = "hw.so";

// The engine and every hook run on the main thread, which needs 16 MiB.
__attribute__((constructor)) void raiseStackLimit() noexcept
{
    // Only the soft limit is raised, to 16 MiB or to the hard limit if that is lower: a soft 8 MiB
    // with a hard 12 MiB becomes 12 MiB, while an unlimited or already large soft limit is left as
    // is. This runs as a constructor, before main.
    constexpr rlim_t wanted = 16 * 1024 * 1024;
    rlimit limit;
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted)
        return;
    limit.rlim_cur = limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted ? limit.rlim_max : wanted;
    (void)setrlimit(RLIMIT_STACK, &limit);
}

void ignoreSignal(int) noexcept { }

// A write to a closed pipe, standard error included, then fails instead of ending the process.
struct QuietSignals {
    struct sigaction old_pipe {
    }, old_io{};
    QuietSignals()
    {
        struct sigaction quiet { };
        quiet.sa_handler = ignoreSignal;
        sigemptyset(&quiet.sa_mask);
        sigaction(SIGPIPE, &quiet, &old_pipe);
        sigaction(SIGIO, &quiet, &old_io);
    }
    // Restores both previous dispositions when main's scope ends.
    ~QuietSignals()
    {
        sigaction(SIGPIPE, &old_pipe, nullptr);
        sigaction(SIGIO, &old_io, nullptr);
    }
};
#endif

// The current directory's full path, NUL-terminated, in a buffer from the process arena.
Result<const char*> currentPath(Arena& arena)
{
    auto* buffer = static_cast<char*>(arena.alloc(kMaxPath + 1, 1));
    if (!buffer)
        return fail(Error::OutOfMemory);
#if defined(_WIN32)
    try {
        // 32768 wide characters cover the longest Windows path; a result of zero, or one not below
        // the buffer size, means failure or a path too large for the buffer.
        std::vector<wchar_t> wide(32768);
        DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(wide.size()), wide.data());
        if (n == 0 || n >= wide.size())
            return fail(Error::Unexpected);
        std::string path = wtf8FromUtf16({reinterpret_cast<const char16_t*>(wide.data()), n});
        // The WTF-8 form can be longer than the wide one, so the byte limit is checked again
        // before the path is copied with its NUL.
        if (path.size() > kMaxPath)
            return fail(Error::NameTooLong);
        std::memcpy(buffer, path.c_str(), path.size() + 1);
    } catch (const std::bad_alloc&) {
        return fail(Error::OutOfMemory);
    }
#else
    // getcwd writes straight into the arena buffer; ERANGE means the path plus its NUL did not fit
    // in kMaxPath + 1 bytes.
    if (!getcwd(buffer, kMaxPath + 1)) {
        switch (errno) {
        case ENOENT: return fail(Error::FileNotFound);
        case EACCES: return fail(Error::AccessDenied);
        case ERANGE: return fail(Error::NameTooLong);
        default: return fail(Error::Unexpected);
        }
    }
#endif
    return buffer;
}

struct GameLibrary {
    DynLib lib;
    CreateInterfaceFn create_interface;
};

// Opens one of the game's libraries beside the program; a missing library or export is fatal.
GameLibrary openGameLibrary(StderrWriter& stderr_writer, const char* name)
{
    auto lib = DynLib::open(name);
    if (!lib) {
        errorWithUserMessage(stderr_writer,
            "Failed to load {} with {}.\nDid you put Movrik in your Sven Coop folder?\n", name, lib.error());
    }
    // Reached only with an opened library, since the fatal call above does not return.
    auto create_interface = reinterpret_cast<CreateInterfaceFn>(lib->lookup("CreateInterface"));
    if (!create_interface) {
        errorWithUserMessage(
            stderr_writer, "Failed to get {}'s CreateInterface.\nDid you put Movrik in your Sven Coop folder?\n", name);
    }
    return {*lib, create_interface};
}

bool writeConfigFailure(fmt::Sink& sink, const void* diagnostics)
{
    return formatConfigParseFailure(*static_cast<const NotationDiagnostics*>(diagnostics), sink);
}

Result<> run(int argc, char* const* argv, Arena& arena)
{
    globals::io = &systemIo();
    globals::arena = &arena;
    auto* stderr_buffer = static_cast<char*>(arena.alloc(1024, 1));
    if (!stderr_buffer)
        return fail(Error::OutOfMemory);
    StderrWriter stderr_writer(stderr_buffer, 1024);
    // Flushes whatever is still buffered on every return from run, error returns included.
    struct FlushAtEnd {
        StderrWriter& writer;
        ~FlushAtEnd() { (void)writer.flush(); }
    } flush_at_end{stderr_writer};

#if defined(_WIN32)
    WSADATA wsa;
    (void)WSAStartup(MAKEWORD(2, 2), &wsa);
    struct WinsockCleanup {
        ~WinsockCleanup() { WSACleanup(); }
    } winsock_cleanup;
#else
    (void)std::setlocale(LC_ALL, "en_US.UTF-8");
#endif
    NotationDiagnostics diagnostics;
    Config cfg{};
    // A config that exists but does not parse is fatal and shows its diagnostics; any other load
    // failure falls back to defaults with a warning.
    if (auto loaded = Config::load(diagnostics)) {
        cfg = *loaded;
    } else if (loaded.error() == Error::ParseZon) {
        errorWithUserMessageFrom(stderr_writer, writeConfigFailure, &diagnostics);
    } else {
        consoleLog(Level::warn, "launcher",
            "Failed to load Movrik's config with error {}, falling back to default settings...\n", loaded.error());
        cfg = Config{};
    }
    // Points at run's local config, which stays alive until the engine has stopped and run
    // returns.
    globals::cfg = &cfg;

    ArgList arg_list;
    if (auto r = buildArgList(arg_list, argc, argv); !r)
        return r;
    if (auto r = appendEngineArgs(arg_list); !r)
        return r;
    // Checked after the engine flags are added, but none of those flags is -dedicated, so only the
    // process arguments can set it.
    bool is_dedicated = arg_list.contains("-dedicated");
    CmdLine cmd_line;
    if (auto r = flattenArgList(cmd_line, arg_list); !r)
        return r;

    // The file system library is opened and mounted before the engine library is loaded, and the
    // teardown at the end undoes these steps in reverse.
    auto [fs_lib, fs_ci] = openGameLibrary(stderr_writer, kFileSystemLibrary);
    auto* vfs = static_cast<VFileSystem*>(fs_ci("VFileSystem009", nullptr));
    if (!vfs) {
        errorWithUserMessage(stderr_writer,
            "Failed to get {}'s VFileSystem009 interface.\nDid you put Movrik in your Sven Coop folder?\n",
            kFileSystemLibrary);
    }

    auto cur_path = currentPath(arena);
    if (!cur_path) {
        // Nothing is mounted yet at this point, so closing the library is the only cleanup.
        fs_lib.close();
        return fail(cur_path.error());
    }

    vfs->vtable->mount(vfs);
    // The current directory becomes the ROOT search path only for the client.
    if (!is_dedicated)
        vfs->vtable->addSearchPath(vfs, *cur_path, "ROOT");

    auto [hw_lib, hw_ci] = openGameLibrary(stderr_writer, kEngineLibrary);

    // This base is stored in globals::hw_base and handed to the run, which passes it on to the
    // patches.
    auto hw_base = hook::getModuleBaseAddress("hw");
    if (!hw_base) {
        errorWithUserMessage(stderr_writer,
            "Failed to get {}'s base address, even though we have it loaded.\n"
            "This should have never happened.\nMaybe try launching the game again?\n",
            kEngineLibrary);
    }
    globals::hw_base = *hw_base;

    // Both run functions take this one bundle; the command line text stays owned by cmd_line until
    // run returns.
    LaunchClientArgs run_args{
        globals::io, &stderr_writer, fs_ci, hw_ci, kEngineLibrary, *hw_base, *cur_path, cmd_line.text, cfg};
    if (is_dedicated)
        runDedicated(run_args);
    else
        launchClient(run_args);

    hw_lib.close();
    vfs->vtable->unmount(vfs);
    fs_lib.close();
    return {};
}

}  // namespace

int main(int argc, char** argv)
{
    Arena arena;
#if defined(_WIN32)
    // Arguments as the C run time would split them, in WTF-8.
    std::vector<std::string> converted;
    std::vector<char*> wtf8_argv;
    try {
        // The wide command line is split and converted to WTF-8, and the result is used in place
        // of the C run time's argv.
        for (const auto& arg : splitWindowsCommandLine(reinterpret_cast<const char16_t*>(GetCommandLineW())))
            converted.push_back(wtf8FromUtf16(arg));
        // Pointers are taken only once converted is complete, since growing the vector could move
        // the strings and their bytes; both vectors outlive run.
        for (auto& arg : converted)
            wtf8_argv.push_back(arg.data());
    } catch (const std::bad_alloc&) {
        consoleLog(Level::err, nullptr, "{}", Error::OutOfMemory);
        return 1;
    }
    argc = static_cast<int>(wtf8_argv.size());
    argv = wtf8_argv.data();
#else
    QuietSignals quiet_signals;
#endif
    auto result = run(argc, argv, arena);
    // Any error returned by run is logged and gives exit status 1; fatal errors end the process
    // earlier.
    if (!result) {
        consoleLog(Level::err, nullptr, "{}", result.error());
        return 1;
    }
    return 0;
}
