// The engine's function tables: the client's table and the studio interface
// (at their fixed places), and the table handed to the server library.

#include <cstdio>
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

void addCommand(const char* name, void (*handler)())
{
    trace("addCommand", name ? name : "(null)");
    if (!name || g_command_count == 64)
        return;
    Command& command = g_commands[g_command_count++];
    strncpy(command.name, name, sizeof command.name - 1);
    command.handler = handler;
}

void* getLocalPlayer()
{
    return g_has_local_player ? g_local_player : nullptr;
}

Cvar* findCvar(const char* name)
{
    Cvar* found = name && strcmp(name, g_voice_scale.name) == 0 ? &g_voice_scale : nullptr;
    trace("findCvar", name ? name : "(null)", found ? "found" : "null");
    return found;
}

void* getCurrentEntity()
{
    return g_current_entity;
}

// Player models: what each player asked for (from the scenario), the model
// every player entity shows until its own is found, and one resolved model per slot.
constexpr size_t model_name_size = 260;
char g_player_choice[32][model_name_size];
alignas(4) unsigned char g_default_model[64];
alignas(4) unsigned char g_resolved_models[32][64];
alignas(4) unsigned char g_drawn_entity[3000];

unsigned char* playerRecord(int player)
{
    return &standin_player_models[player * 524];
}

void* recordModel(int player)
{
    void* model;
    memcpy(&model, playerRecord(player) + 520, sizeof model);
    return model;
}

// The engine's own set-up: an empty record takes the player's choice and is
// resolved through the file system; a missing model falls back to the default.
void* setupPlayerModel(int player)
{
    trace("setupPlayerModel", dec(player).text);
    if (player < 0 || player >= 32)
        return nullptr;
    unsigned char* record = playerRecord(player);
    char* desired = reinterpret_cast<char*>(record);
    if (desired[0] == '\0' && g_player_choice[player][0] != '\0') {
        memcpy(desired, g_player_choice[player], model_name_size);
        char path[model_name_size * 2 + 32];
        snprintf(path, sizeof path, "models/player/%s/%s.mdl", desired, desired);
        bool found = standin_fn_file_exists(path);
        void* model = found ? g_resolved_models[player] : g_default_model;
        memcpy(record + 520, &model, sizeof model);
        trace("player_model", dec(player).text, desired, found ? "found" : "default");
    }
    return recordModel(player);
}

// Server side: a small entity dictionary of 804-byte entries; the game object
// pointer at 124, the entity's variables from 128, their edict pointer at 128 + 520.
constexpr int edict_count = 4;
alignas(4) unsigned char g_edicts[edict_count][804];
alignas(4) unsigned char g_stale_object[16];
int g_last_created = -1;

void setEdictFree(int index, bool is_free)
{
    int32_t flag = is_free ? 1 : 0;
    memcpy(g_edicts[index], &flag, sizeof flag);
    void* self = g_edicts[index];
    memcpy(g_edicts[index] + 128 + 520, &self, sizeof self);
}

void* createEntity()
{
    for (int i = 0; i < edict_count; ++i) {
        int32_t is_free;
        memcpy(&is_free, g_edicts[i], sizeof is_free);
        if (is_free) {
            setEdictFree(i, false);
            void* none = nullptr;
            memcpy(g_edicts[i] + 124, &none, sizeof none);
            g_last_created = i;
            trace("createEntity", dec(i).text);
            return g_edicts[i];
        }
    }
    trace("createEntity", "null");
    return nullptr;
}

// Game objects live until the engine library is unloaded, as the real engine's
// level memory does; kept here so they are released then.
void* g_private_data[64];
int g_private_count = 0;

__attribute__((destructor)) void freePrivateData()
{
    for (int i = 0; i < g_private_count; ++i)
        free(g_private_data[i]);
    g_private_count = 0;
}

void* allocEntPrivateData(void* edict, int size)
{
    void* data = size > 0 && g_private_count < 64 ? calloc(1, static_cast<size_t>(size)) : nullptr;
    if (data)
        g_private_data[g_private_count++] = data;
    if (edict)
        memcpy(static_cast<unsigned char*>(edict) + 124, &data, sizeof data);
    trace("pvAllocEntPrivateData", dec(size).text);
    return data;
}

}  // namespace

void fillEngineTables()
{
    for (int i = 0; i < edict_count; ++i)
        setEdictFree(i, true);
    standin_client_engine_funcs[17] = reinterpret_cast<void*>(&addCommand);
    standin_client_engine_funcs[51] = reinterpret_cast<void*>(&getLocalPlayer);
    standin_client_engine_funcs[72] = reinterpret_cast<void*>(&findCvar);
    standin_studio_api[6] = reinterpret_cast<void*>(&getCurrentEntity);
    standin_studio_api[31] = reinterpret_cast<void*>(&setupPlayerModel);
}

void setPlayerChoice(int player, const char* name)
{
    memset(g_player_choice[player], 0, model_name_size);
    strncpy(g_player_choice[player], name, model_name_size - 1);
}

const char* drawPlayer(int player, int entity_index, bool has_entity)
{
    memcpy(g_drawn_entity, &entity_index, sizeof entity_index);
    void* shown = g_default_model;
    memcpy(g_drawn_entity + 2964, &shown, sizeof shown);
    g_current_entity = has_entity ? g_drawn_entity : nullptr;
    auto setup = reinterpret_cast<void* (*)(int)>(standin_studio_api[31]);
    void* result = setup(player);
    g_current_entity = nullptr;
    if (!result)
        return "null";
    if (result == g_default_model)
        return "default";
    return player >= 0 && player < 32 && result == g_resolved_models[player] ? "resolved" : "other";
}

void setEdict(int index, bool is_free, bool stale_object)
{
    setEdictFree(index, is_free);
    void* object = stale_object ? g_stale_object : nullptr;  // what a freed entity may leave behind
    memcpy(g_edicts[index] + 124, &object, sizeof object);
}

void* edictVars(int index)
{
    return g_edicts[index] + 128;
}

int edictCount()
{
    return edict_count;
}

int lastCreatedEdict()
{
    return g_last_created;
}

bool isStaleObject(void* object)
{
    return object == g_stale_object;
}

void* edictObject(int index)
{
    void* object;
    memcpy(&object, g_edicts[index] + 124, sizeof object);
    return object;
}

void fillServerEngineFuncs(void** table)
{
    memset(table, 0, server_engine_func_count * sizeof(void*));
    table[21] = reinterpret_cast<void*>(&createEntity);
    table[63] = reinterpret_cast<void*>(&allocEntPrivateData);
}

bool runCommand(const char* name)
{
    for (int i = 0; i < g_command_count; ++i) {
        if (strcmp(g_commands[i].name, name) == 0) {
            trace("command", name);
            if (g_commands[i].handler)
                g_commands[i].handler();
            return true;
        }
    }
    return false;
}

void setCvar(float value)
{
    g_voice_scale.value = value;
}

void setLocalPlayer(int index)
{
    g_has_local_player = index > 0;
    memcpy(g_local_player, &index, sizeof index);
}

}  // namespace standin
