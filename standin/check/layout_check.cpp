// Loads each stand-in library and checks that every place of layout.def is
// where the launcher will look for it: a CALL (E8) into the same library at
// each call site, the stand-in's own symbol at each entry, table or field.
// Usage: standin_layout_check <directory of the libraries, with trailing separator>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// call and inline_call mark a CALL instruction to be checked at the offset; func, block and data
// mark a symbol that must sit exactly at the offset.
enum class Kind { call, inline_call, func, block, data };

// One place from layout.def. The offset is relative to the library's load base, and checkLibrary
// skips entries whose offset is 0.
struct Entry {
    const char* lib;
    Kind kind;
    const char* name;
    uintptr_t offset;
    int prologue;  // bytes before the CALL in a call site's function
};

#ifdef _WIN32
// COL picks the Windows column of each layout.def row here and the other column below, so one
// table serves both builds.
#define COL(l, w) w
constexpr int member_extra = 0;
#else
#define COL(l, w) l
// Member calls count one extra four-byte argument slot on non-Windows builds and none on Windows;
// cdecl adds none.
constexpr int member_extra = 1;
#endif
constexpr int cdecl_extra = 0;

// The expected prologue is four bytes per argument plus the convention's extra. For example, two
// arguments under the member convention on a non-Windows build give 4*(2+1)=12. The target
// argument is not kept.
#define STANDIN_CALL(lib, name, l, w, nargs, conv, target)                                                             \
    {#lib, Kind::call, #name, COL(l, w), 4 * (nargs + conv##_extra)},
#define STANDIN_INLINE_CALL(lib, name, l, w) {#lib, Kind::inline_call, #name, COL(l, w), 0},
#define STANDIN_FUNC(lib, name, l, w) {#lib, Kind::func, #name, COL(l, w), 0},
#define STANDIN_BLOCK(lib, name, l, w) {#lib, Kind::block, #name, COL(l, w), 0},
// The size argument is not kept, and data places get the same exact-symbol check as func and
// block.
#define STANDIN_DATA(lib, name, l, w, size) {#lib, Kind::data, #name, COL(l, w), 0},

const Entry entries[] = {
#include "layout.def"
};

// Table slots that must hold one of the engine's functions once it is loaded.
struct Slot {
    const char* table;
    int index;
};
// Each slot is an index into an exported table of hw; once the library is loaded, that slot must
// point at an address inside hw itself.
const Slot engine_slots[] = {
    {"client_engine_funcs", 17},
    {"client_engine_funcs", 51},
    {"client_engine_funcs", 72},
    {"studio_api", 6},
    {"studio_api", 31},
};

struct Library {
    const char* lib;
    const char* file;
};
#ifdef _WIN32
const Library libraries[] = {{"hw", "hw.dll"}, {"client", "client.dll"}, {"server", "server.dll"}};
#else
const Library libraries[] = {{"hw", "hw.so"}, {"client", "client.so"}, {"server", "server.so"},
    {"miles", "libMiles.so"}, {"fmodex", "libfmodex.so"}};
#endif

int failures = 0;

void fail(const char* lib, const char* name, const char* what)
{
    printf("FAIL %s %s: %s\n", lib, name, what);
    ++failures;
}

#ifdef _WIN32
void* open(const std::string& path)
{
    return reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
}
uintptr_t baseOf(void* handle)
{
    return reinterpret_cast<uintptr_t>(handle);
}
void* symbol(void* handle, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
// UNCHANGED_REFCOUNT looks the module up without taking a reference, so there is nothing to
// release. A result of 0 means no loaded module contains the address.
uintptr_t baseContaining(uintptr_t address)
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(address), &module))
        return 0;
    return reinterpret_cast<uintptr_t>(module);
}
#else
void* open(const std::string& path)
{
    // RTLD_NOW resolves every symbol at load, so a library with unresolved imports is reported as
    // one that cannot be loaded.
    return dlopen(path.c_str(), RTLD_NOW);
}
// The first word of a dlopen handle is the library's load address.
uintptr_t baseOf(void* handle)
{
    return *static_cast<uintptr_t*>(handle);
}
void* symbol(void* handle, const char* name)
{
    return dlsym(handle, name);
}
uintptr_t baseContaining(uintptr_t address)
{
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(address), &info))
        return 0;
    return reinterpret_cast<uintptr_t>(info.dli_fbase);
}
#endif

// Places are exported under the standin_lay_ prefix. A missing symbol gives 0, which fails the
// comparisons below.
uintptr_t layoutSymbol(void* handle, const char* name)
{
    std::string full = std::string("standin_lay_") + name;
    return reinterpret_cast<uintptr_t>(symbol(handle, full.c_str()));
}

void checkLibrary(const std::string& dir, const Library& library, int& checked)
{
    void* handle = open(dir + library.file);
    if (!handle) {
        fail(library.lib, library.file, "cannot be loaded");
        return;
    }
    uintptr_t base = baseOf(handle);
    for (const Entry& entry : entries) {
        // Every entry of this library with a nonzero offset is counted as checked, including those
        // that fail.
        if (strcmp(entry.lib, library.lib) != 0 || entry.offset == 0)
            continue;
        ++checked;
        uintptr_t at = base + entry.offset;
        if (entry.kind == Kind::call || entry.kind == Kind::inline_call) {
            const unsigned char* code = reinterpret_cast<const unsigned char*>(at);
            if (code[0] != 0xE8) {
                fail(entry.lib, entry.name, "no CALL at the offset");
                continue;
            }
            int32_t rel;
            // An E8 CALL carries a 32-bit displacement from the end of its 5-byte instruction. For
            // example, a CALL at base+0x1000 with displacement 0x20 targets base+0x1025, which
            // must fall inside this same library.
            memcpy(&rel, code + 1, sizeof rel);
            if (baseContaining(at + 5 + static_cast<uintptr_t>(static_cast<intptr_t>(rel))) != base)
                fail(entry.lib, entry.name, "CALL leaves the library");
            // For a call site, the symbol of the function holding it must sit exactly prologue
            // bytes before the CALL.
            if (entry.kind == Kind::call && layoutSymbol(handle, entry.name) != at - entry.prologue)
                fail(entry.lib, entry.name, "call site is not inside its function");
        } else if (layoutSymbol(handle, entry.name) != at) {
            fail(entry.lib, entry.name, "symbol is not at the offset");
        }
    }
    if (strcmp(library.lib, "hw") == 0) {
        for (const Slot& slot : engine_slots) {
            auto* table = reinterpret_cast<uintptr_t*>(layoutSymbol(handle, slot.table));
            // A missing table and a slot pointing outside hw both count as an empty slot.
            if (!table || baseContaining(table[slot.index]) != base)
                fail("hw", slot.table, "used slot is empty");
        }
    }
}

}  // namespace

// Exit code 2 is a usage error, 1 means at least one place was wrong, and 0 means every place
// passed.
int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <library directory>/\n", argv[0]);
        return 2;
    }
    int checked = 0;
    for (const Library& library : libraries)
        checkLibrary(argv[1], library, checked);
    printf("%d places checked, %d wrong\n", checked, failures);
    return failures == 0 ? 0 : 1;
}
