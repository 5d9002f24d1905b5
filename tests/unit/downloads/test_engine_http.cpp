#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/globals.hpp"
#include "core/io.hpp"
#include "downloads/DownloadClient.hpp"
#include "downloads/engine_http.hpp"
#include "engine/offsets.hpp"
#include "fake_image.hpp"
#include "process_state.hpp"
#include "wait_for.hpp"

namespace {

using namespace std::chrono_literals;
using test::waitFor;

// What the engine's loading screen was told.
std::vector<std::string> progress_texts;
void fakeProgressText(const char* text)
{
    progress_texts.emplace_back(text);
}
void fakeProgress(float) { }
void fakeText(const char*) { }
void fakeNothing() { }

// The engine's HTTP sites, each a plain CALL or function entry, in an image that also holds the console print.
struct FakeEngine {
    static uintptr_t size()
    {
        uintptr_t end = offsets::con_printf;
        for (uintptr_t site : {offsets::cl_get_download_queue_size, offsets::cl_can_use_http_download_site,
                 offsets::cl_http_update_site, offsets::cl_mark_map_as_using_http_download_site,
                 offsets::cl_queue_http_download_site, offsets::cl_http_stop_f, offsets::cl_http_cancel_f})
            end = std::max(end, site);
        for (uintptr_t site : offsets::cl_disconnect_sites)
            end = std::max(end, site);
        for (uintptr_t place : {offsets::set_secondary_progress_bar_text, offsets::set_secondary_progress_bar_progress,
                 offsets::set_loading_progress_bar_status_text, offsets::stop_loading_progress_bar,
                 offsets::cbuf_add_text, offsets::cl_level_name})
            end = std::max(end, place);
        return end + 64;
    }

    FakeEngine() : image(size())
    {
        image.function(offsets::con_printf, reinterpret_cast<const void*>(&test::fakeConsolePrint));
        for (uintptr_t site : {offsets::cl_can_use_http_download_site, offsets::cl_http_update_site,
                 offsets::cl_mark_map_as_using_http_download_site, offsets::cl_queue_http_download_site})
            image.callSite(site);
        for (uintptr_t site : offsets::cl_disconnect_sites)
            image.callSite(site);
        image.function(offsets::set_secondary_progress_bar_text, reinterpret_cast<const void*>(&fakeProgressText));
        image.function(offsets::set_secondary_progress_bar_progress, reinterpret_cast<const void*>(&fakeProgress));
        image.function(offsets::set_loading_progress_bar_status_text, reinterpret_cast<const void*>(&fakeText));
        image.function(offsets::stop_loading_progress_bar, reinterpret_cast<const void*>(&fakeNothing));
        image.function(offsets::cbuf_add_text, reinterpret_cast<const void*>(&fakeText));
        globals::io = &systemIo();
        globals::hw_base = image.base();
        test::consoleLines().clear();
        progress_texts.clear();
    }
    ~FakeEngine()
    {
        engine_http::deinit();
        globals::hw_base = 0;
    }

    test::FakeImage image;
};

TEST(EngineHttpInstall, EverySiteReachesItsHook)
{
    FakeEngine engine;
    engine_http::is_downloading = true;
    ASSERT_TRUE(engine_http::init(engine.image.base()));
    EXPECT_TRUE(engine_http::initialized);
    EXPECT_FALSE(engine_http::is_downloading);
    EXPECT_EQ(engine.image.callTarget(offsets::cl_http_update_site),
        reinterpret_cast<uintptr_t>(&engine_http::hkCL_HTTPUpdate));
    for (uintptr_t site : offsets::cl_disconnect_sites)
        EXPECT_EQ(engine.image.callTarget(site), reinterpret_cast<uintptr_t>(&engine_http::hkCL_Disconnect));
    EXPECT_EQ(test::consoleLines(), std::vector<std::string>{});
    engine_http::deinit();
    EXPECT_FALSE(engine_http::initialized);
}

// A site that cannot be written stops the installation with its own line, naming the error with its prefix;
// the module stays off.
TEST(EngineHttpInstall, UnwritableSiteIsNamedAndLeavesTheModuleOff)
{
    struct Case {
        uintptr_t released;
        const char* line_start;
    };
    const Case cases[] = {
        {offsets::cl_get_download_queue_size, "Failed to hook CL_GetDownloadQueueSize with error."},
        {offsets::cl_disconnect_sites[1], "Failed to hook CL_Disconnect call #2 with error."},
    };
    for (const Case& c : cases) {
        FakeEngine engine;
        engine.image.releasePage(c.released);
        EXPECT_FALSE(engine_http::init(engine.image.base()));
        EXPECT_FALSE(engine_http::initialized);
        ASSERT_EQ(test::consoleLines().size(), 1u) << c.line_start;
        const std::string& line = test::consoleLines()[0];
        EXPECT_EQ(line.rfind(c.line_start, 0), 0u) << line;
        EXPECT_TRUE(line.ends_with("\n") && line.find('\n') == line.size() - 1) << line;
    }
}

// The system's waits and wakes, with the download worker stopped right after it has put a finished task on the
// successful list: the test makes that list's lock contended, so the worker's unlock wakes through here.
class PausingIo final : public Io {
public:
    explicit PausingIo(const std::atomic<uint32_t>& list_lock) : list_lock_(list_lock) { }

