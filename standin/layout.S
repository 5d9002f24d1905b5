/* The places of layout.def, built for one library (STANDIN_LIB_<lib>) and one
   system. Each entry gets its own section; the build places the section so
   that the entry lands on its offset (see layout.cmake). */

#ifdef _WIN32
#define COL(linux_off, windows_off) windows_off
#define CODE_SECTION(name) .section .lay_##name, "xr"
#define DATA_SECTION(name) .section .lay_##name, "bw"
#define HIDE(sym)
#define EXPORT_CODE(sym) .section .drectve; .ascii " -export:" #sym
#define EXPORT_DATA(sym) .section .drectve; .ascii " -export:" #sym ",data"
#else
#define COL(linux_off, windows_off) linux_off
#define CODE_SECTION(name) .section .lay_##name, "ax", @progbits
#define DATA_SECTION(name) .section .lay_##name, "aw", @nobits
#define HIDE(sym) .hidden sym
#define EXPORT_CODE(sym)
#define EXPORT_DATA(sym)
#endif

#define ON_hw(...)
#define ON_client(...)
#define ON_server(...)
#define ON_miles(...)
#define ON_fmodex(...)
#if defined(STANDIN_LIB_hw)
#undef ON_hw
#define ON_hw(...) __VA_ARGS__
#elif defined(STANDIN_LIB_client)
#undef ON_client
#define ON_client(...) __VA_ARGS__
#elif defined(STANDIN_LIB_server)
#undef ON_server
#define ON_server(...) __VA_ARGS__
#elif defined(STANDIN_LIB_miles)
#undef ON_miles
#define ON_miles(...) __VA_ARGS__
#elif defined(STANDIN_LIB_fmodex)
#undef ON_fmodex
#define ON_fmodex(...) __VA_ARGS__
#endif

/* A symbol pair per entry: standin_lay_* is exported for the layout check,
   standin_int_* is hidden so that calls inside the library stay direct. */
#ifdef _WIN32
/* C names carry a leading underscore here; the export refers to that one. */
#define ENTRY_SYMBOLS(name) \
    .globl _standin_lay_##name; .globl standin_int_##name; \
    _standin_lay_##name:; standin_int_##name:
#else
#define ENTRY_SYMBOLS(name) \
    .globl standin_lay_##name; .globl standin_int_##name; HIDE(standin_int_##name); \
    standin_lay_##name:; standin_int_##name:
#endif

/* A call site: copy the caller's stack arguments, then CALL the original at
   byte 4 * (copied arguments) of the section. */
#define SITE_cdecl(name, off, nargs, target) \
    .if off; CODE_SECTION(name); ENTRY_SYMBOLS(name); \
    .rept nargs; pushl (4 * nargs)(%esp); .endr; \
    call target; \
    .if nargs; addl $(4 * nargs), %esp; .endif; \
    ret; \
    EXPORT_CODE(standin_lay_##name); .endif

#ifdef _WIN32
/* thiscall: the object stays in ECX, the original and this stub pop the arguments */
#define SITE_member(name, off, nargs, target) \
    .if off; CODE_SECTION(name); ENTRY_SYMBOLS(name); \
    .rept nargs; pushl (4 * nargs)(%esp); .endr; \
    call target; \
    ret $(4 * nargs); \
    EXPORT_CODE(standin_lay_##name); .endif
#else
/* the object is one more stack argument */
#define SITE_member(name, off, nargs, target) SITE_cdecl(name, off, (nargs + 1), target)
#endif

#define STANDIN_CALL(lib, name, l, w, nargs, conv, target) ON_##lib(SITE_##conv(name, COL(l, w), nargs, target))

/* A function entry: a jump to the stand-in's implementation, so that the
   launcher may overwrite the first five bytes (jump or return). */
#define STANDIN_FUNC(lib, name, l, w) ON_##lib( \
    .if COL(l, w); CODE_SECTION(name); ENTRY_SYMBOLS(name); \
    jmp standin_impl_##name; int3; int3; int3; \
    EXPORT_CODE(standin_lay_##name); .endif)

#define STANDIN_DATA(lib, name, l, w, size) ON_##lib( \
    .if COL(l, w); DATA_SECTION(name); ENTRY_SYMBOLS(name); \
    .skip size; \
    EXPORT_DATA(standin_lay_##name); .endif)

/* Written by hand below. */
#define STANDIN_BLOCK(lib, name, l, w)
#define STANDIN_INLINE_CALL(lib, name, l, w)

#include "layout.def"

#if defined(STANDIN_LIB_hw) && !defined(_WIN32)
/* Sys_InitGame. The launcher turns the CALL of the locale message into a
   jump back to the resume point, which has to finish the function. */
CODE_SECTION(sys_initgame_resume)
ENTRY_SYMBOLS(sys_initgame_resume)
    call standin_impl_sys_initgame_done
    ret
    .org 0x1003A8 - 0x10021C - 16, 0xcc
ENTRY_SYMBOLS(sys_initgame)
    .fill 16, 1, 0x90
ENTRY_SYMBOLS(sys_initgame_setlocale)
    call standin_impl_setlocale_message
    jmp standin_int_sys_initgame_resume
#endif

#ifndef _WIN32
.section .note.GNU-stack, "", @progbits
#endif
