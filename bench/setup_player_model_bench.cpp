// The renderer hook with nothing to do (the player's own model is resolved,
// no finished downloads) against the engine's own set-up called alone.
#include <cstdio>
#include <filesystem>

#include "../tests/unit/fake_image.hpp"
#include "bench.hpp"
#include "core/Arena.hpp"
#include "core/globals.hpp"
#include "core/io.hpp"
#include "downloads/DownloadClient.hpp"
#include "engine/engine.hpp"
#include "engine/offsets.hpp"
#include "models/PlayerModelDb.hpp"
#include "models/renderer.hpp"

// Defines the model database's repository address for this program; no_fetch below ignores every
// address it is given.
const char PlayerModelDb::DATA_REPO_DOMAIN[] = "https://models.invalid/";

namespace {

// Distinct addresses used as model handles: engineSetup hands out one per player, and the record
// and the entity below point at different ones.
unsigned char models[32];
engine::ClEntity entity;
// Given to the download client as its fetch function; it returns 1 for any request without reading
// its arguments or touching the network.
int no_fetch(const char*, const char*, const char*, const std::atomic<bool>*)
{
    return 1;
}

// Kept out of line so that the baseline also pays for a real call. The mask keeps any index inside
// models, e.g. player 4 gives &models[4].
__attribute__((noinline)) void* engineSetup(int32_t player)
{
    return &models[player & 31];
}
engine::ClEntity* currentEntity()
{
    return &entity;
}
void addCommand(const char*, void (*)()) { }

}  // namespace

int main()
{
    globals::io = &systemIo();
    // Sized to reach the end of the player model table, dm_player_models plus kPlayerModelCount
    // records.
    test::FakeImage hw{offsets::dm_player_models + engine::kPlayerModelCount * sizeof(engine::PlayerModel)};
    hw.function(offsets::con_printf, reinterpret_cast<const void*>(&test::fakeConsolePrint));
    auto* studio = hw.at<engine::EngineStudioApi>(offsets::engine_studio_api);
    studio->getCurrentEntity = &currentEntity;
    studio->setupPlayerModel = &engineSetup;
    hw.at<engine::ClEngineFuncs>(offsets::client_engine_funcs)->addCommand = &addCommand;
    globals::hw_base = hw.base();

    std::filesystem::path root = std::filesystem::temp_directory_path() / "movrik_bench_models";
    std::filesystem::create_directories(root);
    DownloadClient client;
    if (!client.init(systemIo(), root.string().c_str(), &no_fetch)) {
        std::fprintf(stderr, "no download client\n");
        return 1;
    }
    PlayerModelDb db;
    db.dl_client = &client;
    globals::model_db = &db;
    Arena arena;
    // studio->setupPlayerModel, read after this call, is the hooked entry the launcher side times.
    if (!renderer::init(arena)) {
        std::fprintf(stderr, "the renderer hook did not install\n");
        return 1;
    }

    // Player 5 shows the default model while its record holds its own: nothing to fetch.
    engine::PlayerModel& record = engine::getDmPlayerModels()[4];
    std::snprintf(record.desired_model_name, sizeof record.desired_model_name, "gordon");
    record.model = &models[4];
    entity.index = 5;
    entity.model = &models[31];

    // Volatile function pointers keep the compiler from inlining or hoisting the calls out of the
    // timing loop.
    void* (*volatile hooked)(int32_t) = studio->setupPlayerModel;
    void* (*volatile own)(int32_t) = &engineSetup;
    auto p = bench::pairedRounds(
        21, [&] { return bench::nsPerCall([&] { hooked(4); }, 2000000); },
        [&] { return bench::nsPerCall([&] { own(4); }, 2000000); });
    // Per round, hooked minus own in ns per call; the goal holds when the median of these
    // differences is under 100.
    auto added = bench::perRound(p, [](double with_hook, double alone) { return with_hook - alone; });
    bench::row("hkStudioSetupPlayerModel, nothing to do", bench::number(bench::spread(p.launcher).median, "%.1f ns"),
        bench::number(bench::spread(p.baseline).median, "%.1f ns"), bench::spreadText(added, "%+.1f") + " ns per call",
        {"< +100 ns per call", true, 100}, added.median);

    renderer::deinit();
    // The database holds a pointer to the client, so the client goes after it; the folder is
    // removed last.
    db.deinit();
    client.deinit();
    std::filesystem::remove_all(root);
    return 0;
}