    std::atomic<bool> worker_waits{false};  // the worker waits for the list's lock
    std::atomic<bool> paused{false};
    std::atomic<bool> resume{false};
    std::atomic<bool> frame_waits{false};  // the frame's thread waits for a lock
    static inline thread_local bool on_frame_thread = false;

    Result<> wait(const std::atomic<uint32_t>& word, uint32_t expected) override
    {
        waitUncancelable(word, expected);
        return {};
    }
    void waitUncancelable(const std::atomic<uint32_t>& word, uint32_t expected) override
    {
        if (on_frame_thread)
            frame_waits = true;
        else if (&word == &list_lock_ && std::this_thread::get_id() != test_thread_)
            worker_waits = true;
        systemIo().waitUncancelable(word, expected);
    }
    void wake(const std::atomic<uint32_t>& word, uint32_t n) override
    {
        if (&word == &list_lock_ && std::this_thread::get_id() != test_thread_ && !paused.exchange(true)) {
            while (!resume)
                std::this_thread::sleep_for(1ms);
        }
        systemIo().wake(word, n);
    }
    Result<> sleep(uint64_t ns) override { return systemIo().sleep(ns); }

private:
    const std::atomic<uint32_t>& list_lock_;
    std::thread::id test_thread_ = std::this_thread::get_id();
};

// The first transfer waits for the test; the others until they are aborted.
std::atomic<int> fetches{0};
std::atomic<bool> first_may_end{false};
int heldFetch(const char*, const char*, const char*, const std::atomic<bool>* abort)
{
    bool first = ++fetches == 1;
    while (first ? !first_may_end.load() : !abort->load())
        std::this_thread::sleep_for(1ms);
    return first ? 0 : 42;
}

// The update hook against a download client whose worker the test can stop between its steps.
class EngineHttpUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = std::filesystem::temp_directory_path() /
            ("movrik_http_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::create_directories(root);
        fetches = 0;
        first_may_end = false;
        ASSERT_TRUE(client.init(io, root.string().c_str(), heldFetch));
        globals::download_client = &client;
        ASSERT_TRUE(client.spawnThread());
        engine_http::is_downloading = true;
    }
    void TearDown() override
    {
        io.resume = true;
        first_may_end = true;
        client.deinit();
        engine_http::is_downloading = false;
        std::filesystem::remove_all(root);
    }

    ProcessStateGuard state;
    FakeEngine engine;
    std::filesystem::path root;
    DownloadClient client;
    PausingIo io{client.success_task_lock.impl};
};

// A frame taken while the worker moves a finished map file from its hand to the successful list counts that
// file once, however the two steps fall around the frame.
TEST_F(EngineHttpUpdate, FrameWhileAFileFinishesCountsItOnce)
{
    for (const char* name : {"a.bsp", "b.bsp"})
        client.queue(*client.createTask({{DownloadClient::Task::ResourceType::map, 0}, name, "maps", name}));
    ASSERT_TRUE(waitFor([] { return fetches == 1; }));
    client.success_task_lock.lockUncancelable(io);
    first_may_end = true;
    ASSERT_TRUE(waitFor([&] { return io.worker_waits.load(); }));
    client.success_task_lock.unlock(io);
    ASSERT_TRUE(waitFor([&] { return io.paused.load(); }));

    std::atomic<bool> frame_done{false};
    std::thread frame([&] {
        PausingIo::on_frame_thread = true;
        engine_http::hkCL_HTTPUpdate();
        frame_done = true;
    });
    // The frame either ends while the worker is stopped or waits for it.
    bool frame_ran_or_waits = waitFor([&] { return frame_done || io.frame_waits; });
    io.resume = true;
    frame.join();
    EXPECT_TRUE(frame_ran_or_waits);
    EXPECT_EQ(progress_texts, std::vector<std::string>{"Completed 1 files out of 2"});
}

}  // namespace
