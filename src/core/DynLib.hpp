// A loaded shared library.
#pragma once

#include "core/errors.hpp"

struct DynLib {
    void* handle = nullptr;

    // A bare file name: the program's own folder is searched first.
    static Result<DynLib> open(const char* name);  // FileNotFound, or Unknown (Windows)
    void* lookup(const char* symbol) const;
    void close();
};
