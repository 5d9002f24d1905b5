/*
 * Keeps track of which player model names have already been asked of the model server, queues the
 * downloads of a missing model's two files, and clears the engine's player records once those
 * downloads finish. Tried names are kept only as wyhash values, in an array that grows in an
 * arena, plus a fixed ring for the names whose entry could not be stored. queueDownload marks a
 * name as tried before creating any task and takes the mark back when a later step fails.
 * refreshDownloadedModels reads the download client's list of finished tasks only while holding
 * that list's lock.
 */
#include "models/PlayerModelDb.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/globals.hpp"
#include "core/io.hpp"
#include "core/wyhash.hpp"
#include "downloads/DownloadClient.hpp"
#include "engine/console_log.hpp"
#include "engine/engine.hpp"
#include "models/model_name.hpp"

namespace {

constexpr const char* kScope = "player_model_db";
// This buffer must hold "models/player/" and the name.
constexpr size_t kSubDirSize = 128;
// This buffer must hold the name, a dot and the extension.
constexpr size_t kFileNameSize = 64;

// The pieces into a fixed buffer, without a terminator; NoSpaceLeft when they do not fit.
Result<std::string_view> join(std::span<char> buffer, std::initializer_list<std::string_view> pieces)
{
    size_t len = 0;
    for (std::string_view piece : pieces) {
        // No terminator is written, so the pieces may fill the buffer exactly.
        if (piece.size() > buffer.size() - len)
            return fail(Error::NoSpaceLeft);
        std::memcpy(buffer.data() + len, piece.data(), piece.size());
        len += piece.size();
    }
    return std::string_view(buffer.data(), len);
}

}  // namespace

// Destroying the arena and constructing it again gives all of its memory back, unlike
// resetTriedFetchModelList, which keeps the memory.
void PlayerModelDb::deinit()
{
    tried_models_list = nullptr;
    tried_count = tried_capacity = 0;
    unstored_count = 0;
    tried_allocator.~Arena();
    new (&tried_allocator) Arena();
}

void PlayerModelDb::refreshDownloadedModels()
{
    // When the lock is busy, the finished tasks wait for a later call.
    if (!dl_client || !dl_client->success_task_lock.tryLock())
        return;
    auto& list = dl_client->successful_tasks_list;
    for (DownloadClient::Task* task = list.first; task;) {
        // The next task is read before remove unlinks this one.
        DownloadClient::Task* next = task->node.next;
        if (task->resource.type == DownloadClient::Task::ResourceType::model) {
            // The task's memory stays with the download client until its next reset.
            list.remove(task);
            uintptr_t index = task->resource.target_player_index;
            if (index < engine::kPlayerModelCount) {
                engine::PlayerModel& record = engine::getDmPlayerModels()[index];
                record.desired_model_name[0] = '\0';
                record.model = nullptr;
            } else {
                consoleLog(Level::err, kScope, "PlayerModelDB: tried to update invalid player index {} with model {}!",
                    static_cast<unsigned long>(index), task->target_name);
            }
        }
        task = next;
    }
    dl_client->success_task_lock.unlock(*globals::io);
}

bool PlayerModelDb::hasTriedFetchForModel(std::string_view name) const
{
    uint64_t hash = wyhash(0, name);
    // unstored_count keeps counting past the ring's size. After 40 failures, every one of the 32
    // slots holds one of the latest 32 hashes.
    for (size_t i = 0; i < std::min(unstored_count, kUnstoredNames); ++i) {
        if (unstored_name_hashes[i] == hash)
            return true;
    }
    // A linear scan over every tried hash.
    for (size_t i = 0; i < tried_count; ++i) {
        if (tried_models_list[i].model_name_hash == hash)
            return true;
    }
    return false;
}

Result<> PlayerModelDb::markTried(std::string_view name)
{
    if (tried_count == tried_capacity) {
        // The capacity doubles, starting from 16; the old array stays in the arena until a reset.
        size_t capacity = tried_capacity ? tried_capacity * 2 : 16;
        auto* grown =
            static_cast<TriedModel*>(tried_allocator.alloc(capacity * sizeof(TriedModel), alignof(TriedModel)));
        if (!grown) {
            // The name still counts as tried through the ring, even though the array could not
            // grow.
            unstored_name_hashes[unstored_count++ % kUnstoredNames] = wyhash(0, name);
            return fail(Error::OutOfMemory);
        }
        if (tried_count)
            std::memcpy(grown, tried_models_list, tried_count * sizeof(TriedModel));
        tried_models_list = grown;
        tried_capacity = capacity;
    }
    // The seed 0 matches the one used in hasTriedFetchForModel, so the hashes compare equal.
    tried_models_list[tried_count++] = {wyhash(0, name)};
    return {};
}

Result<> PlayerModelDb::queueDownload(uint32_t player_slot, std::string_view name)
{
    // Another player's name must never reach a path outside its own folder.
    if (!model_name::isSafe(name))
        return fail(Error::InvalidModelName);
    // The mark comes first, so a name that is being fetched is never queued again on later calls.
    if (auto r = markTried(name); !r)
        return r;
    // Drops the newest entry, which is the one markTried has just appended for this call.
    auto untried = [this](Error e) {
        --tried_count;
        return fail(e);
    };

    char sub_dir_buf[kSubDirSize];
    auto sub_dir = join(sub_dir_buf, {"models/player/", name});
    if (!sub_dir)
        return untried(sub_dir.error());

    DownloadClient::Task* tasks[2];
    for (ModelFileType type : {ModelFileType::mdl, ModelFileType::bmp}) {
        char file_name_buf[kFileNameSize];
        auto file_name = join(file_name_buf, {name, ".", extension(type)});
        if (!file_name)
            return untried(file_name.error());
        char url_buf[kUrlSize];
        auto url = buildModelInfoUrl(url_buf, name, type);
        if (!url)
            return untried(url.error());
        DownloadClient::QueueArguments args{
            {DownloadClient::Task::ResourceType::model, player_slot}, *url, *sub_dir, *file_name};
        auto task = dl_client->createTask(args);
        if (!task)
            return untried(task.error());
        // The tasks are indexed by the type's value: 0 for the model and 1 for the picture.
        tasks[static_cast<size_t>(type)] = *task;
    }
    // The tasks are queued only after both of them have been created.
    dl_client->queueMany(tasks, 2);
    return {};
}

void PlayerModelDb::resetTriedFetchModelList()
{
    tried_models_list = nullptr;
    tried_count = tried_capacity = 0;
    unstored_count = 0;
    // The memory is kept for reuse, and the ring of unstored names is forgotten too.
    tried_allocator.reset();
}

Result<std::string_view> PlayerModelDb::buildModelInfoUrl(
    std::span<char> buffer, std::string_view name, ModelFileType type)
{
    return model_name::buildModelInfoUrl(buffer.data(), buffer.size(), DATA_REPO_DOMAIN, name, extension(type));
}

uint32_t PlayerModelDb::calcRepoIndex(std::string_view lower_name)
{
    return model_name::calcRepoIndex(lower_name);
}
