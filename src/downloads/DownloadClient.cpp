/*
 * Runs a download queue with one worker thread. Callers build tasks in an arena with createTask
 * and hand them to queue or queueMany; the worker takes them first in, first out, fetches each
 * through the Fetch function and moves it onto the successful or failed list. The worker holds
 * process_lock for a whole task, so reset and abortAndReset, which take it too, wait for the task
 * in hand before emptying every list and the arena. When idle the worker sleeps on work_signal_,
 * which every call that may bring work bumps before waking it.
 */
#include "downloads/DownloadClient.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/io.hpp"
#include "core/pages.hpp"
#include "core/wyhash.hpp"
#include "downloads/curl_bridge.hpp"
#include "engine/console_log.hpp"
#include "engine/sven.hpp"

#if defined(_WIN32)
#include <direct.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr const char* kScope = "download_client";
constexpr char kFolderName[] = "svencoop_downloads";
constexpr size_t kStackSize = 16 * 1024 * 1024;
constexpr size_t kGuardSize = 4096;

// Maps the errno values the folder code can meet onto the launcher's errors; any other value is
// Unexpected.
Error errnoError(int value)
{
    switch (value) {
    case ENOENT: return Error::FileNotFound;
    case EACCES:
    case EPERM: return Error::AccessDenied;
    case ENAMETOOLONG: return Error::NameTooLong;
    case ENOMEM: return Error::OutOfMemory;
    case ENOSPC: return Error::NoSpaceLeft;
    case ELOOP: return Error::SymLinkLoop;
    case EMFILE: return Error::ProcessFdQuotaExceeded;
    case ENFILE: return Error::SystemFdQuotaExceeded;
    case ENOTDIR: return Error::NotDir;
    default: return Error::Unexpected;
    }
}

#if defined(_WIN32)
// The same for Windows codes from GetLastError.
Error windowsError(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return Error::FileNotFound;
    case ERROR_ACCESS_DENIED: return Error::AccessDenied;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return Error::OutOfMemory;
    case ERROR_FILENAME_EXCED_RANGE: return Error::NameTooLong;
    default: return Error::Unexpected;
    }
}
#endif

