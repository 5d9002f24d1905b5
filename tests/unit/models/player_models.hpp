// The player model feature against a fake engine image: its studio interface, console, file check and
// player records, with a download client that fetches nothing. One test program includes it once.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "../fake_image.hpp"
#include "core/Arena.hpp"
#include "core/globals.hpp"
#include "core/io.hpp"
#include "downloads/DownloadClient.hpp"
#include "engine/engine.hpp"
#include "engine/offsets.hpp"
#include "models/PlayerModelDb.hpp"
#include "models/renderer.hpp"

// The unit tests' model server; each program gets its own from the build.
const char PlayerModelDb::DATA_REPO_DOMAIN[] = "https://models.test/";

namespace {

namespace fs = std::filesystem;
using Task = DownloadClient::Task;

// The engine's side: what it was asked and what it answers.
std::vector<std::string> files_asked;
std::set<std::string> files_present;
std::vector<int32_t> setups;
engine::ClEntity* current_entity = nullptr;
std::string command_name;
void (*command_handler)() = nullptr;
unsigned char engine_models[33];  // the engine's answer for player i is &engine_models[i]

bool fakeFileExists(const char* path)
{
    files_asked.emplace_back(path);
    return files_present.count(path) != 0;
}
void* fakeSetup(int32_t player)
{
    setups.push_back(player);
    return player >= 0 && player < 32 ? &engine_models[player] : &engine_models[32];
}
engine::ClEntity* fakeCurrentEntity()
{
    return current_entity;
}
void fakeAddCommand(const char* name, void (*handler)())
{
    command_name = name;
    command_handler = handler;
}
int noFetch(const char*, const char*, const char*, const std::atomic<bool>*)
{
    return 0;
}

struct PlayerModels : ::testing::Test {
    test::FakeImage hw{offsets::dm_player_models + engine::kPlayerModelCount * sizeof(engine::PlayerModel)};
    Arena arena;
    fs::path root;
    DownloadClient client;
    PlayerModelDb db;
    engine::ClEntity entity{};
    void* shown_model = &entity;  // what every player entity shows until its own model is found

    void SetUp() override
    {
        ASSERT_TRUE(hw.ok());
        globals::io = &systemIo();
        hw.function(offsets::con_printf, reinterpret_cast<const void*>(&test::fakeConsolePrint));
        hw.function(offsets::file_exists, reinterpret_cast<const void*>(&fakeFileExists));
        auto* studio = hw.at<engine::EngineStudioApi>(offsets::engine_studio_api);
        studio->getCurrentEntity = &fakeCurrentEntity;
        studio->setupPlayerModel = &fakeSetup;
        hw.at<engine::ClEngineFuncs>(offsets::client_engine_funcs)->addCommand = &fakeAddCommand;
        globals::hw_base = hw.base();
        test::consoleLines().clear();
        files_asked.clear();
        files_present.clear();
        setups.clear();
        current_entity = nullptr;

        root = fs::temp_directory_path() / ("movrik_models_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
        fs::create_directories(root);
        ASSERT_TRUE(client.init(systemIo(), root.string().c_str(), &noFetch));
        db.dl_client = &client;
        globals::model_db = &db;
        ASSERT_TRUE(renderer::init(arena));
    }
    void TearDown() override
    {
        renderer::deinit();
        db.deinit();
        client.deinit();
        globals::model_db = nullptr;
        globals::hw_base = 0;
        fs::remove_all(root);
    }

    engine::PlayerModel& record(int slot) { return engine::getDmPlayerModels()[slot]; }

    void choose(int slot, const std::string& name, void* model = nullptr)
    {
        std::memset(record(slot).desired_model_name, 0, sizeof record(slot).desired_model_name);
        std::memcpy(record(slot).desired_model_name, name.data(), name.size());
        record(slot).model = model ? model : shown_model;
    }

    // One set-up through the studio interface's current entry, with the player's entity drawn.
    void* draw(int slot, int32_t entity_index = -1)
    {
        entity.index = entity_index == -1 ? slot + 1 : entity_index;
        entity.model = shown_model;
        current_entity = &entity;
        void* result = hw.at<engine::EngineStudioApi>(offsets::engine_studio_api)->setupPlayerModel(slot);
        current_entity = nullptr;
        return result;
    }

    static std::vector<Task*> tasks(const DownloadClient::TaskList& list)
    {
        std::vector<Task*> all;
        for (Task* t = list.first; t; t = t->node.next)
            all.push_back(t);
        return all;
    }

    // The worker's part: every queued task lands on the successful list.
    void finishAll()
    {
        while (Task* t = client.task_list.popFirst())
            client.successful_tasks_list.append(t);
    }
};

}  // namespace
