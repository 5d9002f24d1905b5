// Changes to the game's code: 5-byte relative call and jump redirects, raw
// byte writes, and load addresses of libraries already in the process.
// Nothing written here is remembered, so nothing can be undone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/errors.hpp"

namespace hook {

inline constexpr uintptr_t kPageSize = 4096;

// Each write changes the protection of one page, so bytes that would cross
// into the next page are refused with CrossesPageBoundary.

// Turns the 5-byte CALL at address into a call of call_target.
Result<> relCall(uintptr_t address, const void* call_target);
// Puts a 5-byte JMP to jump_target over the entry of a function.
Result<> relJump(uintptr_t address, const void* jump_target);
// Stores the bytes at address.
Result<> writeBytesRwx(uintptr_t address, std::span<const uint8_t> bytes);

template <class T>
Result<> writeValueRwx(uintptr_t address, const T& value)
{
    return writeBytesRwx(address, {reinterpret_cast<const uint8_t*>(&value), sizeof value});
}

// The 5 bytes of a relative CALL (E8) or JMP (E9) from site to target.
void encodeRel32(uint8_t out[5], uint8_t opcode, uintptr_t site, uintptr_t target);

// Load address of the loaded library whose file-name stem is name (hw, libMiles, libfmodex).
std::optional<uintptr_t> getModuleBaseAddress(std::string_view name);

// The base name of a path without its last extension: "/a/libMiles.so.1" gives "libMiles.so".
std::string_view fileStem(std::string_view path);

}  // namespace hook
