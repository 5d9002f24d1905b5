/*
 * Tests for the hook writers and the module lookup helpers. relCall and relJump write a five-byte
 * relative instruction, E8 for a call and E9 for a jump, followed by the little-endian distance
 * from the end of that instruction to the target. writeValueRwx copies raw bytes to a site. After
 * any of these writes, the page is expected to read back as "r-x". A write that would run past the
 * end of its page, or whose protection change fails, must leave memory untouched. OwnPage supplies
 * a private writable page for the writes, and protection() reads back what the system reports for
 * it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "patching/hook.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// A page of our own, mapped read-write-execute so the test can set it up.
struct OwnPage {
    // Start of the single 4096-byte page, page-aligned because it comes straight from the system
    // allocator.
    uint8_t* base;
    // Allocates a fresh page that is readable, writable and executable, so the test can lay out
    // bytes before any hook runs.
    OwnPage()
    {
#if defined(_WIN32)
        base = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
#else
        base = static_cast<uint8_t*>(
            mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
#endif
        // Fills the page with 0x90 so that a test can check the bytes next to a write stayed
        // unchanged.
        std::memset(base, 0x90, 4096);
    }
    // Gives the whole page back, so any address taken from at() is invalid once the object is
    // gone.
    ~OwnPage()
    {
#if defined(_WIN32)
        VirtualFree(base, 0, MEM_RELEASE);
#else
        munmap(base, 4096);
#endif
    }
    // Absolute address of a byte inside the page, in the integer form the hook functions take as a
    // site.
    uintptr_t at(size_t offset) const
    {
        return reinterpret_cast<uintptr_t>(base) + offset;
    }

    // "r-x" style protection of the page, as the system reports it.
    std::string protection() const
    {
#if defined(_WIN32)
        MEMORY_BASIC_INFORMATION info{};
        VirtualQuery(base, &info, sizeof info);
        // Only PAGE_EXECUTE_READ maps to "r-x". Any other protection comes back as its numeric
        // constant, so a failed comparison shows the value the system reported.
        return info.Protect == PAGE_EXECUTE_READ ? "r-x" : std::to_string(info.Protect);
#else
        // Each maps line starts with "start-end perms ...". The page is found by matching the
        // start address, which works because base is page-aligned and starts its own mapping.
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line)) {
            std::istringstream fields(line);
            std::string range, perms;
            fields >> range >> perms;
            // Parses the hexadecimal start address before the dash and compares it with base.
            if (std::stoull(range.substr(0, range.find('-')), nullptr, 16) == reinterpret_cast<uintptr_t>(base))
                return perms.substr(0, 3);
        }
        // Returned when no mapping starts at base.
        return "?";
#endif
    }
};

// Each case is a site, a target, the kind of instruction and the exact five bytes expected.
TEST(Hook, RedirectsWriteOpcodeAndDisplacement)
{
    OwnPage page;
    struct Case {
        size_t site, target;
        bool call;
        uint8_t bytes[5];
    };
    // Traced: 0x200 - (0x100 + 5) = 0xFB; 0x21C - (0x3A8 + 5) = -0x191 = 0xFFFFFE6F; a call to its
    // own site gives 0x10 - 0x15 = -5 = 0xFFFFFFFB.
    const Case cases[] = {
        {0x100, 0x200, true, {0xE8, 0xFB, 0x00, 0x00, 0x00}},  // forward
        {0x3A8, 0x21C, false, {0xE9, 0x6F, 0xFE, 0xFF, 0xFF}},  // backward: 0x191 back from the instruction's end
        {0x10, 0x10, true, {0xE8, 0xFB, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        auto* target = reinterpret_cast<const void*>(page.at(c.target));
        auto result = c.call ? hook::relCall(page.at(c.site), target) : hook::relJump(page.at(c.site), target);
        ASSERT_TRUE(result);
        EXPECT_EQ(std::memcmp(page.base + c.site, c.bytes, 5), 0) << c.site;
    }
    // Even though the page started as read-write-execute, it reads back as read-execute after the
    // hooks.
    EXPECT_EQ(page.protection(), "r-x");
}

// Raw writes of an array and of a single byte land at their sites, and writing the same call twice
// gives the same bytes as writing it once.
TEST(Hook, RawValueAndRewriteOfTheSameSite)
{
    OwnPage page;
    const uint8_t jump[5] = {0xE9, 0x6F, 0xFE, 0xFF, 0xFF};
    // writeValueRwx takes the whole five-byte array as its value, so all five bytes are copied.
    ASSERT_TRUE(hook::writeValueRwx(page.at(0x20), jump));
    ASSERT_TRUE(hook::writeValueRwx(page.at(0x30), uint8_t{0xC3}));
    EXPECT_EQ(std::memcmp(page.base + 0x20, jump, 5), 0);
    EXPECT_EQ(page.base[0x30], 0xC3);
    // A one-byte value changes only its own byte; the next byte keeps the 0x90 filler.
    EXPECT_EQ(page.base[0x31], 0x90);
    ASSERT_TRUE(hook::relCall(page.at(0x40), page.base));
    ASSERT_TRUE(hook::relCall(page.at(0x40), page.base));
    // The call goes back to the page start: 0 - (0x40 + 5) = -0x45 = 0xFFFFFFBB.
    const uint8_t call_back[5] = {0xE8, 0xBB, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(page.base + 0x40, call_back, 5), 0);
}

// On each platform, the protection change fails, and the error must come back without any byte
// being written.
TEST(Hook, FailedProtectionChangeWritesNothing)
{
#if defined(_WIN32)
    // A page given back to the system cannot change its protection.
    uintptr_t released;
    {
        // The page is freed at the end of this scope, leaving an address that is no longer
        // committed.
        OwnPage gone;
        released = gone.at(0x10);
    }
    auto result = hook::relCall(released, nullptr);
    ASSERT_FALSE(result);
    // Windows may report either error for a released page, so both are accepted.
    EXPECT_TRUE(result.error() == Error::AccessDenied || result.error() == Error::Unexpected);
#else
    // A read-only file mapped shared can never become writable.
    char path[] = "/tmp/movrik-hook-XXXXXX";
    // mkstemp replaces the XXXXXX with a unique name and opens the file read-write.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Grows the file to one page; the new bytes read as zero, which the check on page[8] relies
    // on.
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    close(fd);
    // Reopened read-only, so a shared mapping of it cannot be given write permission.
    fd = open(path, O_RDONLY);
    auto* page = static_cast<uint8_t*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
    ASSERT_NE(page, MAP_FAILED);
    auto result = hook::relCall(reinterpret_cast<uintptr_t>(page) + 8, nullptr);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::AccessDenied);
    // The byte at the site still reads as zero, so nothing was written before the failure.
    EXPECT_EQ(page[8], 0);
    munmap(page, 4096);
    close(fd);
    unlink(path);
#endif
}

// A write is accepted only when all of its bytes fall inside the site's 4096-byte page.
TEST(Hook, WritesThatWouldCrossIntoTheNextPageAreRefused)
{
    OwnPage page;
    // The last places where the bytes still fit are written.
    ASSERT_TRUE(hook::relCall(page.at(4091), page.base));
    // A five-byte call at 4091 ends exactly at 4096, and a single byte at 4095 is the page's last
    // byte; both fit.
    ASSERT_TRUE(hook::writeValueRwx(page.at(4095), uint8_t{0xC3}));
    EXPECT_EQ(page.base[4091], 0xE8);
    EXPECT_EQ(page.base[4095], 0xC3);
    uint8_t before[8];
    // Snapshot of the page's last eight bytes, used to prove that the refused writes below change
    // none of them.
    std::memcpy(before, page.base + 4088, sizeof before);
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    // Five bytes at 4092 would end at 4097, and at 4095 would end at 4100, so every writer must
    // refuse both offsets.
    for (size_t offset : {4092u, 4095u}) {
        EXPECT_EQ(hook::relCall(page.at(offset), page.base).error(), Error::CrossesPageBoundary) << offset;
        EXPECT_EQ(hook::relJump(page.at(offset), page.base).error(), Error::CrossesPageBoundary) << offset;
        EXPECT_EQ(hook::writeValueRwx(page.at(offset), five).error(), Error::CrossesPageBoundary) << offset;
    }
    EXPECT_EQ(std::memcmp(page.base + 4088, before, sizeof before), 0);
    // errorName gives the enumerator's own spelling.
    EXPECT_EQ(errorName(Error::CrossesPageBoundary), "CrossesPageBoundary");
}

// The stem is the last non-empty path component with only its final dot suffix removed. Trailing
// slashes are ignored, letter case is kept, and a name that begins with a dot is kept whole.
TEST(Hook, FileStems)
{
    struct Case {
        const char* path;
        const char* stem;
    };
    const Case cases[] = {
        {"/games/sc/hw.so", "hw"},
        {"/games/sc/libMiles.so", "libMiles"},
        {"/games/sc/libMiles.so.1", "libMiles.so"},
        {"/games/sc/libmiles.so", "libmiles"},
        {"", ""},
        {"///", ""},
        {"/lib/dir/", "dir"},
        {"hw", "hw"},
        {"/x/.hidden", ".hidden"},
    };
    // Examples: "libMiles.so.1" loses only ".1"; "/lib/dir/" gives "dir"; "///" has no component
    // and gives an empty stem.
    for (const auto& c : cases)
        EXPECT_EQ(hook::fileStem(c.path), c.stem) << c.path;
}

// Modules are matched by exact stem. That is why "libc.so" matches the loaded C library but "libc"
// does not, and an unknown name yields an empty result.
TEST(Hook, ModuleSearchByStem)
{
    EXPECT_FALSE(hook::getModuleBaseAddress("movrik-no-such-library"));
#if !defined(_WIN32)
    // The C library is loaded as libc.so.6, whose stem is "libc.so".
    EXPECT_TRUE(hook::getModuleBaseAddress("libc.so"));
    EXPECT_FALSE(hook::getModuleBaseAddress("libc"));
#endif
}

}  // namespace
