// The game's file-system library: the VFileSystem009 interface, recording
// each operation.

#include <cstring>

#include "../common/record.hpp"

namespace {

// Laid out like a C++ object: its first and only word points at the function table that callers
// dispatch through.
struct Object {
    void* const* vtable;
};

STANDIN_MEMBER void reservedSlot(void*)
{
    standin::trace("reserved_slot");
}
STANDIN_MEMBER void mount(void*)
{
    standin::trace("mount");
}
STANDIN_MEMBER void unmount(void*)
{
    standin::trace("unmount");
}
STANDIN_MEMBER void unnamed(void*)
{
    standin::trace("filesystem_unnamed");
}
STANDIN_MEMBER void addSearchPath(void*, const char* path, const char* path_id)
{
    standin::trace("addSearchPath", path ? path : "(null)", path_id ? path_id : "(null)");
}

#ifdef _WIN32
// On Windows the table has five entries. Elsewhere reservedSlot fills the first two, which moves
// every later entry up by one, so addSearchPath sits at index 4 on Windows and index 5 elsewhere.
void* const vtable[] = {(void*)&reservedSlot, (void*)&mount, (void*)&unmount, (void*)&unnamed, (void*)&addSearchPath};
#else
void* const vtable[] = {
    (void*)&reservedSlot, (void*)&reservedSlot, (void*)&mount, (void*)&unmount, (void*)&unnamed, (void*)&addSearchPath};
#endif

Object file_system = {vtable};

}  // namespace

STANDIN_TRACE_UNLOAD("filesystem_stdio")

STANDIN_EXPORT void* CreateInterface(const char* name, int* return_code)
{
    // Only the exact name "VFileSystem009" returns the object. Any other name, or null, returns
    // null and sets the return code to 1.
    void* object = name && strcmp(name, "VFileSystem009") == 0 ? &file_system : nullptr;
    if (return_code)
        *return_code = object ? 0 : 1;
    return object;
}
