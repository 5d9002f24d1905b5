// Calling conventions of the game's code, spelled once.
#pragma once

#if defined(_WIN32)
// Member functions of the game's classes: object in ECX, callee pops.
#define VFUNC_CALL __attribute__((thiscall))
#else
// The object travels as the first C argument.
#define VFUNC_CALL
#endif

// The engine calls our hooks with the plain C convention on both systems. The
// game's code keeps the stack only 4-byte aligned (MSVC on Windows, hand-written
// call sites), while our code and libopus may spill to 16-byte-aligned slots:
// every hook realigns on entry.
#define HOOK_CALL __attribute__((cdecl, force_align_arg_pointer))
// A member function of ours that the game calls through one of its tables.
#define VFUNC_HOOK VFUNC_CALL __attribute__((force_align_arg_pointer))
