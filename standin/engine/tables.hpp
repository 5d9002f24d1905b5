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

}  // namespace standin
