// The engine's interfaces (launcher and dedicated server), its exported
// factory, and what happens when the library is loaded.

#include <cstdio>
#include <cstring>

#include "engine.hpp"

#ifndef _WIN32
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace standin {

// Every entry point shares this state. run and init reset parts of it before the scenario runs,
// and the scenario commands read and change it.
EngineState engine;

namespace {

// Matches what the launcher expects of an interface object: its first word points to a table of
// function pointers, which the launcher indexes by position.
struct Object {
    void* const* vtable;
};

// Fills the leading table slots, which come before the callable functions. There are
// vtable_reserved of them, and tracing here shows if the launcher ever calls one.
STANDIN_MEMBER void reservedSlot(void*)
{
    trace("reserved_slot");
}

void askFileSystem(CreateInterfaceFn fs_factory)
{
    void* fs = fs_factory ? fs_factory("VFileSystem009", nullptr) : nullptr;
    trace("filesystem", fs ? "nonnull" : "null");
}

// The launcher's entry. It keeps both factories so scenario commands can ask the launcher for
// interfaces. Then it runs Sys_InitGame and the scenario. The result is 0 unless a run_result
// command changes it.
STANDIN_MEMBER int run(void*, void* instance, const char* basedir, const char* cmdline, const char* post_restart,
    CreateInterfaceFn launcher_factory, CreateInterfaceFn fs_factory)
{
    trace("run", instance ? "nonnull" : "null", basedir ? basedir : "(null)", cmdline ? cmdline : "(null)",
        post_restart ? post_restart : "(null)");
    engine.launcher_factory = launcher_factory;
    engine.fs_factory = fs_factory;
    engine.dedicated_exports = nullptr;
    engine.run_result = 0;
    askFileSystem(fs_factory);
    sysInitGame();
    runScenario();
    trace("run_result", dec(engine.run_result).text);
    return engine.run_result;
}

// The dedicated server's entry. It works like run, but also clears frames and frames_run, so every
// init starts the frame count from zero.
STANDIN_MEMBER bool init(
    void*, const char* basedir, const char* cmdline, CreateInterfaceFn launcher_factory, CreateInterfaceFn fs_factory)
{
    trace("init", basedir ? basedir : "(null)", cmdline ? cmdline : "(null)");
    engine.launcher_factory = launcher_factory;
    engine.fs_factory = fs_factory;
    engine.dedicated_exports = nullptr;
    engine.init_result = true;
    engine.frames = 0;
    engine.frames_run = 0;
    askFileSystem(fs_factory);
    sysInitGame();
    runScenario();
    trace("init_result", yesNo(engine.init_result));
    return engine.init_result;
}

STANDIN_MEMBER void shutdown(void*)
{
    trace("shutdown");
}

STANDIN_MEMBER bool runFrame(void*)
{
    ++engine.frames_run;
    // Returns true for the first `frames` calls and false after that. With frames 2, calls 1 and 2
    // return true and call 3 returns false. With frames 0, the very first call returns false.
    bool keep_running = engine.frames_run <= engine.frames;
    trace("frame", dec(engine.frames_run).text, yesNo(keep_running));
    return keep_running;
}

STANDIN_MEMBER void addConsoleText(void*, const char* text)
{
    trace("addConsoleText", text ? text : "(null)");
}

STANDIN_MEMBER void updateStatus(void*, float*, int*, int*, char*)
{
    trace("updateStatus");
}

// Written as plain tables: the launcher reads them by position.
#ifdef _WIN32
void* const launcher_vtable[] = {(void*)&reservedSlot, (void*)&run};
void* const dedicated_vtable[] = {(void*)&reservedSlot, (void*)&init, (void*)&shutdown, (void*)&runFrame,
    (void*)&addConsoleText, (void*)&updateStatus};
#else
// Linux tables start with two reserved slots and Windows tables with one. This puts run and init
// at index vtable_reserved in both layouts.
void* const launcher_vtable[] = {(void*)&reservedSlot, (void*)&reservedSlot, (void*)&run};
void* const dedicated_vtable[] = {(void*)&reservedSlot, (void*)&reservedSlot, (void*)&init, (void*)&shutdown,
    (void*)&runFrame, (void*)&addConsoleText, (void*)&updateStatus};
#endif

Object launcher_object = {launcher_vtable};
Object dedicated_object = {dedicated_vtable};

// Runs as the library loads, before the launcher can ask for an interface. The tables and the
// sound library are therefore ready by the time run or init is called.
__attribute__((constructor)) void onLoad()
{
    fillEngineTables();
    loadMiles();
}

}  // namespace

// Looks for the sound library in the folder that holds this engine library. A missing file is
// traced as absent and is not an error. On Windows this does nothing.
void loadMiles()
{
#ifndef _WIN32
    char path[4096];
    // Keeps 16 bytes free, so appending the library's file name below cannot overrun path.
    if (!directoryOf(reinterpret_cast<const void*>(&loadMiles), path, sizeof path - 16))
        return;
    strcat(path, "libMiles.so");
    if (access(path, F_OK) != 0) {
        trace("sound_library", "libMiles", "absent");
        return;
    }
    engine.miles_library = dlopen(path, RTLD_NOW);
    trace("sound_library", "libMiles", engine.miles_library ? "loaded" : "failed");
#endif
}

}  // namespace standin

// Returns the launcher or dedicated interface for its exact version name. Any other name, or a
// null name, returns null with code 1. return_code may be null.
STANDIN_EXPORT void* CreateInterface(const char* name, int* return_code)
{
    using namespace standin;
    void* object = nullptr;
    // A game folder with this file plays an engine of another build that has neither interface.
    if (FILE* refuse = fopen("standin_refuse_interfaces", "r")) {
        fclose(refuse);
        if (return_code)
            *return_code = 1;
        return nullptr;
    }
    if (name && strcmp(name, "VENGINE_LAUNCHER_API_VERSION002") == 0)
        object = &launcher_object;
    if (name && strcmp(name, "VENGINE_HLDS_API_VERSION002") == 0)
        object = &dedicated_object;
    if (return_code)
        *return_code = object ? 0 : 1;
    return object;
}

STANDIN_TRACE_UNLOAD("hw")
