// The player model database: which model names have been asked of the model
// server since start (or the last reset command), the download requests for
// a missing model's two files, and the refresh of the player records once
// they have arrived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/Arena.hpp"
#include "core/errors.hpp"

class DownloadClient;

struct PlayerModelDb {
    enum class ModelFileType : uint8_t { mdl = 0, bmp = 1 };

    // Only the hash of a name is kept; two names with the same hash count as one.
    struct TriedModel {
        uint64_t model_name_hash;
    };

    // The model server's base address, an HTTPS address ending in "/"; a setting of the build, which checks
    // that the longest model file's address still fits kUrlSize bytes behind it.
    static const char DATA_REPO_DOMAIN[];
    static constexpr size_t kUrlSize = 256;

    DownloadClient* dl_client = nullptr;
    // The tried names, newest last: a flat array that grows in tried_allocator.
    TriedModel* tried_models_list = nullptr;
    size_t tried_count = 0;
    size_t tried_capacity = 0;
    Arena tried_allocator;
    // Names whose tried mark could not be stored for want of memory count as tried too, so each failure is
    // reported once and not on every set-up: the latest ones, one per player slot, in a ring of fixed size.
    static constexpr size_t kUnstoredNames = 32;
    uint64_t unstored_name_hashes[kUnstoredNames] = {};
    size_t unstored_count = 0;

    PlayerModelDb() = default;
    PlayerModelDb(const PlayerModelDb&) = delete;
    PlayerModelDb& operator=(const PlayerModelDb&) = delete;

    // Empties the tried list and gives all of its memory back.
    void deinit();

    // Takes finished model tasks off the download client's successful list and clears their players'
    // records, so that the engine resolves those models again. Skipped while the list is busy.
    void refreshDownloadedModels();
    bool hasTriedFetchForModel(std::string_view name) const;
    // Remembers name as tried; OutOfMemory when the list cannot grow (the name then still counts as tried
    // while it is among the latest such names).
    Result<> markTried(std::string_view name);
    // Queues the model file and its picture for player_slot; on failure the name is untried again.
    Result<> queueDownload(uint32_t player_slot, std::string_view name);
    // Forgets every tried name; the memory is kept for reuse.
    void resetTriedFetchModelList();

    static std::string_view extension(ModelFileType type) { return type == ModelFileType::mdl ? "mdl" : "bmp"; }
    static Result<std::string_view> buildModelInfoUrl(
        std::span<char> buffer, std::string_view name, ModelFileType type);
    static uint32_t calcRepoIndex(std::string_view lower_name);
};
