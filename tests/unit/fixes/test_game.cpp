/*
 * Tests the flamethrower and flame entity support against fake engine and server images. Fake
 * functions placed at the known offsets record each call in a shared list, so every test checks
 * both what the code returned and the order in which it reached the engine and the server library.
 * SetUp wires these fakes into the images, resets the three edicts and the object pool, and
 * publishes both bases in the globals before any test calls game::init or a factory. TearDown
 * undoes the install with game::deinit. The hooks are called directly as well as checked at the
 * redirected call sites.
 */
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <string>
#include <vector>

#include "../fake_image.hpp"
#include "core/globals.hpp"
#include "core/io.hpp"
#include "engine/offsets.hpp"
#include "fixes/game.hpp"

namespace {

using engine::Edict;
using engine::EntVars;

// What the engine and the server library saw, in order.
std::vector<std::string> calls;
// Index 0 serves the allocation failure test, 1 is the entry createEntity hands out, and 2 is a
// free entry holding a stale object. allocEntPrivateData logs these indexes as edict - edicts.
Edict edicts[3];
// The entry createEntity returns. It stays nullptr from SetUp unless a test sets it, so a factory
// called without an entry then has nothing to build in.
Edict* next_created = nullptr;
bool alloc_fails = false;
// Handed out in order by allocEntPrivateData. Each 600-byte slot holds either requested size (576
// or 512), and each case uses two slots.
alignas(8) unsigned char objects[4][600];
int objects_used = 0;
// Kept beside globals::server_base so that vtableName can rebuild the vtable addresses the
// factories are expected to install.
uintptr_t server_base = 0;

// Turns a vtable pointer into a name: the server base plus the flame or weapon offset, "other" for
// any other non-null pointer (such as the 0x1234 the fake constructor writes), and "none" for
// null.
std::string vtableName(void* object)
{
    void* vtable = static_cast<game::BaseEntityBasic*>(object)->vtable;
    if (vtable == reinterpret_cast<void*>(server_base + offsets::flame_vtable))
        return "flame";
    if (vtable == reinterpret_cast<void*>(server_base + offsets::weapon_flamethrower_vtable))
        return "weapon_flamethrower";
    return vtable ? "other" : "none";
}

Edict* createEntity()
{
    calls.push_back("createEntity");
    return next_created;
}
void* allocEntPrivateData(Edict* edict, int32_t size)
{
    // For example "alloc 1 576" when the weapon is built in edicts[1].
    calls.push_back("alloc " + std::to_string(edict - edicts) + " " + std::to_string(size));
    if (alloc_fails)
        return nullptr;
    // Stores the object in the edict as the engine does, so the test can read it back through
    // private_data.
    edict->private_data = objects[objects_used++];
    return edict->private_data;
}
void constructor(void* object)
{
    // The factory must overwrite this afterwards; if it did not, vtableName would report "other".
    static_cast<game::BaseEntityBasic*>(object)->vtable = reinterpret_cast<void*>(0x1234);  // its own, overwritten
    calls.push_back("constructor");
}
void onCreate(void* object)
{
    // The vtable seen at the time of the call shows that the factory installs its own before
    // on-create runs.
    calls.push_back("on_create " + vtableName(object));
}
void weaponPrecache()
{
    calls.push_back("weapon_precache");
}
void precacheOther(const char* name)
{
    calls.push_back(std::string("precache_other ") + name);
}
int engine_factory = 0;
// Stands in for the engine's own lookup. hkGetEntityInit forwards every name it does not handle to
// here, and &engine_factory marks that answer.
void* ownGetEntityInit(const char* name)
{
    calls.push_back(std::string("own ") + name);
    return &engine_factory;
}

struct Flamethrower : ::testing::Test {
    test::FakeImage hw{offsets::con_printf + 16};
    // Ends exactly at the end of the server's engine function table, which SetUp fills in.
    test::FakeImage server{offsets::server_engine_funcs + sizeof(engine::SrvEngineIntf)};

