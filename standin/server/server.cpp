// The game's server library: holds the server engine function table (filled
// through its entry), the weapon precache and the entity helpers the
// launcher calls.

#include <cstring>

#include "../common/record.hpp"

using namespace standin;

// The macro declares the function hidden, with STANDIN_SYMBOL(name) attached. It then opens a
// C-linkage definition of the same function, so the braces that follow the macro are its body.
#define STANDIN_C(ret, name, params)                                                                                   \
    extern "C" STANDIN_HIDDEN ret name params STANDIN_SYMBOL(name);                                                    \
    extern "C" ret name params

#ifndef _WIN32
extern "C" {
// Its size of 158 is the only count standin_server_entry accepts when copying in the engine's
// table.
STANDIN_HIDDEN extern void* standin_server_engine_funcs[158] STANDIN_SYMBOL(standin_int_server_engine_funcs);
STANDIN_HIDDEN extern void* standin_flame_vtable[64] STANDIN_SYMBOL(standin_int_flame_vtable);
STANDIN_HIDDEN extern void* standin_weapon_flamethrower_vtable[64] STANDIN_SYMBOL(
    standin_int_weapon_flamethrower_vtable);
STANDIN_HIDDEN void standin_site_weapon_precache() STANDIN_SYMBOL(standin_int_weapon_precache_site);
}

STANDIN_C(void, standin_impl_weapon_precache, ())
{
    trace("weapon_precache");
}

STANDIN_C(void, standin_impl_util_precache_other_weapon, (const char* class_name))
{
    trace("precache_other_weapon", class_name ? class_name : "(null)");
}

STANDIN_C(void, standin_impl_base_entity_constructor, (void* object))
{
    trace("base_entity_constructor", object ? "nonnull" : "null");
}

STANDIN_C(void, standin_impl_base_player_weapon_on_create, (void* object))
{
    trace("base_player_weapon_on_create", object ? "nonnull" : "null");
}

namespace {

void entityMethod(void*)
{
    trace("entity_method");
}

// At load, all 64 slots of both virtual tables are pointed at entityMethod. Any virtual call on a
// flame or weapon_flamethrower object then traces entity_method.
__attribute__((constructor)) void onLoad()
{
    for (void*& slot : standin_flame_vtable)
        slot = reinterpret_cast<void*>(&entityMethod);
    for (void*& slot : standin_weapon_flamethrower_vtable)
        slot = reinterpret_cast<void*>(&entityMethod);
}

}  // namespace
#endif

STANDIN_EXPORT void standin_server_entry(void** engine_funcs, int count)
{
#ifndef _WIN32
    // The table is copied only when the pointer is non-null and the count is exactly 158.
    // Otherwise the held table stays as it was, and the call is still traced either way.
    if (engine_funcs && count == 158)
        memcpy(standin_server_engine_funcs, engine_funcs, sizeof standin_server_engine_funcs);
#endif
    trace("server_entry", engine_funcs ? "nonnull" : "null", dec(count).text);
}

// The class of a game object, told by its virtual table.
STANDIN_EXPORT const char* standin_server_object_class(void* object)
{
#ifdef _WIN32
    return "unknown";
#else
    // The object's first pointer-sized word is read as its virtual table pointer and compared by
    // address, so the object must be non-null and at least one pointer long.
    void* vtable;
    memcpy(&vtable, object, sizeof vtable);
    if (vtable == standin_flame_vtable)
        return "flame";
    if (vtable == standin_weapon_flamethrower_vtable)
        return "weapon_flamethrower";
    return "unknown";
#endif
}

STANDIN_EXPORT bool standin_server_precache()
{
#ifdef _WIN32
    return false;
#else
    // Outside Windows the result is always true once the call through the precache site returns.
    // Windows builds return false without calling anything.
    standin_site_weapon_precache();
    return true;
#endif
}
