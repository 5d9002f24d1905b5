// The renderer hook: the studio interface's setupPlayerModel entry is ours
// while the client runs, so a player model that is missing locally gets
// queued for download, and the console command that forgets tried models.
#pragma once

#include <cstdint>

#include "core/errors.hpp"
#include "engine/callconv.hpp"
#include "engine/engine.hpp"

class Arena;

namespace renderer {

extern bool initialized;

// Replaces the studio interface entry and registers mvk_r_reset_models; OutOfMemory.
Result<> init(Arena& arena);
// Puts the engine's entry back; the command stays registered.
void deinit();

HOOK_CALL void* hkStudioSetupPlayerModel(int32_t player_index) noexcept;
HOOK_CALL void cmdResetModels() noexcept;

// The work for one drawn player: queues the player's model when it is missing.
void handlePlayerModel(const engine::ClEntity& entity, engine::PlayerModel& record);

}  // namespace renderer