    void SetUp() override
    {
        globals::io = &systemIo();
        hw.function(offsets::con_printf, reinterpret_cast<const void*>(&test::fakeConsolePrint));
        hw.function(offsets::get_entity_init, reinterpret_cast<const void*>(&ownGetEntityInit));
        // Prepares the call site that game::init redirects to hkGetEntityInit.
        hw.callSite(offsets::get_entity_init_site);
        server.callSite(offsets::weapon_precache_site);
        server.function(offsets::weapon_precache, reinterpret_cast<const void*>(&weaponPrecache));
        server.function(offsets::util_precache_other_weapon, reinterpret_cast<const void*>(&precacheOther));
        server.function(offsets::base_entity_constructor, reinterpret_cast<const void*>(&constructor));
        server.function(offsets::base_player_weapon_on_create, reinterpret_cast<const void*>(&onCreate));
        auto* srv = server.at<engine::SrvEngineIntf>(offsets::server_engine_funcs);
        srv->createEntity = &createEntity;
        srv->PvAllocEntPrivateData = &allocEntPrivateData;
        globals::hw_base = hw.base();
        globals::server_base = server_base = server.base();
        test::consoleLines().clear();
        calls.clear();
        // Each entry starts free, with its entity vars pointing back at it. Being free is what
        // lets a factory tell a stale object from one in use.
        for (Edict& e : edicts) {
            e = Edict{};
            e.is_free = 1;
            vars(e)->containing_entity = &e;
        }
        next_created = nullptr;
        alloc_fails = false;
        objects_used = 0;
    }
    void TearDown() override
    {
        // Undoes whatever init installed, so that redirects and the initialized flag do not carry
        // into the next test.
        game::deinit();
        globals::hw_base = globals::server_base = 0;
    }

