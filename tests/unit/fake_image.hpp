// A stand-in for a game library in the test process: a block of memory where
// each offset that the launcher uses can hold a jump to a test function, a
// table or a record, so the launcher's modules run unchanged against it.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace test {

#if !defined(_WIN32)
// Pages on which the test program's mprotect fails with ENOMEM, as the system's does on an unmapped page
// (refused_pages.cpp).
inline std::atomic<uintptr_t> refused_pages[8];

inline void refusePage(uintptr_t page)
{
    for (auto& slot : refused_pages) {
        uintptr_t empty = 0;
        if (slot.compare_exchange_strong(empty, page))
            return;
    }
    std::abort();  // more released pages at once than any test needs
}

inline void allowPages(uintptr_t start, size_t size)
{
    for (auto& slot : refused_pages)
        if (uintptr_t page = slot.load(); page >= start && page - start < size)
            slot.store(0);
}
#endif

class FakeImage {
public:
    explicit FakeImage(size_t size) : size_((size + 0xFFFF) & ~size_t{0xFFFF})
    {
#if defined(_WIN32)
        base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, size_, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
#else
        void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
#endif
    }
    FakeImage(const FakeImage&) = delete;
    FakeImage& operator=(const FakeImage&) = delete;
    ~FakeImage()
    {
#if defined(_WIN32)
        VirtualFree(base_, 0, MEM_RELEASE);
#else
        allowPages(base(), size_);
        munmap(base_, size_);
#endif
    }

    bool ok() const
    {
        return base_ != nullptr;
    }
    uintptr_t base() const
    {
        return reinterpret_cast<uintptr_t>(base_);
    }
    template <class T = uint8_t>
    T* at(uintptr_t offset) const
    {
        return reinterpret_cast<T*>(base_ + offset);
    }

    // A function entry at offset that jumps to fn.
    void function(uintptr_t offset, const void* fn)
    {
        rel(offset, 0xE9, fn);
    }
    // A 5-byte CALL at offset, as a call site holds before it is redirected.
    void callSite(uintptr_t offset)
    {
        rel(offset, 0xE8, base_ + offset + 5);
    }
    // Where the CALL at offset now goes.
    uintptr_t callTarget(uintptr_t offset) const
    {
        int32_t disp;
        std::memcpy(&disp, base_ + offset + 1, 4);
        return base() + offset + 5 + static_cast<uintptr_t>(disp);
    }

    // Makes the page at offset unusable, so writing there fails.
    void releasePage(uintptr_t offset)
    {
        uintptr_t page = (base() + offset) & ~uintptr_t{4095};
#if defined(_WIN32)
        VirtualFree(reinterpret_cast<void*>(page), 4096, MEM_DECOMMIT);
#else
        // Not unmapped: where i386 code runs under qemu, a protection change on an unmapped page of its
        // reserved range succeeds. The test program's mprotect refuses the page instead.
        refusePage(page);
#endif
    }

private:
    void rel(uintptr_t offset, uint8_t opcode, const void* target)
    {
        uint8_t* site = base_ + offset;
        // The launcher leaves a page it wrote read-only again.
        auto* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(site) & ~uintptr_t{4095});
#if defined(_WIN32)
        DWORD old;
        VirtualProtect(page, 8192, PAGE_EXECUTE_READWRITE, &old);
#else
        mprotect(page, 8192, PROT_READ | PROT_WRITE | PROT_EXEC);
#endif
        auto disp = static_cast<int32_t>(reinterpret_cast<uintptr_t>(target) - reinterpret_cast<uintptr_t>(site + 5));
        site[0] = opcode;
        std::memcpy(site + 1, &disp, 4);
    }

    uint8_t* base_ = nullptr;
    size_t size_;
};

// The engine's console print: every text the launcher printed.
inline std::vector<std::string>& consoleLines()
{
    static std::vector<std::string> lines;
    return lines;
}

inline void fakeConsolePrint(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    consoleLines().emplace_back(std::strcmp(format, "%s") == 0 ? va_arg(args, const char*) : "(format) ");
    va_end(args);
}

}  // namespace test
