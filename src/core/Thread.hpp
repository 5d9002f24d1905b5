// A plain system thread with a stack size of our choosing: the download
// worker and the voice update thread both need more than the default.
#pragma once

#include <cstddef>

#include "core/errors.hpp"

struct Thread {
    void* handle = nullptr;

    using Entry = void (*)(void* context) noexcept;

    // guard_size adds an inaccessible area below the stack on Linux; Windows
    // always places a guard page of its own.
    static Result<Thread> spawn(size_t stack_size, size_t guard_size, Entry entry, void* context) noexcept;
    void join() noexcept;
};
