// The test program's own mprotect: it refuses the pages a fake image released, so a test can make a write
// fail the same way on every machine.
#if !defined(_WIN32)
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "fake_image.hpp"

extern "C" int mprotect(void* address, size_t length, int protection)
{
    auto start = reinterpret_cast<uintptr_t>(address);
    for (auto& slot : test::refused_pages)
        if (uintptr_t page = slot.load(); page && page + 4096 > start && page < start + length) {
            errno = ENOMEM;
            return -1;
        }
    return static_cast<int>(syscall(SYS_mprotect, address, length, protection));
}
#endif
