// The places in the game's libraries, one constant per row of offsets.def:
// this system's column, an array for a row of several sites, and a value of
// type None where this system has no such place (any use of it fails to build).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace offsets {
using Offset = uintptr_t;

struct None { };
inline constexpr None none;

enum class Kind { call_site, jump_site, entry, function, code, table, slot, data };

template <class... Values>
constexpr std::array<Offset, sizeof...(Values)> sites(Values... values)
{
    return {static_cast<Offset>(values)...};
}

namespace detail {
constexpr Offset column(Offset value)
{
    return value;
}
constexpr None column(None)
{
    return {};
}
template <size_t N>
constexpr std::array<Offset, N> column(const std::array<Offset, N>& values)
{
    return values;
}
}  // namespace detail

#if defined(_WIN32)
#define OFFSET(library, name, kind, linux_value, windows_value)                                                        \
    inline constexpr auto name = detail::column(windows_value);
#else
#define OFFSET(library, name, kind, linux_value, windows_value)                                                        \
    inline constexpr auto name = detail::column(linux_value);
#endif
#include "offsets.def"
#undef OFFSET

// The launcher writes five bytes at these places; the write must stay inside
// one page, since only that page's protection is changed (load addresses are
// page-aligned, so the offset alone decides).
constexpr bool fitsInPage(Kind kind, Offset offset)
{
    bool writes_five = kind == Kind::call_site || kind == Kind::jump_site || kind == Kind::entry;
    return !writes_five || (offset & 0xFFF) <= 0x1000 - 5;
}
constexpr bool fitsInPage(Kind, None)
{
    return true;
}
template <size_t N>
constexpr bool fitsInPage(Kind kind, const std::array<Offset, N>& places)
{
    for (Offset offset : places)
        if (!fitsInPage(kind, offset))
            return false;
    return true;
}

// Both columns, whichever system is built.
#define OFFSET(library, name, kind, linux_value, windows_value)                                                        \
    static_assert(fitsInPage(Kind::kind, detail::column(linux_value)), #name " crosses a page on Linux");              \
    static_assert(fitsInPage(Kind::kind, detail::column(windows_value)), #name " crosses a page on Windows");
#include "offsets.def"
#undef OFFSET

// The five bytes of a relative JMP from one place to another of the same library.
constexpr std::array<uint8_t, 5> relJumpBytes(Offset site, Offset target)
{
    auto displacement = static_cast<uint32_t>(target - site - 5);
    return {0xE9, static_cast<uint8_t>(displacement), static_cast<uint8_t>(displacement >> 8),
        static_cast<uint8_t>(displacement >> 16), static_cast<uint8_t>(displacement >> 24)};
}

#if !defined(_WIN32)
// Turns the locale message's CALL into a jump to the rest of Sys_InitGame.
inline constexpr auto sys_init_game_setlocale_jump = relJumpBytes(sys_init_game_setlocale_site, sys_init_game_resume);
#endif

}  // namespace offsets
