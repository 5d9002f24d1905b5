// A loaded shared library.
#pragma once

#include <cstdint>

#include "core/errors.hpp"

struct DynLib {
    void* handle = nullptr;

    // A bare file name: the program's own folder is searched first.
    static Result<DynLib> open(const char* name);  // FileNotFound, or Unknown (Windows)
    void* lookup(const char* symbol) const;
    // Where the library sits in memory, the base of its fixed offsets.
    uintptr_t loadAddress() const noexcept;
    void close();
};
