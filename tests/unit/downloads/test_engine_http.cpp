#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/globals.hpp"
#include "core/io.hpp"
#include "downloads/engine_http.hpp"
#include "engine/offsets.hpp"
#include "fake_image.hpp"

namespace {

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
        return end + 16;
    }

    FakeEngine() : image(size())
    {
        image.function(offsets::con_printf, reinterpret_cast<const void*>(&test::fakeConsolePrint));
        for (uintptr_t site : {offsets::cl_can_use_http_download_site, offsets::cl_http_update_site,
                 offsets::cl_mark_map_as_using_http_download_site, offsets::cl_queue_http_download_site})
            image.callSite(site);
        for (uintptr_t site : offsets::cl_disconnect_sites)
            image.callSite(site);
        globals::io = &systemIo();
        globals::hw_base = image.base();
        test::consoleLines().clear();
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

}  // namespace
