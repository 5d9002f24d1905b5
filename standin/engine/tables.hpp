#pragma once

#include "engine.hpp"

extern "C" {
STANDIN_HIDDEN extern unsigned char standin_player_models[32 * 524] STANDIN_SYMBOL(standin_int_player_models);
}

namespace standin {

inline constexpr int server_engine_func_count = 158;

void fillServerEngineFuncs(void** table) STANDIN_HIDDEN;
// Runs a command registered through the client table; false if unknown.
bool runCommand(const char* name) STANDIN_HIDDEN;
void setCvar(float value) STANDIN_HIDDEN;
// 0 for none.
void setLocalPlayer(int index) STANDIN_HIDDEN;

// Player models: the name a player (slot 0..31) asks for, and one set-up of
// that player through the studio interface's current entry, with the drawn
// entity's index (or no current entity). Says what came back: "resolved",
// "default", "null" or "other".
void setPlayerChoice(int player, const char* name) STANDIN_HIDDEN;
const char* drawPlayer(int player, int entity_index, bool has_entity) STANDIN_HIDDEN;

// The entity dictionary: entry index, its variables and its game object.
int edictCount() STANDIN_HIDDEN;
void setEdict(int index, bool is_free, bool stale_object) STANDIN_HIDDEN;
void* edictVars(int index) STANDIN_HIDDEN;
void* edictObject(int index) STANDIN_HIDDEN;
int lastCreatedEdict() STANDIN_HIDDEN;  // -1 before the first
bool isStaleObject(void* object) STANDIN_HIDDEN;

}  // namespace standin
