/*
 * Wraps the platform loader so a library is opened, searched for exports and located in memory the
 * same way on Windows and elsewhere; the raw handle lives in the struct until close releases it.
 */
#include "app/DynLib.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

Result<DynLib> DynLib::open(const char* name)
{
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(name);
    if (!module)
        return fail(GetLastError() == ERROR_MOD_NOT_FOUND ? Error::FileNotFound : Error::Unknown);
    return DynLib{reinterpret_cast<void*>(module)};
#else
    void* handle = dlopen(name, RTLD_NOW);
    // RTLD_NOW resolves every symbol at open, so a library with unresolved symbols fails here;
    // every dlopen failure is reported as FileNotFound.
    if (!handle)
        return fail(Error::FileNotFound);
    return DynLib{handle};
#endif
}

void* DynLib::lookup(const char* symbol) const
{
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), symbol));
#else
    return dlsym(handle, symbol);
#endif
}

uintptr_t DynLib::loadAddress() const noexcept
{
#if defined(_WIN32)
    return reinterpret_cast<uintptr_t>(handle);  // a module handle is its load address
#else
    return *static_cast<const uintptr_t*>(handle);  // the loader's record starts with the load offset
#endif
}

void DynLib::close()
{
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle));
#else
    dlclose(handle);
#endif
}
