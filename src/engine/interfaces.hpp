// The game's interface objects and the launcher's own, laid out as each
// system's compiler lays out a class: the table starts with reserved entries
// (two on Linux, one on Windows), then the operations in declared order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/callconv.hpp"

extern "C" {
// What every game library exports as "CreateInterface"; also the launcher's own factory.
typedef void* (*CreateInterfaceFn)(const char* name, int32_t* maybe_return_code);
}

#if defined(_WIN32)
// Each assert below counts 4 bytes per table entry, so this header compiles only where pointers
// are 32-bit.
inline constexpr size_t kReservedEntries = 1;
#else
inline constexpr size_t kReservedEntries = 2;
#endif

// Calls go through the table, as obj->vtable->mount(obj), with the object passed as self under
// VFUNC_CALL.
struct VFileSystem {
    struct VTable {
        void* _[kReservedEntries];
        void(VFUNC_CALL* mount)(VFileSystem* self);
        void(VFUNC_CALL* unmount)(VFileSystem* self);
        // An unnamed entry that puts addSearchPath three entries after mount.
        void* _2;
        void(VFUNC_CALL* addSearchPath)(VFileSystem* self, const char* path, const char* path_id);
    };
    // The object's first word: a pointer to its table of operations.
    const VTable* vtable;
};
static_assert(offsetof(VFileSystem::VTable, mount) == 4 * kReservedEntries);
static_assert(offsetof(VFileSystem::VTable, addSearchPath) == 4 * (kReservedEntries + 3));

struct VEngineLauncher {
    // run returns one of these values as a plain uint32_t.
    enum RunResult : uint32_t { success = 0, restart_requested = 1, invalid_video_mode_requested = 2 };

    struct VTable {
        void* _[kReservedEntries];
        uint32_t(VFUNC_CALL* run)(VEngineLauncher* self, void* instance, const char* base_dir, const char* cmd_line,
            const char* post_restart_cmd_line, CreateInterfaceFn launcher_factory,
            CreateInterfaceFn filesystem_factory);
    };
    const VTable* vtable;
};
// run is the first entry after the reserved ones, at byte 4 on Windows and 8 on Linux.
static_assert(offsetof(VEngineLauncher::VTable, run) == 4 * kReservedEntries);

struct VEngineDedicatedServer {
    // The asserts pin only init and runFrame; shutdown lies between them, and addConsoleText and
    // updateStatus follow in that order.
    struct VTable {
        void* _[kReservedEntries];
        bool(VFUNC_CALL* init)(VEngineDedicatedServer* self, const char* base_dir, const char* cmd_line,
            CreateInterfaceFn launcher_factory, CreateInterfaceFn filesystem_factory);
        void(VFUNC_CALL* shutdown)(VEngineDedicatedServer* self);
        bool(VFUNC_CALL* runFrame)(VEngineDedicatedServer* self);
        void(VFUNC_CALL* addConsoleText)(VEngineDedicatedServer* self, const char* text);
        void(VFUNC_CALL* updateStatus)(
            VEngineDedicatedServer* self, float* fps, uint32_t* active_players, uint32_t* max_players, char* map_name);
    };
    const VTable* vtable;
};
static_assert(offsetof(VEngineDedicatedServer::VTable, init) == 4 * kReservedEntries);
// runFrame sits two entries after init, past shutdown.
static_assert(offsetof(VEngineDedicatedServer::VTable, runFrame) == 4 * (kReservedEntries + 2));

struct VDedicatedExports {
    struct VTable {
        void* _[kReservedEntries];
        // sysPrintf takes finished text, with no format arguments.
        void(VFUNC_CALL* sysPrintf)(VDedicatedExports* self, const char* text);
    };
    const VTable* vtable;
};
static_assert(offsetof(VDedicatedExports::VTable, sysPrintf) == 4 * kReservedEntries);
