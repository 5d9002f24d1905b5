/*
 * Rewrites machine code in the running process and finds where named libraries are loaded. Each
 * write goes through writeCode, which makes the one page holding the target writable, copies the
 * bytes, then sets that page to read-execute. relCall and relJump first build a 5-byte instruction
 * with encodeRel32. Protection changes use NtProtectVirtualMemory on Windows and mprotect
 * elsewhere.
 */
#include "patching/hook.hpp"

#include <cstring>

#include "core/wtf8.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <link.h>
#include <sys/mman.h>
#endif

namespace hook {

namespace {

#if defined(_WIN32)
using NtProtectVirtualMemoryFn = LONG(NTAPI*)(HANDLE, PVOID*, SIZE_T*, ULONG, PULONG);

NtProtectVirtualMemoryFn ntProtect()
{
    // Resolved once, on the first call; it is null if the export is missing, and protectPage turns
    // that into status -1.
    static auto fn = reinterpret_cast<NtProtectVirtualMemoryFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtProtectVirtualMemory")));
    return fn;
}

constexpr LONG kStatusInvalidAddress = static_cast<LONG>(0xC0000141);

Result<> protectPage(uintptr_t page, ULONG protection, bool report)
{
    PVOID base = reinterpret_cast<PVOID>(page);
    SIZE_T size = kPageSize;
    ULONG old = 0;
    auto fn = ntProtect();
    LONG status = fn ? fn(reinterpret_cast<HANDLE>(-1), &base, &size, protection, &old) : -1;
    // Only the invalid-address status maps to AccessDenied; a missing function or any other status
    // is Unexpected.
    if (status != 0 && report)
        return fail(status == kStatusInvalidAddress ? Error::AccessDenied : Error::Unexpected);
    return {};
}

Result<> makeWritable(uintptr_t page)
{
    return protectPage(page, PAGE_EXECUTE_READWRITE, true);
}
// Its failure is ignored, so writeCode reports success once the bytes are copied.
void makeReadExecute(uintptr_t page)
{
    (void)protectPage(page, PAGE_EXECUTE_READ, false);
}
#else
Result<> makeWritable(uintptr_t page)
{
    if (mprotect(reinterpret_cast<void*>(page), kPageSize, PROT_READ | PROT_WRITE | PROT_EXEC) == 0)
        return {};
    switch (errno) {
    case EPERM: return fail(Error::PermissionDenied);
    case ENOMEM: return fail(Error::OutOfMemory);
    case EACCES: return fail(Error::AccessDenied);
    default: return fail(Error::Unexpected);
    }
}

void makeReadExecute(uintptr_t page)
{
    (void)mprotect(reinterpret_cast<void*>(page), kPageSize, PROT_READ | PROT_EXEC);
}
#endif

Result<> writeCode(uintptr_t address, const uint8_t* bytes, size_t count)
{
    // Example: address 0x10FFE with 5 bytes gives page 0x10000, leaving 4096 - 0xFFE = 2 bytes in
    // the page, so the write is refused.
    uintptr_t page = address & ~(kPageSize - 1);
    // Only the first page is made writable: bytes past its end would fault.
    if (count > kPageSize - (address - page))
        return fail(Error::CrossesPageBoundary);
    if (auto r = makeWritable(page); !r)
        return r;
    std::memcpy(reinterpret_cast<void*>(address), bytes, count);
    makeReadExecute(page);
    return {};
}

}  // namespace

void encodeRel32(uint8_t out[5], uint8_t opcode, uintptr_t site, uintptr_t target)
{
    // The displacement counts from the end of the 5-byte instruction: site 0x1000 and target
    // 0x2000 give 0xFFB, stored as FB 0F 00 00. A target below the site wraps to a
    // two's-complement value.
    auto displacement = static_cast<uint32_t>(target - site - 5);
    out[0] = opcode;
    std::memcpy(out + 1, &displacement, 4);  // little-endian on x86
}

Result<> relCall(uintptr_t address, const void* call_target)
{
    uint8_t bytes[5];
    encodeRel32(bytes, 0xE8, address, reinterpret_cast<uintptr_t>(call_target));
    return writeCode(address, bytes, sizeof bytes);
}

Result<> relJump(uintptr_t address, const void* jump_target)
{
    uint8_t bytes[5];
    encodeRel32(bytes, 0xE9, address, reinterpret_cast<uintptr_t>(jump_target));
    return writeCode(address, bytes, sizeof bytes);
}

Result<> writeBytesRwx(uintptr_t address, std::span<const uint8_t> bytes)
{
    return writeCode(address, bytes.data(), bytes.size());
}

std::string_view fileStem(std::string_view path)
{
    // Trailing slashes are dropped first, so "/a/b/" yields "b". A dot at index 0 is not an
    // extension, so ".hidden" stays whole.
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    size_t slash = path.rfind('/');
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = base.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return base;
    return base.substr(0, dot);
}

#if defined(_WIN32)
std::optional<uintptr_t> getModuleBaseAddress(std::string_view name)
{
    std::u16string wide = utf16FromWtf8(name);
    // GetModuleHandleW only finds modules already loaded, and it adds ".dll" to a name without an
    // extension, so "hw" matches hw.dll.
    HMODULE module = GetModuleHandleW(reinterpret_cast<const wchar_t*>(wide.c_str()));
    if (!module)
        return std::nullopt;
    return reinterpret_cast<uintptr_t>(module);
}
#else
namespace {
struct ModuleSearch {
    std::string_view name;
    uintptr_t address;
};

int visitModule(dl_phdr_info* info, size_t, void* data) noexcept
{
    auto* search = static_cast<ModuleSearch*>(data);
    std::string_view path = info->dlpi_name ? info->dlpi_name : "";
    if (fileStem(path) != search->name)
        return 0;
    search->address = info->dlpi_addr;
    // Returning nonzero stops the scan at the first matching object and becomes dl_iterate_phdr's
    // return value.
    return 1;
}
}  // namespace

std::optional<uintptr_t> getModuleBaseAddress(std::string_view name)
{
    ModuleSearch search{name, 0};
    // Zero means the scan went through every object without a match.
    if (dl_iterate_phdr(visitModule, &search) == 0)
        return std::nullopt;
    return search.address;
}
#endif

}  // namespace hook
