/*
 * Gives the Linux server library working flamethrower entities. init redirects two calls, one to
 * Weapon_Precache in the server library and one to the engine's entity-class lookup. After that,
 * hkGetEntityInit hands out our factories for "weapon_flamethrower" and "flame" and passes every
 * other name on. Both factories go through build, which allocates the object at its class size,
 * runs the base constructor and installs the class's table and pev. init needs hw_base and the
 * given server_base to be the current load addresses.
 */
#include "fixes/game.hpp"

#if !defined(_WIN32)

#include <cstring>

#include "core/globals.hpp"
#include "engine/offsets.hpp"
#include "engine/sven.hpp"
#include "patching/hook.hpp"

namespace game {

bool initialized = false;

namespace {

template <class Fn>
Fn serverFunction(offsets::Offset offset)
{
    return reinterpret_cast<Fn>(globals::server_base + offset);
}

struct EntityClass {
    const char* name;
    int32_t size;
    offsets::Offset vtable;
    bool is_weapon;
};

constexpr EntityClass kWeaponFlamethrower{
    "weapon_flamethrower", kWeaponFlamethrowerSize, offsets::weapon_flamethrower_vtable, true};
constexpr EntityClass kFlame{"flame", kFlameSize, offsets::flame_vtable, false};

void build(const EntityClass& cls, engine::EntVars* pev)
{
    engine::SrvEngineIntf* srv = engine::getServerEngine();
    // A null pev asks for a new entity: an edict is created and the EntVars held inline in its v
    // are used.
    if (!pev) {
        engine::Edict* created = srv->createEntity();
        if (!created) {
            sven::conPrintf("{}: failed to create edict\n", cls.name);
            return;
        }
        pev = reinterpret_cast<engine::EntVars*>(created->v);
    }
    engine::Edict* edict = pev->containing_entity;
    // A live entity keeps the object it has; a free one may still carry a stale pointer.
    if (edict->is_free == 0 && edict->private_data)
        return;
    void* object = srv->PvAllocEntPrivateData(edict, cls.size);
    if (!object) {
        sven::conPrintf("{}: failed to alloc entity\n", cls.name);
        return;
    }
    // vtable and pev are set after the constructor, so whatever it left in the first two words is
    // replaced.
    serverFunction<HOOK_CALL void (*)(void*)>(offsets::base_entity_constructor)(object);
    auto* basic = static_cast<BaseEntityBasic*>(object);
    basic->vtable = reinterpret_cast<void*>(globals::server_base + cls.vtable);
    basic->pev = pev;
    // Only kWeaponFlamethrower sets is_weapon, so only it gets the weapon creation step.
    if (cls.is_weapon)
        serverFunction<HOOK_CALL void (*)(void*)>(offsets::base_player_weapon_on_create)(object);
    sven::conPrintf("{}: sucessfully returning\n", cls.name);
}

}  // namespace

Result<> init(uintptr_t server_base)
{
    // A repeat call changes nothing and succeeds.
    if (initialized)
        return {};
    if (auto r = hook::relCall(
            server_base + offsets::weapon_precache_site, reinterpret_cast<const void*>(&hkWeapon_Precache));
        !r) {
        sven::conPrintf("Failed to hook Weapon_Precache with {}\n", r.error());
        return r;
    }
    // If this second redirect fails, the first stays in place and initialized stays false.
    if (auto r = hook::relCall(
            globals::hw_base + offsets::get_entity_init_site, reinterpret_cast<const void*>(&hkGetEntityInit));
        !r) {
        sven::conPrintf("Failed to hook GetEntityInit with {}\n", r.error());
        return r;
    }
    initialized = true;
    return {};
}

void deinit()
{
    // The redirects stay: the bytes they replaced were never kept.
    initialized = false;
}

HOOK_CALL EntityFactory hkGetEntityInit(const char* class_name) noexcept
{
    if (std::strcmp(class_name, kWeaponFlamethrower.name) == 0)
        return &weapon_flamethrower;
    if (std::strcmp(class_name, kFlame.name) == 0)
        return &flame;
    // Every other class name falls through to the engine's own lookup at get_entity_init.
    auto own = reinterpret_cast<HOOK_CALL EntityFactory (*)(const char*)>(globals::hw_base + offsets::get_entity_init);
    return own(class_name);
}

HOOK_CALL void weapon_flamethrower(engine::EntVars* pev) noexcept
{
    build(kWeaponFlamethrower, pev);
}

HOOK_CALL void flame(engine::EntVars* pev) noexcept
{
    build(kFlame, pev);
}

HOOK_CALL void hkWeapon_Precache() noexcept
{
    sven::conPrintf("hkWeapon_Precache: start\n");
    // The original precache runs first, and the flamethrower is then precached through the weapon
    // precache helper.
    serverFunction<HOOK_CALL void (*)()>(offsets::weapon_precache)();
    serverFunction<HOOK_CALL void (*)(const char*)>(offsets::util_precache_other_weapon)(kWeaponFlamethrower.name);
    sven::conPrintf("hkWeapon_Precache: precached weapon_flamethrower\n");
    sven::conPrintf("hkWeapon_Precache: end\n");
}

}  // namespace game

#endif
