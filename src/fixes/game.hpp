// The flamethrower entities of the server library (Linux): its
// weapon_flamethrower and flame are built by our own factories, and the
// weapon is precached with the others.
#pragma once

#if !defined(_WIN32)

#include <cstdint>

#include "core/errors.hpp"
#include "engine/callconv.hpp"
#include "engine/engine.hpp"

namespace game {

// The first two words of every game object of the server library.
struct BaseEntityBasic {
    void* vtable;
    engine::EntVars* pev;
};
static_assert(sizeof(BaseEntityBasic) == 8);

inline constexpr int32_t kWeaponFlamethrowerSize = 576;
inline constexpr int32_t kFlameSize = 512;

using EntityFactory = HOOK_CALL void (*)(engine::EntVars* pev);

extern bool initialized;

Result<> init(uintptr_t server_base);
void deinit();

HOOK_CALL EntityFactory hkGetEntityInit(const char* class_name) noexcept;
HOOK_CALL void weapon_flamethrower(engine::EntVars* pev) noexcept;
HOOK_CALL void flame(engine::EntVars* pev) noexcept;
HOOK_CALL void hkWeapon_Precache() noexcept;

}  // namespace game

#endif
