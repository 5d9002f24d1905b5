// Calling conventions of the game's code, spelled once.
#pragma once

#if defined(_WIN32)
// Member functions of the game's classes: object in ECX, callee pops.
#define VFUNC_CALL __attribute__((thiscall))
#else
// The object travels as the first C argument.
#define VFUNC_CALL
#endif

// The engine calls our hooks with the plain C convention on both systems.
#define HOOK_CALL __attribute__((cdecl))
