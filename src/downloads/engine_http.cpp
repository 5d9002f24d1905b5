/*
 * Replaces the engine's HTTP download functions with handlers that queue map files on the shared
 * DownloadClient, show its progress and remember maps whose HTTP download has run. init() patches
 * every site and must succeed before any handler is reached. Queueing sets is_downloading, so
 * hkCL_HTTPUpdate counts the client's map tasks on each call until all have ended, then marks the
 * map, resets the client and queues a retry. Stop, cancel and disconnect abort the client; only
 * cancel also forgets the marks.
 */
#include "downloads/engine_http.hpp"

#include <cstring>
#include <new>
#include <string_view>

#include "core/Arena.hpp"
#include "core/fmt.hpp"
#include "core/globals.hpp"
#include "core/wyhash.hpp"
#include "downloads/DownloadClient.hpp"
#include "downloads/resource_path.hpp"
#include "engine/offsets.hpp"
#include "engine/sven.hpp"
#include "patching/hook.hpp"

namespace engine_http {

namespace {

using ResourceType = DownloadClient::Task::ResourceType;

constexpr size_t kUrlCapacity = 256;
// The engine's field may fill all 128 bytes with no terminator, so its length is found with
// strnlen bounded by this value.
constexpr size_t kDownloadUrlField = 128;  // the engine's field, without its terminator

// The maps for which HTTP download must not be offered again; it survives reconnects.
Arena marked_arena;
// Grows by doubling into marked_arena; a grown list leaves its old block in the arena, which is
// freed only when the arena is reset or rebuilt.
struct MarkedList {
    MarkedResource* items = nullptr;
    size_t len = 0;
    size_t capacity = 0;
} marked_maps_list;

void forgetMarkedMaps()
{
    marked_maps_list = {};
}

Result<> appendMarked(uint64_t hash)
{
    // Example: with 16 entries and capacity 16, a 32-entry block is allocated and the 16 entries
    // copied over; on allocation failure the list is left as it was.
    if (marked_maps_list.len == marked_maps_list.capacity) {
        size_t capacity = marked_maps_list.capacity ? marked_maps_list.capacity * 2 : 16;
        auto* grown = static_cast<MarkedResource*>(
            marked_arena.alloc(capacity * sizeof(MarkedResource), alignof(MarkedResource)));
        if (!grown)
            return fail(Error::OutOfMemory);
        if (marked_maps_list.len)
            std::memcpy(grown, marked_maps_list.items, marked_maps_list.len * sizeof(MarkedResource));
        marked_maps_list.items = grown;
        marked_maps_list.capacity = capacity;
    }
    marked_maps_list.items[marked_maps_list.len++] = {hash};
    return {};
}

void markCurrentMap()
{
    std::string_view level = sven::clGetLevelName();
    // Seed 0 and the level name, exactly as isCurrentMapMarked hashes them, so a mark made here is
    // found there; a failed mark is only reported.
    if (auto r = appendMarked(wyhash(0, level)); !r)
        sven::conPrintf("engineHttp: failed to mark map {} with {}\n", level, r.error());
}

std::string_view clGetHttpDownloadUrl()
{
    const char* field = reinterpret_cast<const char*>(globals::hw_base + offsets::cl_http_download_url);
    return {field, strnlen(field, kDownloadUrlField)};
}

DownloadClient& client()
{
    return *globals::download_client;
}

Result<> queueDownload(const char* path_ptr)
{
    std::string_view path(path_ptr);
    std::string_view base = clGetHttpDownloadUrl();
    if (base.empty())
        return fail(Error::EmptyDownloadUrl);

    char url[kUrlCapacity];
    fmt::FixedSink sink(url, sizeof url);
    bool ok = sink.write(base) && (base.back() == '/' || sink.write("/")) && sink.write(path);
    if (!ok || sink.overflowed())
        return fail(Error::NoSpaceLeft);

    // A server's path is refused before anything is queued if it could leave the download folder.
    auto split = resource_path::split(path);
    if (!split)
        return fail(split.error());

    // Set before the task is made, so a failed createTask still leaves hkCL_HTTPUpdate running.
    is_downloading = true;
    auto task = client().createTask({{ResourceType::map, 0}, sink.text(), split->sub_dir, split->file_name});
    if (!task)
        return fail(task.error());
    client().queue(*task);
    return {};
}

// jump picks hook::relJump over hook::relCall; failure is the console format for that site's
// error.
struct Site {
    bool jump;
    offsets::Offset offset;
    const void* handler;
    const char* failure;
};

}  // namespace

Result<> init(uintptr_t hw_base)
{
    if (initialized)
        return {};
    const Site sites[] = {
        {true, offsets::cl_get_download_queue_size, reinterpret_cast<const void*>(hkCL_GetDownloadQueueSize),
            "Failed to hook CL_GetDownloadQueueSize with {}\n"},
        {false, offsets::cl_can_use_http_download_site, reinterpret_cast<const void*>(hkCL_CanUseHTTPDownload),
            "Failed to hook CL_CanUseHTTPDownload with {}\n"},
        {false, offsets::cl_http_update_site, reinterpret_cast<const void*>(hkCL_HTTPUpdate),
            "Failed to hook CL_HTTPUpdate with {}\n"},
        {false, offsets::cl_mark_map_as_using_http_download_site,
            reinterpret_cast<const void*>(hkCL_MarkMapAsUsingHTTPDownload),
            "Failed to hook CL_MarkMapAsUsingHTTPDownload with {}\n"},
        {false, offsets::cl_queue_http_download_site, reinterpret_cast<const void*>(hkCL_QueueHTTPDownload),
            "Failed to hook CL_QueueHTTPDownload with {}\n"},
        {true, offsets::cl_http_stop_f, reinterpret_cast<const void*>(hkCL_HTTPStop_f),
            "Failed to hook CL_HTTPStop_f with {}\n"},
        {true, offsets::cl_http_cancel_f, reinterpret_cast<const void*>(hkCL_HTTPCancel_f),
            "Failed to hook CL_HTTPCancel_f with {}\n"},
    };
    for (const Site& site : sites) {
        auto r = site.jump ? hook::relJump(hw_base + site.offset, site.handler)
                           : hook::relCall(hw_base + site.offset, site.handler);
        // The first site that cannot be patched ends init with its error and initialized still
        // false; sites before it are not undone here.
        if (!r) {
            sven::conPrintf(site.failure, fmt::ErrorValue{r.error()});
            return r;
        }
    }
    unsigned number = 1;
    for (offsets::Offset site : offsets::cl_disconnect_sites) {
        if (auto r = hook::relCall(hw_base + site, reinterpret_cast<const void*>(hkCL_Disconnect)); !r) {
            sven::conPrintf("Failed to hook CL_Disconnect call #{} with {}\n", number, fmt::ErrorValue{r.error()});
            return r;
        }
        ++number;
    }
    is_downloading = false;
    initialized = true;
    return {};
}

void deinit()
{
    if (!initialized)
        return;
    forgetMarkedMaps();
    // Destroying and rebuilding in place frees all arena memory and leaves an empty arena for the
    // next init.
    marked_arena.~Arena();
    new (&marked_arena) Arena();
    initialized = false;
}

bool isCurrentMapMarked()
{
    uint64_t hash = wyhash(0, sven::clGetLevelName());
    for (size_t i = 0; i < marked_maps_list.len; ++i) {
        if (marked_maps_list.items[i].map_name_hash == hash)
            return true;
    }
    return false;
}

HOOK_CALL int hkCL_GetDownloadQueueSize() noexcept
{
    DownloadClient& c = client();
    c.task_lock.lockSharedUncancelable(*c.io);
    // Only tasks still waiting are counted; a map file the worker has in hand is not.
    size_t pending = c.task_list.count(ResourceType::map);
    c.task_lock.unlockShared();
    return static_cast<int>(pending);
}

HOOK_CALL int hkCL_CanUseHTTPDownload() noexcept
{
    // A marked map is never offered HTTP download again until cancel or deinit forgets the marks.
    return isCurrentMapMarked() ? 0 : 1;
}

HOOK_CALL void hkCL_MarkMapAsUsingHTTPDownload() noexcept
{
    markCurrentMap();
}

HOOK_CALL void hkCL_QueueHTTPDownload(const char* path) noexcept
{
    if (auto r = queueDownload(path); !r)
        sven::conPrintf("engineHttp: failed to queue download for {} with {}\n", path, r.error());
}

HOOK_CALL void hkCL_HTTPUpdate() noexcept
{
    if (!is_downloading)
        return;
    DownloadClient& c = client();
    c.task_lock.lockSharedUncancelable(*c.io);
    size_t pending = c.task_list.count(ResourceType::map);
    size_t in_hand = c.map_task_in_hand.load() ? 1 : 0;
    // The success and failure locks are each taken and released while the shared task lock is
    // held, in that order.
    c.success_task_lock.lockUncancelable(*c.io);
    size_t succeeded = c.successful_tasks_list.count(ResourceType::map);
    c.success_task_lock.unlock(*c.io);
    c.fail_task_lock.lockUncancelable(*c.io);
    size_t failed = c.failed_tasks_list.count(ResourceType::map);
    c.fail_task_lock.unlock(*c.io);
    c.task_lock.unlockShared();

    // A map file still in hand keeps the frames coming: the reset below would wait for its whole transfer.
    if (pending == 0 && in_hand == 0 && succeeded + failed > 0) {
        // Example: 0 waiting, none in hand, 3 succeeded and 1 failed ends the batch; the mark
        // makes hkCL_CanUseHTTPDownload return 0 on the retry.
        markCurrentMap();
        c.reset();
        is_downloading = false;
        sven::stopLoadingProgressBar();
        sven::cbufAddText("retry\n");
        return;
    }

    // The file in hand is one of the files still to come.
    size_t total = pending + in_hand + succeeded + failed;
    char text[128];
    fmt::FixedSink sink(text, sizeof text - 1);
    const char* shown = text;
    if (fmt::format(sink, "Completed {} files out of {}", succeeded, total) && !sink.overflowed())
        text[sink.text().size()] = '\0';
    else
        shown = "(error formatting message)";
    // Nothing to count (the only queue call failed): 0 rather than 0/0.
    float progress = total == 0 ? 0.0f : static_cast<float>(succeeded) / static_cast<float>(total);
    // Example: 1 waiting, 1 in hand, 2 succeeded and 0 failed give a total of 4, "Completed 2
    // files out of 4" and progress 0.5.
    sven::setSecondaryProgressBarText(shown);
    sven::setSecondaryProgressBarProgress(progress);
    sven::setLoadingProgressBarStatusText("#GameUI_VerifyingAndDownloading");
}

// Stop keeps the marked maps; only cancel forgets them.
HOOK_CALL void hkCL_HTTPStop_f() noexcept
{
    sven::conPrintf("engineHttp: resetting download client\n");
    client().abortAndReset();
    is_downloading = false;
}

HOOK_CALL void hkCL_HTTPCancel_f() noexcept
{
    sven::conPrintf("engineHttp: resetting\n");
    client().abortAndReset();
    forgetMarkedMaps();
    marked_arena.reset();
    is_downloading = false;
}

HOOK_CALL void hkCL_Disconnect() noexcept
{
    sven::conPrintf("engineHttp: client disconnected with missing resource error, stopping all HTTP requests\n");
    client().abortAndReset();
    is_downloading = false;
    // The engine's own disconnect routine at offsets::cl_disconnect runs last, after the transfers
    // are stopped.
    reinterpret_cast<void (*)()>(globals::hw_base + offsets::cl_disconnect)();
}

}  // namespace engine_http