// Creates the download folder if needed and returns its absolute path, links resolved, in an exact-size
// block from the general allocator.
Result<char*> openDownloadFolder(const char* root_dir, size_t& out_len)
{
    // Two scratch buffers, freed by Free on every return; only the exact-size copy made at the end
    // outlives the call.
    char* folder = static_cast<char*>(std::malloc(kMaxPath + 1));
    char* resolved = static_cast<char*>(std::malloc(kMaxPath + 1));
    struct Free {
        char* a;
        char* b;
        ~Free()
        {
            std::free(a);
            std::free(b);
        }
    } free_buffers{folder, resolved};
    if (!folder || !resolved)
        return fail(Error::OutOfMemory);
    int n = root_dir ? std::snprintf(folder, kMaxPath + 1, "%s/%s", root_dir, kFolderName)
                     : std::snprintf(folder, kMaxPath + 1, "%s", kFolderName);
    // snprintf returns the length it wanted, so a value above kMaxPath means the path was cut
    // short.
    if (n < 0 || static_cast<size_t>(n) > kMaxPath)
        return fail(Error::NameTooLong);
#if defined(_WIN32)
    // An existing folder is accepted; the checks that follow make sure it is a directory.
    if (_mkdir(folder) != 0 && errno != EEXIST)
        return fail(errnoError(errno));
    DWORD attributes = GetFileAttributesA(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return fail(windowsError(GetLastError()));
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return fail(Error::NotDir);
    HANDLE dir = CreateFileA(folder, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (dir == INVALID_HANDLE_VALUE)
        return fail(windowsError(GetLastError()));
    // A result above the buffer size is the size it would need, so that case is reported as
    // NameTooLong.
    DWORD got = GetFinalPathNameByHandleA(
        dir, resolved, static_cast<DWORD>(kMaxPath + 1), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // Saved before CloseHandle, which may overwrite the last error.
    DWORD code = GetLastError();
    CloseHandle(dir);
    if (got == 0 || got > kMaxPath)
        return fail(got == 0 ? windowsError(code) : Error::NameTooLong);
    // The system answers in its long-path form; the C run time wants the plain one.
    std::string_view path(resolved, got);
    std::string_view prefix;
    // Example: "\\?\UNC\srv\share\x" becomes "\\" followed by "srv\share\x", and "\\?\C:\x"
    // becomes "C:\x".
    if (path.starts_with("\\\\?\\UNC\\")) {
        path.remove_prefix(8);
        prefix = "\\\\";
    } else if (path.starts_with("\\\\?\\")) {
        path.remove_prefix(4);
    }
#else
    if (mkdir(folder, 0777) != 0 && errno != EEXIST)
        return fail(errnoError(errno));
    // Opening with O_DIRECTORY fails if the name is not a directory.
    int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return fail(errnoError(errno));
    bool ok = realpath(folder, resolved) != nullptr;
    // Saved before close, which may change errno.
    int code = errno;
    close(dir);
    if (!ok)
        return fail(errnoError(code));
    std::string_view path(resolved);
    std::string_view prefix;
#endif
    // The length leaves out the terminating NUL, which the block adds.
    out_len = prefix.size() + path.size();
    char* owned = static_cast<char*>(std::malloc(out_len + 1));
    if (!owned)
        return fail(Error::OutOfMemory);
    // An empty piece may have no storage at all: copy only what is there.
    if (!prefix.empty())
        std::memcpy(owned, prefix.data(), prefix.size());
    std::memcpy(owned + prefix.size(), path.data(), path.size());
    owned[out_len] = '\0';
    return owned;
}

// A NUL-terminated copy of the pieces, one after the other, in the arena.
char* joinInArena(Arena& arena, std::initializer_list<std::string_view> pieces)
{
    // Starts at 1 for the terminating NUL.
    size_t total = 1;
    for (std::string_view piece : pieces)
        total += piece.size();
    auto* out = static_cast<char*>(arena.alloc(total, 1));
    if (!out)
        return nullptr;
    size_t at = 0;
    for (std::string_view piece : pieces) {
        if (piece.empty())
            continue;  // may have no storage at all
        std::memcpy(out + at, piece.data(), piece.size());
        at += piece.size();
    }
    out[at] = '\0';
    return out;
}

const char* resourceName(DownloadClient::Task::ResourceType type)
{
    return type == DownloadClient::Task::ResourceType::map ? "map" : "model";
}

}  // namespace

// Links at the tail and overwrites the node, so the task must not be on any other list.
void DownloadClient::TaskList::append(Task* task)
{
    task->node.prev = last;
    task->node.next = nullptr;
    if (last)
        last->node.next = task;
    else
        first = task;
    last = task;
}

DownloadClient::Task* DownloadClient::TaskList::popFirst()
{
    Task* task = first;
    if (task)
        remove(task);
    return task;
}

void DownloadClient::TaskList::remove(Task* task)
{
    if (task->node.prev)
        task->node.prev->node.next = task->node.next;
    else
        first = task->node.next;
    if (task->node.next)
        task->node.next->node.prev = task->node.prev;
    else
        last = task->node.prev;
    // Clears the node so the task can be appended to another list.
    task->node = {};
}

// Walks the whole list, counting the tasks of the given type.
size_t DownloadClient::TaskList::count(Task::ResourceType type) const
{
    size_t n = 0;
    for (const Task* task = first; task; task = task->node.next)
        n += task->resource.type == type;
    return n;
}

Result<> DownloadClient::init(Io& io_context, const char* root_dir, Fetch fetch)
{
    io = &io_context;
    // A null fetch means the curl bridge's download.
    fetch_ = fetch ? fetch : curlBridgeDownload;
    // The folder comes first; if the bridge then fails, the path is freed and its length cleared,
    // so a failed init keeps neither.
    auto path = openDownloadFolder(root_dir, download_path_len);
    if (!path)
        return fail(path.error());
    if (curlBridgeInit() != 0) {
        std::free(*path);
        download_path_len = 0;
        return fail(Error::CurlInitFailed);
    }
    download_path = *path;
    bridge_ready_ = true;
    should_stop.store(false);
    return {};
}

Result<> DownloadClient::spawnThread()
{
    should_stop.store(false);
    // A 16 MiB stack with a 4 KiB guard; the worker starts in downloadThread.
    auto thread = Thread::spawn(kStackSize, kGuardSize, threadEntry, this);
    if (!thread)
        return fail(thread.error());
    downloader_thread = *thread;
    return {};
}

void DownloadClient::deinit()
{
    // The stop flag is set before the wake, so the worker sees it whether it is idle or finishing
    // a task.
    should_stop.store(true);
    // The game has ended: a transfer in hand would only keep the process alive.
    abort_transfer_.store(true);
    if (io)
        wakeWorker();
    if (downloader_thread.handle)
        downloader_thread.join();
    if (bridge_ready_) {
        curlBridgeDeinit();
        bridge_ready_ = false;
    }
    task_list.setEmpty();
    successful_tasks_list.setEmpty();
    failed_tasks_list.setEmpty();
    // Destroyed and rebuilt in place, so its memory goes back and the client can be initialised
    // again.
    task_allocator.~Arena();
    new (&task_allocator) Arena();
    // Cleared only after the join, when no transfer can still read it.
    abort_transfer_.store(false);
    std::free(download_path);
    download_path = nullptr;
    download_path_len = 0;
}

Result<DownloadClient::Task*> DownloadClient::createTask(const QueueArguments& args)
{
    std::string_view folder = downloadPath();
    // Handed back in reverse order on failure, so the arena can take back what it can.
    struct Piece {
        void* block;
        size_t size;
    } pieces[4]{};
    size_t made = 0;
    auto undo = [&] {
        while (made > 0) {
            --made;
            task_allocator.free(pieces[made].block, pieces[made].size);
        }
        return fail(Error::OutOfMemory);
    };

    char* url = joinInArena(task_allocator, {args.source_url});
    if (!url)
        return undo();
    pieces[made++] = {url, args.source_url.size() + 1};
    char* name = joinInArena(task_allocator, {args.target_name});
    if (!name)
        return undo();
    pieces[made++] = {name, args.target_name.size() + 1};
    char* dir = joinInArena(task_allocator, {folder, "/", args.target_sub_dir_path});
    if (!dir)
        return undo();
    pieces[made++] = {dir, folder.size() + 1 + args.target_sub_dir_path.size() + 1};
    char* path = joinInArena(task_allocator, {folder, "/", args.target_sub_dir_path, "/", args.target_name});
    if (!path)
        return undo();
    // Each recorded size must match what joinInArena asked for. Example: folder "/d", sub-folder
    // "maps", name "a.bsp": dir takes 2+1+4+1 = 8 bytes and path 2+4+5+3 = 14, two slashes and the
    // NUL.
    pieces[made++] = {path, folder.size() + args.target_sub_dir_path.size() + args.target_name.size() + 3};
    void* memory = task_allocator.alloc(sizeof(Task), alignof(Task));
    if (!memory)
        return undo();
    // The hash uses seed 0, as processTask does, so the two agree. The task and its texts stay
    // valid only until the next reset, abortAndReset or deinit, whether queued or not.
    return new (memory)
        Task{{}, args.resource, url, wyhash(0, args.source_url), {name, args.target_name.size()}, dir, path};
}

void DownloadClient::queue(Task* task)
{
    // Unlocked before the wake, so the worker can take task_lock as soon as it runs.
    task_lock.lockUncancelable(*io);
    task_list.append(task);
    task_lock.unlock(*io);
    wakeWorker();
    sven::conPrintf("Queued download task type {} for URL {} to {}\n", resourceName(task->resource.type),
        task->source_url, task->dest_path);
}

void DownloadClient::queueMany(Task* const* tasks, size_t count)
{
    task_lock.lockUncancelable(*io);
    for (size_t i = 0; i < count; ++i)
        task_list.append(tasks[i]);
    task_lock.unlock(*io);
    wakeWorker();
    sven::conPrintf("Queued {} download tasks\n", count);
}

void DownloadClient::reset()
{
    resetLists(false);
}

void DownloadClient::abortAndReset()
{
    resetLists(true);
}

void DownloadClient::resetLists(bool abort_transfer)
{
    // Raised before waiting for process_lock, so the worker, between tasks, takes no new one and
    // lets this call in.
    reset_requests_.fetch_add(1);
    if (abort_transfer)
        abort_transfer_.store(true);
    // Blocks here until the worker has put the task in hand on a finished list.
    process_lock.lockUncancelable(*io);
    task_lock.lockUncancelable(*io);
    task_list.setEmpty();
    task_lock.unlock(*io);
    success_task_lock.lockUncancelable(*io);
    successful_tasks_list.setEmpty();
    success_task_lock.unlock(*io);
    fail_task_lock.lockUncancelable(*io);
    failed_tasks_list.setEmpty();
    fail_task_lock.unlock(*io);
    // Frees every task and text at once; any Task pointer a caller still holds now points into
    // freed memory.
    task_allocator.reset();
    // Cleared before the worker can take another task, so only the transfer that was in hand is aborted.
    abort_transfer_.store(false);
    reset_requests_.fetch_sub(1);
    process_lock.unlock(*io);
    // Wakes the worker, which parked while reset_requests_ was raised.
    wakeWorker();
}

void DownloadClient::wakeWorker()
{
    // Bumped before the wake, so a worker whose last read was the old value will not sleep, as its
    // wait compares against that value.
    work_signal_.fetch_add(1, std::memory_order_release);
    io->wake(work_signal_, 1);
}

void DownloadClient::threadEntry(void* self) noexcept
{
    static_cast<DownloadClient*>(self)->downloadThread();
}

void DownloadClient::downloadThread()
{
    while (!should_stop.load()) {
        // Read before looking at the queue, so a task queued after the look still ends the wait below.
        uint32_t seen = work_signal_.load(std::memory_order_acquire);
        // A waiting reset goes first: it should wait for the task in hand only, not for the next one too.
        if (reset_requests_.load() > 0) {
            // Parks until the next bump of work_signal_, which resetLists makes once it is done.
            io->waitUncancelable(work_signal_, seen);
            continue;
        }
        process_lock.lockUncancelable(*io);
        // If the lock attempt fails, process_lock is given up and the loop starts over.
        if (!task_lock.lock(*io)) {
            process_lock.unlock(*io);
            continue;
        }
        Task* task = task_list.popFirst();
        // Set under task_lock together with the pop, so a count under task_lock finds a map task
        // either on the queue or in hand.
        map_task_in_hand.store(task && task->resource.type == Task::ResourceType::map);
        task_lock.unlock(*io);
        if (task) {
            auto r = processTask(*task);
            if (!r)
                consoleLog(Level::err, kScope, "DownloadClient: failed to process task for file {} with {}\n",
                    task->target_name, r.error());
            // Runs still under process_lock, which keeps the walk of the failed list in
            // processTask consistent.
            finish(*task, r ? successful_tasks_list : failed_tasks_list, r ? success_task_lock : fail_task_lock);
        }
        process_lock.unlock(*io);
        // After a task the next one follows at once (a waiting reset is seen at the top); a yield here could
        // hand the processor to any other thread for a whole time slice between two small files.
        if (!task && !should_stop.load())
            io->waitUncancelable(work_signal_, seen);
    }
}

Result<> DownloadClient::processTask(Task& task)
{
    // The same hash as createTask; a URL that has failed since the last reset fails again at once,
    // without a fetch.
    uint64_t hash = wyhash(0, task.source_url);
    // Only holders of process_lock change the failed list, so this walk needs no other lock.
    for (const Task* failed = failed_tasks_list.first; failed; failed = failed->node.next) {
        if (failed->source_url_hash == hash)
            return fail(Error::DownloadAlreadyFailed);
    }
    // The abort flag lets abortAndReset or deinit cut the transfer short; any nonzero code is a
    // failure.
    int code = fetch_(task.source_url, task.dest_dir_path, task.dest_path, &abort_transfer_);
    if (code != 0) {
        consoleLog(
            Level::err, kScope, "DownloadClient: failed to URL {} - got status code {}\n", task.source_url, code);
        return fail(Error::DownloadFailed);
    }
    return {};
}

void DownloadClient::finish(Task& task, TaskList& list, MutexWrapper& list_lock)
{
    // Under task_lock, as the task was taken: a count made under task_lock sees it in hand or on its list, never
    // in both and never in neither.
    task_lock.lockUncancelable(*io);
    // The finished list's lock nests inside task_lock.
    list_lock.lockUncancelable(*io);
    list.append(&task);
    list_lock.unlock(*io);
    map_task_in_hand.store(false);
    task_lock.unlock(*io);
}
