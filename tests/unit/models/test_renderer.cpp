/*
 * Tests the renderer's player model hook through the fixture in player_models.hpp. Each draw calls
 * the studio interface's set-up entry with a fake current entity. The tests check that the
 * engine's answer passes through untouched, while the hook looks for the chosen model on disk,
 * queues its download once, and clears a player's record when a finished task arrives. The
 * recorded file checks, queued tasks and console lines show what each set-up did, and finishAll
 * stands in for the download worker.
 */
#include "player_models.hpp"

namespace {

TEST_F(PlayerModels, InstallReplacesTheEntryOnceAndUndoPutsItBack)
{
    auto* studio = hw.at<engine::EngineStudioApi>(offsets::engine_studio_api);
    // SetUp's renderer::init has already replaced the entry and registered the reset command.
    EXPECT_EQ(studio->setupPlayerModel, &renderer::hkStudioSetupPlayerModel);
    EXPECT_EQ(command_name, "mvk_r_reset_models");
    // A second init while installed returns true and leaves the entry as it is.
    EXPECT_TRUE(renderer::init(arena));  // already installed: nothing changes
    renderer::deinit();
    // deinit puts the fake engine entry back.
    EXPECT_EQ(studio->setupPlayerModel, &fakeSetup);
    EXPECT_FALSE(renderer::initialized);
}

TEST_F(PlayerModels, EngineResultIsReturnedUnchanged)
{
    choose(3, "Abc");
    struct Case {
        int slot;
        int32_t entity_index;  // 0 for no current entity
        bool has_entity;
    };
    // Only the first case draws an entity whose index is the slot plus one. The others have no
    // entity, use index 0, 33 or -7, or use slot 40, past the 32 players.
    const Case cases[] = {{3, 4, true}, {3, 0, false}, {3, 0, true}, {3, 33, true}, {3, -7, true}, {40, 4, true}};
    for (const auto& c : cases) {
        setups.clear();
        void* result;
        if (c.has_entity) {
            result = draw(c.slot, c.entity_index);
        } else {
            result = hw.at<engine::EngineStudioApi>(offsets::engine_studio_api)->setupPlayerModel(c.slot);
        }
        EXPECT_EQ(setups, std::vector<int32_t>{c.slot});
        // Slots from 32 up get the fake's shared last entry, and the hook must return that
        // unchanged.
        EXPECT_EQ(result, c.slot < 32 ? &engine_models[c.slot] : &engine_models[32]);
    }
    // Only the set-ups with a player entity looked for the model.
    EXPECT_EQ(files_asked, (std::vector<std::string>{"models/player/Abc/Abc.mdl"}));
}

TEST_F(PlayerModels, MissingModelIsFetchedByLowerCaseAddressAndStoredUnderItsOwnName)
{
    choose(4, "Abc");
    draw(4);
    // The second draw neither checks the disk nor queues again.
    draw(4);  // tried already: nothing more
    EXPECT_EQ(files_asked, (std::vector<std::string>{"models/player/Abc/Abc.mdl"}));
    auto queued = tasks(client.task_list);
    ASSERT_EQ(queued.size(), 2u);
    std::string folder = client.downloadPath().data();
    folder.resize(client.downloadPath().size());
    // Both addresses use the lower-case name under repository 2, the index calcRepoIndex gives for
    // "abc", while the files keep the chosen case on disk.
    const char* urls[] = {"https://models.test/scmodels_data_2/models/player/abc/abc.mdl",
        "https://models.test/scmodels_data_2/models/player/abc/abc.bmp"};
    const char* names[] = {"Abc.mdl", "Abc.bmp"};
    for (int i = 0; i < 2; ++i) {
        EXPECT_STREQ(queued[i]->source_url, urls[i]);
        EXPECT_EQ(queued[i]->target_name, names[i]);
        EXPECT_EQ(std::string(queued[i]->dest_path), folder + "/models/player/Abc/" + names[i]);
        EXPECT_EQ(queued[i]->resource.type, Task::ResourceType::model);
        // The target player is kept with the task, so its arrival clears slot 4 only.
        EXPECT_EQ(queued[i]->resource.target_player_index, 4u);
    }
    EXPECT_EQ(test::consoleLines(),
        (std::vector<std::string>{"renderer: looking for player model Abc\n", "Queued 2 download tasks\n"}));
}

TEST_F(PlayerModels, NoWorkForAnInstalledModelAnEmptyNameOrAnotherResolvedModel)
{
    files_present.insert("models/player/here/here.mdl");
    choose(0, "here");
    choose(1, "");
    int own_model;
    choose(2, "resolved", &own_model);
    // Slot 0 is drawn twice; slot 1's empty name is never checked; slot 2 already shows a model
    // other than the entity's, so it counts as resolved.
    for (int slot : {0, 1, 2, 0})
        draw(slot);
    // An installed model is not marked tried: it is checked again.
    EXPECT_EQ(files_asked, (std::vector<std::string>{"models/player/here/here.mdl", "models/player/here/here.mdl"}));
    EXPECT_TRUE(tasks(client.task_list).empty());
    EXPECT_TRUE(test::consoleLines().empty());
}

TEST_F(PlayerModels, NamesTooLongForTheFilesFailEveryTime)
{
    struct Case {
        size_t len;
        const char* error;
    };
    // A 32-byte name is queued. From 33 to 60 bytes the error is OutOfMemory, and from 61 bytes up
    // it is NoSpaceLeft.
    const Case cases[] = {{32, nullptr}, {33, "OutOfMemory"}, {60, "OutOfMemory"}, {61, "NoSpaceLeft"},
        {115, "NoSpaceLeft"}, {259, "NoSpaceLeft"}};
    int slot = 0;
    for (const auto& c : cases) {
        test::consoleLines().clear();
        std::string name(c.len, 'n');
        // Distinct first letters keep each name apart from those tried before.
        name[0] = static_cast<char>('a' + slot);
        choose(slot, name);
        draw(slot);
        draw(slot);
        std::string looking = "renderer: looking for player model " + name + "\n";
        if (!c.error) {
            EXPECT_EQ(test::consoleLines(), (std::vector<std::string>{looking, "Queued 2 download tasks\n"}));
        } else {
            std::string failed = "renderer: failed to queue model " + name + " for download with " + c.error + "\n";
            // The tried mark is taken back, so the next set-up tries again.
            EXPECT_EQ(test::consoleLines(), (std::vector<std::string>{looking, failed, looking, failed})) << c.len;
        }
        ++slot;
    }
    // Only the 32-byte name queued its pair of tasks.
    EXPECT_EQ(tasks(client.task_list).size(), 2u);
}

TEST_F(PlayerModels, NameThatWouldLeaveItsFolderIsNeverQueuedNorLookedFor)
{
    struct Case {
        std::string name, shown;
    };
    // Control bytes are printed escaped, as in "x\x0ay", so the console line stays on one line.
    const Case cases[] = {{"../../../x", "../../../x"}, {"a/b", "a/b"}, {"a\\b", "a\\b"}, {"c:x", "c:x"}, {"..", ".."},
        {".", "."}, {"x\ny", "x\\x0ay"}, {"\x1b[2J", "\\x1b[2J"}};
    int slot = 0;
    for (const auto& c : cases) {
        test::consoleLines().clear();
        choose(slot, c.name);
        draw(slot);
        draw(slot);  // reported once
        EXPECT_EQ(test::consoleLines(),
            (std::vector<std::string>{
                "renderer: failed to queue model " + c.shown + " for download with InvalidModelName\n"}))
            << c.shown;
        ++slot;
    }
    // A rejected name is never looked for on disk.
    EXPECT_TRUE(files_asked.empty());
    EXPECT_TRUE(tasks(client.task_list).empty());
    // Calling the database directly rejects the name as well.
    EXPECT_EQ(db.queueDownload(0, "../evil"), fail(Error::InvalidModelName));
}

TEST_F(PlayerModels, ArrivedModelClearsOnlyTheRecordOfThePlayerItWasQueuedFor)
{
    choose(1, "shared");
    choose(2, "shared");
    draw(1);
    draw(2);
    ASSERT_EQ(tasks(client.task_list).size(), 2u);
    // The map task joins the successful list after the model tasks, and must survive their
    // processing.
    auto map = client.createTask({{Task::ResourceType::map, 0}, "https://maps.test/a.bsp", "maps", "a.bsp"});
    ASSERT_TRUE(map);
    finishAll();
    client.successful_tasks_list.append(*map);
    // Drawing any player, slot 5 here, processes the finished tasks.
    draw(5);
    // Slot 2 never queued its own tasks because the name was already tried, so only slot 1's
    // record is cleared.
    EXPECT_EQ(record(1).desired_model_name[0], '\0');
    EXPECT_EQ(record(1).model, nullptr);
    EXPECT_STREQ(record(2).desired_model_name, "shared");
    EXPECT_EQ(record(2).model, shown_model);
    // Model tasks are taken off the list; map tasks stay for the download hooks.
    EXPECT_EQ(tasks(client.successful_tasks_list), std::vector<Task*>{*map});
}

TEST_F(PlayerModels, FinishedTaskForAnInvalidSlotIsDroppedWithALine)
{
    // The index 99 is outside the player records.
    auto bad =
        client.createTask({{Task::ResourceType::model, 99}, "https://models.test/x.mdl", "models/player/x", "x.mdl"});
    ASSERT_TRUE(bad);
    client.successful_tasks_list.append(*bad);
    draw(0);
    EXPECT_TRUE(tasks(client.successful_tasks_list).empty());
    EXPECT_EQ(test::consoleLines(),
        (std::vector<std::string>{
            "err(player_model_db): PlayerModelDB: tried to update invalid player index 99 with model x.mdl!\n"}));
}

TEST_F(PlayerModels, BusyListIsLeftForALaterSetUp)
{
    choose(6, "later");
    draw(6);
    finishAll();
    // While the lock is held elsewhere, the set-up leaves the list alone instead of waiting.
    ASSERT_TRUE(client.success_task_lock.tryLock());
    draw(6);
    EXPECT_STREQ(record(6).desired_model_name, "later");
    client.success_task_lock.unlock(systemIo());
    draw(6);
    EXPECT_EQ(record(6).desired_model_name[0], '\0');
}

TEST_F(PlayerModels, ResetCommandForgetsTriedModels)
{
    choose(7, "again");
    draw(7);
    ASSERT_NE(command_handler, nullptr);
    // Clearing the tried names lets the next draw queue the model again.
    command_handler();
    draw(7);
    // Two tasks from each of the two queues.
    EXPECT_EQ(tasks(client.task_list).size(), 4u);
    EXPECT_EQ(test::consoleLines(),
        (std::vector<std::string>{"renderer: looking for player model again\n", "Queued 2 download tasks\n",
            "Renderer: resetting tried mode list\n", "renderer: looking for player model again\n",
            "Queued 2 download tasks\n"}));
}

}  // namespace