    static EntVars* vars(Edict& e) { return reinterpret_cast<EntVars*>(e.v); }
};

TEST_F(Flamethrower, InstallRedirectsBothSitesOnce)
{
    ASSERT_TRUE(game::init(server.base()));
    EXPECT_TRUE(game::initialized);
    EXPECT_EQ(server.callTarget(offsets::weapon_precache_site), reinterpret_cast<uintptr_t>(&game::hkWeapon_Precache));
    EXPECT_EQ(hw.callTarget(offsets::get_entity_init_site), reinterpret_cast<uintptr_t>(&game::hkGetEntityInit));
    // Rewriting the site shows that a second init returns true without writing the redirect again.
    server.callSite(offsets::weapon_precache_site);
    EXPECT_TRUE(game::init(server.base()));
    EXPECT_NE(server.callTarget(offsets::weapon_precache_site), reinterpret_cast<uintptr_t>(&game::hkWeapon_Precache));
    game::deinit();
    EXPECT_FALSE(game::initialized);
}

TEST_F(Flamethrower, FailedLookupRedirectKeepsThePrecacheOneAndStaysOff)
{
    // Without this page the lookup redirect fails, while the precache redirect, written first,
    // stays in place.
    hw.releasePage(offsets::get_entity_init_site);
    auto r = game::init(server.base());
    ASSERT_FALSE(r);
    EXPECT_FALSE(game::initialized);
    EXPECT_EQ(server.callTarget(offsets::weapon_precache_site), reinterpret_cast<uintptr_t>(&game::hkWeapon_Precache));
    EXPECT_EQ(test::consoleLines(),
        std::vector<std::string>{"Failed to hook GetEntityInit with " + std::string(errorName(r.error())) + "\n"});
}

TEST_F(Flamethrower, OnlyTheExactNamesGetOurFactories)
{
    // Only these two exact names return the flamethrower's own factories.
    EXPECT_EQ(game::hkGetEntityInit("weapon_flamethrower"), &game::weapon_flamethrower);
    EXPECT_EQ(game::hkGetEntityInit("flame"), &game::flame);
    // Differences in case, a suffix, a trailing space and the empty name all go to the engine's
    // lookup. The two exact names never reach it, which is why calls holds just five entries.
    for (const char* other : {"Flame", "flame2", "weapon_flamethrower ", "weapon_shotgun", ""})
        EXPECT_EQ(reinterpret_cast<void*>(game::hkGetEntityInit(other)), &engine_factory) << other;
    EXPECT_EQ(calls,
        (std::vector<std::string>{
            "own Flame", "own flame2", "own weapon_flamethrower ", "own weapon_shotgun", "own "}));
}

TEST_F(Flamethrower, FactoriesBuildTheObjectInTheEdict)
{
    struct Case {
        game::EntityFactory factory;
        std::string name, size;
        bool is_weapon;
    };
    // The weapon's object is 576 bytes, the flame's 512. Only the weapon gets the on-create call.
    const Case cases[] = {
        {&game::weapon_flamethrower, "weapon_flamethrower", "576", true}, {&game::flame, "flame", "512", false}};
    for (const auto& c : cases) {
        // Each case reruns SetUp so it starts from fresh edicts, a fresh pool and an empty call
        // list.
        SetUp();
        next_created = &edicts[1];
        edicts[1].is_free = 0;
        edicts[2].private_data = reinterpret_cast<void*>(0x5150);  // left by an earlier entity
        // A null entry makes the factory call createEntity, which returns edicts[1].
        c.factory(nullptr);  // the factory asks for a new entry
        c.factory(vars(edicts[2]));  // a free entry with a stale object gets a new one
        // edicts[1] is in use and already holds the object from the first call, so this call adds
        // nothing to calls.
        c.factory(vars(edicts[1]));  // an entry in use with an object is left alone
        std::vector<std::string> expected = {"createEntity", "alloc 1 " + c.size, "constructor"};
        if (c.is_weapon)
            expected.push_back("on_create " + c.name);
        expected.insert(expected.end(), {"alloc 2 " + c.size, "constructor"});
        if (c.is_weapon)
            expected.push_back("on_create " + c.name);
        EXPECT_EQ(calls, expected) << c.name;
        // Both built objects carry the expected vtable and point back at their own entity vars.
        for (int i : {1, 2}) {
            auto* object = static_cast<game::BaseEntityBasic*>(edicts[i].private_data);
            EXPECT_EQ(vtableName(object), c.name);
            EXPECT_EQ(object->pev, vars(edicts[i]));
        }
        EXPECT_EQ(test::consoleLines(), std::vector<std::string>(2, c.name + ": sucessfully returning\n"));
    }
}

TEST_F(Flamethrower, NoEntryOrNoMemoryIsReported)
{
    // next_created is null, so createEntity yields no entry and the flame factory stops before
    // allocating.
    game::flame(nullptr);
    alloc_fails = true;
    // edicts[0] is free and holds no object, so the weapon asks for 576 bytes and receives null.
    game::weapon_flamethrower(vars(edicts[0]));
    EXPECT_EQ(calls, (std::vector<std::string>{"createEntity", "alloc 0 576"}));
    EXPECT_EQ(test::consoleLines(),
        (std::vector<std::string>{"flame: failed to create edict\n", "weapon_flamethrower: failed to alloc entity\n"}));
}

TEST_F(Flamethrower, PrecacheAddsTheWeaponAfterTheOthers)
{
    // The engine's own precache runs first, then the flamethrower is precached by name.
    game::hkWeapon_Precache();
    EXPECT_EQ(calls, (std::vector<std::string>{"weapon_precache", "precache_other weapon_flamethrower"}));
    EXPECT_EQ(test::consoleLines(),
        (std::vector<std::string>{"hkWeapon_Precache: start\n", "hkWeapon_Precache: precached weapon_flamethrower\n",
            "hkWeapon_Precache: end\n"}));
}

}  // namespace

#endif
