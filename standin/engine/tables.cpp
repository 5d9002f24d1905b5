// The engine's function tables: the client's table and the studio interface
// (at their fixed places), and the table handed to the server library.

#include <cstdlib>
#include <cstring>

#include "tables.hpp"

namespace standin {

namespace {

struct Command {
    char name[64];
    void (*handler)();
};
Command g_commands[64];
int g_command_count = 0;

Cvar g_voice_scale = {"voice_scale", "1", 0, 1.0f, nullptr};

// Client entity records are 3000 bytes; the index is the first field.
alignas(4) unsigned char g_local_player[3000];
bool g_has_local_player = false;
void* g_current_entity = nullptr;

void addCommand(const char* name, void (*handler)()) {
    trace("addCommand", name ? name : "(null)");
    if (!name || g_command_count == 64) return;
    Command& command = g_commands[g_command_count++];
    strncpy(command.name, name, sizeof command.name - 1);
    command.handler = handler;
}

void* getLocalPlayer() { return g_has_local_player ? g_local_player : nullptr; }

Cvar* findCvar(const char* name) {
    Cvar* found = name && strcmp(name, g_voice_scale.name) == 0 ? &g_voice_scale : nullptr;
    trace("findCvar", name ? name : "(null)", found ? "found" : "null");
    return found;
}

void* getCurrentEntity() { return g_current_entity; }

void* setupPlayerModel(int player) {
    trace("setupPlayerModel", dec(player).text);
    return player >= 0 && player < 32 ? &standin_player_models[player * 524] : nullptr;
}

// Server side: entity dictionary entries are 804 bytes, the game object at 124.
void* createEntity() {
    void* edict = calloc(1, 804);
    trace("createEntity", edict ? "ok" : "null");
    return edict;
}

void* allocEntPrivateData(void* edict, int size) {
    void* data = size > 0 ? calloc(1, static_cast<size_t>(size)) : nullptr;
    if (edict) memcpy(static_cast<unsigned char*>(edict) + 124, &data, sizeof data);
    trace("pvAllocEntPrivateData", dec(size).text);
    return data;
}

}  // namespace

void fillEngineTables() {
    standin_client_engine_funcs[17] = reinterpret_cast<void*>(&addCommand);
    standin_client_engine_funcs[51] = reinterpret_cast<void*>(&getLocalPlayer);
    standin_client_engine_funcs[72] = reinterpret_cast<void*>(&findCvar);
    standin_studio_api[6] = reinterpret_cast<void*>(&getCurrentEntity);
    standin_studio_api[31] = reinterpret_cast<void*>(&setupPlayerModel);
}

void fillServerEngineFuncs(void** table) {
    memset(table, 0, server_engine_func_count * sizeof(void*));
    table[21] = reinterpret_cast<void*>(&createEntity);
    table[63] = reinterpret_cast<void*>(&allocEntPrivateData);
}

bool runCommand(const char* name) {
    for (int i = 0; i < g_command_count; ++i) {
        if (strcmp(g_commands[i].name, name) == 0) {
            trace("command", name);
            if (g_commands[i].handler) g_commands[i].handler();
            return true;
        }
    }
    return false;
}

void setCvar(float value) { g_voice_scale.value = value; }

void setLocalPlayer(int index) {
    g_has_local_player = index > 0;
    memcpy(g_local_player, &index, sizeof index);
}

}  // namespace standin
