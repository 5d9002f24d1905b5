// The background download service: a first-in first-out queue of tasks, one
// worker thread that fetches them one at a time, and two lists of finished
// tasks. Tasks and their texts live in an arena that a reset empties.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/Arena.hpp"
#include "core/MutexWrapper.hpp"
#include "core/RwLockWrapper.hpp"
#include "core/Thread.hpp"
#include "core/errors.hpp"

class Io;

class DownloadClient {
public:
    struct Task {
        enum class ResourceType : uint8_t { map = 0, model = 1 };
        struct Resource {
            ResourceType type = ResourceType::map;
            uintptr_t target_player_index = 0;  // model only: the player whose model is fetched
        };
        struct Node {
            Task* prev = nullptr;
            Task* next = nullptr;
        };

        Node node;
        Resource resource;
        const char* source_url;  // NUL-terminated
        uint64_t source_url_hash;
        std::string_view target_name;
        const char* dest_dir_path;  // download folder, '/', sub-folder
        const char* dest_path;  // download folder, '/', sub-folder, '/', file name
    };

    // A doubly linked list through the tasks' nodes; a task is in at most one list.
    struct TaskList {
        Task* first = nullptr;
        Task* last = nullptr;

        void append(Task* task);
        Task* popFirst();
        void remove(Task* task);
        // Drops the whole list at once; its tasks are not unlinked one by one.
        void setEmpty() { first = last = nullptr; }
        size_t count(Task::ResourceType type) const;
    };

    struct QueueArguments {
        Task::Resource resource;
        std::string_view source_url;
        std::string_view target_sub_dir_path;
        std::string_view target_name;
    };

    // How one task is fetched; the launcher uses the transfer bridge.
    using Fetch = int (*)(
        const char* url, const char* out_dir_path, const char* out_full_path, const std::atomic<bool>* abort);

    DownloadClient() = default;
    DownloadClient(const DownloadClient&) = delete;
    DownloadClient& operator=(const DownloadClient&) = delete;

    // Creates "svencoop_downloads" in root_dir (null: the current directory), records its absolute path
    // and sets up the transfer bridge.
    Result<> init(Io& io, const char* root_dir = nullptr, Fetch fetch = nullptr);
    Result<> spawnThread();
    // Stops and joins the worker (a transfer in hand is aborted), tears down the bridge, frees everything.
    void deinit();

    Result<Task*> createTask(const QueueArguments& args);
    void queue(Task* task);
    void queueMany(Task* const* tasks, size_t count);
    // Waits until the task in hand has reached a finished list, then drops every task.
    void reset();
    // The same, but the transfer in hand is aborted first (it ends as a failed task).
    void abortAndReset();

    std::string_view downloadPath() const { return {download_path, download_path_len}; }

    Io* io = nullptr;
    char* download_path = nullptr;
    size_t download_path_len = 0;
    Thread downloader_thread;
    TaskList task_list;
    RwLockWrapper task_lock;
    Arena task_allocator;
    TaskList successful_tasks_list;
    MutexWrapper success_task_lock;
    TaskList failed_tasks_list;
    MutexWrapper fail_task_lock;
    MutexWrapper process_lock;
    std::atomic<bool> should_stop{false};
    // The worker holds a map task: set when it takes one off the queue, cleared as it puts the task on a
    // finished list, both under task_lock. Read under task_lock with the lists, every map file counts once.
    std::atomic<bool> map_task_in_hand{false};

private:
    static void threadEntry(void* self) noexcept;
    void downloadThread();
    Result<> processTask(Task& task);
    // Moves the task in hand to a finished list.
    void finish(Task& task, TaskList& list, MutexWrapper& list_lock);
    void resetLists(bool abort_transfer);
    void wakeWorker();

    Fetch fetch_ = nullptr;
    bool bridge_ready_ = false;
    std::atomic<bool> abort_transfer_{false};
    std::atomic<uint32_t> reset_requests_{0};
    // Bumped by every call that may give the idle worker something to do; it sleeps on it.
    std::atomic<uint32_t> work_signal_{0};
};
