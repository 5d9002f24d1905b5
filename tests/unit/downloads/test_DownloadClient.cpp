/*
 * Tests DownloadClient's queue, worker thread, reset and deinit with the network transfer replaced
 * by fakeFetch, which init receives in place of a real fetch. fakeFetch reaches the test's FakeNet
 * through the global net pointer, records each URL and checks that the task's paths still look
 * right. It can then be held at a permit gate or parked until hold clears or the client raises its
 * abort flag. Each test gets its own temporary root folder, and finished() counts the tasks on the
 * successful and failed lists, each under its own lock, so tests can wait for the worker's
 * progress.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/globals.hpp"
#include "core/io.hpp"
#include "downloads/DownloadClient.hpp"
#include "wait_for.hpp"

namespace {

using namespace std::chrono_literals;
using Task = DownloadClient::Task;
using test::waitFor;
namespace fs = std::filesystem;

// What the fake transfer sees and does; one client at a time uses it.
struct FakeNet {
    std::mutex mutex;
    std::vector<std::string> fetched;
    // A transfer of this URL returns 22; an aborted one returns 42 and any other returns 0.
    std::string fail_url;  // this URL fails with 22
    std::atomic<bool> hold{false};  // transfers wait while set
    // With -1 transfers pass freely; at 0 every transfer waits, and a test storing 1 lets exactly
    // one through, which takes the permit back down to 0.
    std::atomic<int> permits{-1};  // when not -1, each transfer waits for one permit
    std::atomic<bool> in_transfer{false};
    std::atomic<int> aborted{0};
    DownloadClient* client = nullptr;
    std::string order_violation;
};
// A global because fakeFetch is a plain function pointer with no context; SetUp sets it and
// TearDown clears it.
FakeNet* net = nullptr;

int fakeFetch(const char* url, const char* dir, const char* path, const std::atomic<bool>* abort)
{
    net->in_transfer = true;
    {
        std::lock_guard lock(net->mutex);
        net->fetched.emplace_back(url);
    }
    // The task's texts must still be intact while the transfer runs.
    std::string expected_tail = std::string("/") + fs::path(url).filename().string();
    if (!std::string(path).ends_with(expected_tail) || !std::string(dir).size()) {
        std::lock_guard lock(net->mutex);
        net->order_violation = std::string("task texts changed under the worker: ") + path;
    }
    for (;;) {
        int p = net->permits.load();
        // compare_exchange_strong fails if another thread changed the count in between; the loop
        // then reloads it and tries again.
        if (p == -1 || (p > 0 && net->permits.compare_exchange_strong(p, p - 1)))
            break;
        std::this_thread::sleep_for(1ms);
    }
    while (net->hold.load()) {
        // The abort flag is read only while hold is set, so only a held transfer can count as
        // aborted.
        if (abort && abort->load()) {
            net->aborted++;
            net->in_transfer = false;
            return 42;
        }
        std::this_thread::sleep_for(1ms);
    }
    net->in_transfer = false;
    return net->fail_url == url ? 22 : 0;
}

// Adds the map and model counts, the only two types these tests create, with the list's lock taken
// through the client's Io.
size_t countOn(DownloadClient::TaskList& list, MutexWrapper& lock, DownloadClient& client)
{
    lock.lockUncancelable(*client.io);
    size_t n = list.count(Task::ResourceType::map) + list.count(Task::ResourceType::model);
    lock.unlock(*client.io);
    return n;
}

class DownloadClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        globals::io = &systemIo();
        // The fixture's address and the clock make the folder name differ between tests and
        // between runs.
        root = fs::temp_directory_path() /
            ("movrik_dl_" + std::to_string(reinterpret_cast<uintptr_t>(this)) + "_" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(root);
        net = &fake;
        ASSERT_TRUE(client.init(systemIo(), root.string().c_str(), fakeFetch));
        fake.client = &client;
    }
    void TearDown() override
    {
        // Cleared first, so no transfer is left parked in the hold loop while deinit stops the
        // worker.
        fake.hold = false;
        client.deinit();
        net = nullptr;
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // The target name is the URL's last path component; a failed createTask is reported by
    // EXPECT_TRUE and gives nullptr, so the test goes on.
    Task* make(const std::string& url, std::string_view sub = "maps", Task::ResourceType type = Task::ResourceType::map)
    {
        std::string name = fs::path(url).filename().string();
        auto task = client.createTask({{type, 0}, url, sub, name});
        EXPECT_TRUE(task);
        return task ? *task : nullptr;
    }

    size_t finished()
    {
        return countOn(client.successful_tasks_list, client.success_task_lock, client) +
            countOn(client.failed_tasks_list, client.fail_task_lock, client);
    }

    fs::path root;
    FakeNet fake;
    DownloadClient client;
};

TEST_F(DownloadClientTest, BuildsPathsUnderTheDownloadFolder)
{
    std::string folder(client.downloadPath());
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(fs::path(folder).filename(), "svencoop_downloads");

    Task* in_sub = make("http://h/x/a.bsp", "maps");
    EXPECT_EQ(std::string(in_sub->dest_dir_path), folder + "/maps");
    EXPECT_EQ(std::string(in_sub->dest_path), folder + "/maps/a.bsp");
    EXPECT_EQ(in_sub->target_name, "a.bsp");
    // Without a sub-folder the directory ends in a slash and the file path holds two.
    Task* top = make("http://h/b.wav", "");
    EXPECT_EQ(std::string(top->dest_dir_path), folder + "/");
    EXPECT_EQ(std::string(top->dest_path), folder + "//b.wav");
    // A task just created is linked into no list.
    EXPECT_EQ(top->node.prev, nullptr);
    EXPECT_EQ(top->node.next, nullptr);
}

TEST_F(DownloadClientTest, FetchesInQueueOrderOneAfterAnother)
{
    ASSERT_TRUE(client.spawnThread());
    // Every transfer now waits at the gate, so each loop pass can look at the lists while one
    // transfer is held: at i = 1, one task is finished, 2.bsp is in transfer and 3.bsp is still
    // queued.
    fake.permits = 0;
    Task* tasks[] = {make("http://h/1.bsp"), make("http://h/2.bsp"), make("http://h/3.bsp")};
    client.queueMany(tasks, 3);
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(waitFor([&] { return fake.in_transfer.load(); }));
        // While one transfer runs, every earlier task is finished and the later ones still queued.
        EXPECT_EQ(finished(), i);
        client.task_lock.lockSharedUncancelable(*client.io);
        EXPECT_EQ(client.task_list.count(Task::ResourceType::map), 2 - i);
        client.task_lock.unlockShared();
        fake.permits = 1;
        ASSERT_TRUE(waitFor([&] { return finished() == i + 1; }));
    }
    std::lock_guard lock(fake.mutex);
    EXPECT_EQ(fake.fetched, (std::vector<std::string>{"http://h/1.bsp", "http://h/2.bsp", "http://h/3.bsp"}));
}

// The second task for the failed URL fails without calling fakeFetch, so three tasks finish while
// only two URLs are fetched; after reset both URLs are fetched again, four fetches in all.
TEST_F(DownloadClientTest, AFailedUrlFailsAgainWithoutATransferUntilReset)
{
    ASSERT_TRUE(client.spawnThread());
    fake.fail_url = "http://h/missing.bsp";
    client.queue(make(fake.fail_url));
    ASSERT_TRUE(waitFor([&] { return finished() == 1; }));
    client.queue(make(fake.fail_url));
    client.queue(make("http://h/ok.bsp"));
    ASSERT_TRUE(waitFor([&] { return finished() == 3; }));
    EXPECT_EQ(countOn(client.failed_tasks_list, client.fail_task_lock, client), 2u);
    {
        std::lock_guard lock(fake.mutex);
        EXPECT_EQ(fake.fetched, (std::vector<std::string>{"http://h/missing.bsp", "http://h/ok.bsp"}));
    }
    // After a reset the URL is tried again; a URL that succeeded is fetched again too.
    client.reset();
    client.queue(make(fake.fail_url));
    client.queue(make("http://h/ok.bsp"));
    ASSERT_TRUE(waitFor([&] { return finished() == 2; }));
    std::lock_guard lock(fake.mutex);
    EXPECT_EQ(fake.fetched.size(), 4u);
}

// A plain reset waits for the held transfer to end by itself, so aborted stays 0; the transfer's
// result is then dropped rather than filed, and the 50ms sleep gives the worker time to start
// next.bsp, which must never be fetched.
TEST_F(DownloadClientTest, ResetWaitsForTheTransferInHandThenDropsEverything)
{
    ASSERT_TRUE(client.spawnThread());
    fake.hold = true;
    client.queue(make("http://h/big.bsp"));
    client.queue(make("http://h/next.bsp", "", Task::ResourceType::model));
    ASSERT_TRUE(waitFor([&] { return fake.in_transfer.load(); }));
    std::atomic<bool> reset_done{false};
    std::thread resetter([&] {
        client.reset();
        reset_done = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(reset_done.load());
    fake.hold = false;
    resetter.join();
    EXPECT_FALSE(fake.in_transfer.load());
    EXPECT_EQ(fake.aborted.load(), 0);
    EXPECT_EQ(finished(), 0u);
    EXPECT_EQ(client.task_list.first, nullptr);
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(fake.mutex);
    EXPECT_EQ(fake.fetched, (std::vector<std::string>{"http://h/big.bsp"}));
}

TEST_F(DownloadClientTest, AbortingResetEndsTheTransferInHandOnly)
{
    ASSERT_TRUE(client.spawnThread());
    fake.hold = true;
    client.queue(make("http://h/huge.bsp"));
    ASSERT_TRUE(waitFor([&] { return fake.in_transfer.load(); }));
    // When abortAndReset returns, the held transfer has seen the abort flag and returned 42, so
    // aborted is already 1.
    client.abortAndReset();
    EXPECT_EQ(fake.aborted.load(), 1);
    EXPECT_EQ(finished(), 0u);
    // The next transfer is not aborted by the reset that came before it.
    client.queue(make("http://h/after.bsp"));
    // The abort flag must be clear again for this task: after 50ms it is still held in transfer
    // rather than aborted.
    ASSERT_TRUE(waitFor([&] { return fake.in_transfer.load(); }));
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(fake.in_transfer.load());
    fake.hold = false;
    ASSERT_TRUE(waitFor([&] { return finished() == 1; }));
    EXPECT_EQ(countOn(client.successful_tasks_list, client.success_task_lock, client), 1u);
}

TEST_F(DownloadClientTest, DeinitAbortsTheTaskInHandAndDropsThePending)
{
    ASSERT_TRUE(client.spawnThread());
    fake.hold = true;  // a transfer that would never end by itself
    client.queue(make("http://h/1.bsp"));
    client.queue(make("http://h/2.bsp"));
    ASSERT_TRUE(waitFor([&] { return fake.in_transfer.load(); }));
    // deinit aborts the held transfer, so 1.bsp is the only URL ever fetched, and it leaves
    // download_path null.
    client.deinit();
    EXPECT_EQ(fake.aborted.load(), 1);
    std::lock_guard lock(fake.mutex);
    EXPECT_EQ(fake.fetched, (std::vector<std::string>{"http://h/1.bsp"}));
    EXPECT_EQ(client.download_path, nullptr);
}

// Only a map task in the worker's hand counts; it stops counting once the task is on a finished list.
TEST_F(DownloadClientTest, TellsWhetherTheWorkerHoldsAMapTask)
{
    ASSERT_TRUE(client.spawnThread());
    EXPECT_FALSE(client.map_task_in_hand.load());
    // A model task first, then a map task: while it is held, map_task_in_hand is true only for the
    // map, and the empty queue shows the task was taken off it; the reset at the end of each pass
    // empties the finished lists, so finished() == 1 holds again in the next pass.
    for (Task::ResourceType type : {Task::ResourceType::model, Task::ResourceType::map}) {
        fake.hold = true;
        client.queue(make("http://h/held.bsp", "maps", type));
        ASSERT_TRUE(waitFor([&] { return fake.in_transfer.load(); }));
        EXPECT_EQ(client.map_task_in_hand.load(), type == Task::ResourceType::map);
        EXPECT_EQ(client.task_list.first, nullptr);
        fake.hold = false;
        ASSERT_TRUE(waitFor([&] { return finished() == 1 && !client.map_task_in_hand.load(); }));
        client.reset();
    }
}

// Resets from the main thread racing the worker over many tasks: no task is
// used after a reset released it, and nothing is lost or left behind.
TEST_F(DownloadClientTest, ResetsRacingTheWorkerKeepEveryTaskIntact)
{
    ASSERT_TRUE(client.spawnThread());
    // File names run through eleven numbers, so some batches hit the remembered failure of 7.bsp,
    // and the sub-folder alternates between "sub" and none.
    fake.fail_url = "http://h/sub/7.bsp";
    for (int round = 0; round < 2000; ++round) {
        Task* batch[8];
        for (int i = 0; i < 8; ++i)
            batch[i] = make("http://h/sub/" + std::to_string((round + i) % 11) + ".bsp", round % 2 ? "sub" : "");
        client.queueMany(batch, 8);
        // Rounds cycle between an aborting reset, a plain reset and no reset, so resets land at
        // different points in the worker's progress.
        if (round % 3 == 0)
            client.abortAndReset();
        else if (round % 3 == 1)
            client.reset();
        else
            std::this_thread::yield();
    }
    client.reset();
    EXPECT_EQ(finished(), 0u);
    EXPECT_EQ(client.task_list.first, nullptr);
    std::lock_guard lock(fake.mutex);
    // Empty means fakeFetch never saw a task's paths change while it was in transfer.
    EXPECT_EQ(fake.order_violation, "");
}

}  // namespace
