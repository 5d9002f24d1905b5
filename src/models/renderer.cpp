/*
 * Replaces the studio interface's setupPlayerModel with a hook that calls the engine's own
 * function, then applies finished model downloads and checks the player entity that is being set
 * up. When a player's wanted model is neither tried yet nor on disk, the name is checked and
 * queued for download through the global model database. Names that fail the check are marked as
 * tried and logged once, with their control bytes escaped. init keeps the engine's entry so that
 * deinit can put it back, and registers the console command that clears the tried list.
 */
#include "models/renderer.hpp"

#include <cstring>

#include "core/Arena.hpp"
#include "core/fmt.hpp"
#include "core/globals.hpp"
#include "core/pages.hpp"
#include "engine/sven.hpp"
#include "models/PlayerModelDb.hpp"
#include "models/model_name.hpp"

namespace renderer {

bool initialized = false;

namespace {

using SetupPlayerModelFn = void* (*)(int32_t player_index);

SetupPlayerModelFn origStudioSetupPlayerModel = nullptr;
// Taken from the caller's arena; it holds the NUL-terminated relative path that is passed to
// fileExists.
char* path_buf = nullptr;

// A name that failed the check may hold control bytes: shown escaped, so the console line stays one line.
class EscapedName {
public:
    // Each control byte becomes four characters, so byte 0x0A is shown as "\x0a".
    explicit EscapedName(std::string_view name)
    {
        fmt::FixedSink sink(text_, sizeof text_);
        for (unsigned char c : name) {
            if (c < 0x20 || c == 0x7F) {
                static constexpr char digits[] = "0123456789abcdef";
                const char escaped[4] = {'\\', 'x', digits[c >> 4], digits[c & 15]};
                sink.write({escaped, 4});
            } else {
                sink.write({reinterpret_cast<const char*>(&c), 1});
            }
        }
        len_ = sink.text().size();
    }
    std::string_view text() const { return {text_, len_}; }

private:
    // 260 * 4 bytes fit a 260-byte name in which every byte is escaped.
    char text_[260 * 4];
    size_t len_ = 0;
};

}  // namespace

Result<> init(Arena& arena)
{
    if (initialized)
        return {};
    path_buf = static_cast<char*>(arena.alloc(kMaxPath, 1));
    if (!path_buf)
        return fail(Error::OutOfMemory);
    engine::EngineStudioApi* studio = engine::getEngineStudioApi();
    // The engine's entry is saved before being replaced, so the hook can call it from its first
    // use onward.
    origStudioSetupPlayerModel = studio->setupPlayerModel;
    studio->setupPlayerModel = &hkStudioSetupPlayerModel;
    engine::getClientEngine()->addCommand("mvk_r_reset_models", &cmdResetModels);
    initialized = true;
    return {};
}

void deinit()
{
    if (!initialized)
        return;
    engine::getEngineStudioApi()->setupPlayerModel = origStudioSetupPlayerModel;
    initialized = false;
}

void handlePlayerModel(const engine::ClEntity& entity, engine::PlayerModel& record)
{
    PlayerModelDb* db = globals::model_db;
    // strnlen keeps the length within the array, even when the name fills it without a NUL.
    std::string_view name(
        record.desired_model_name, strnlen(record.desired_model_name, sizeof record.desired_model_name));
    if (name.empty() || !db)
        return;
    // The record holds a model other than the one the entity shows: the player's own model is there.
    if (record.model && record.model != entity.model)
        return;
    // Checked before the name check, so a rejected name is logged only the first time.
    if (db->hasTriedFetchForModel(name))
        return;
    if (!model_name::isSafe(name)) {
        // Kept as tried, so the line comes once and not on every frame.
        (void)db->markTried(name);
        sven::conPrintf("renderer: failed to queue model {} for download with {}\n", EscapedName(name).text(),
            Error::InvalidModelName);
        return;
    }
    fmt::FixedSink path(path_buf, kMaxPath);
    fmt::format(path, "models/player/{}/{}.mdl", name, name);
    // Writes the terminator that fileExists needs; a path that overflowed is never checked.
    if (!path.write({"", 1}) || path.overflowed()) {
        sven::conPrintf("renderer: failed to format path for model {} with {}\n", name, Error::NoSpaceLeft);
        return;
    }
    if (sven::fileExists(path_buf))
        return;
    sven::conPrintf("renderer: looking for player model {}\n", name);
    // The player slot is the record's position in the player model array.
    if (auto r = db->queueDownload(static_cast<uint32_t>(&record - engine::getDmPlayerModels()), name); !r)
        sven::conPrintf("renderer: failed to queue model {} for download with {}\n", name, r.error());
}

HOOK_CALL void* hkStudioSetupPlayerModel(int32_t player_index) noexcept
{
    // The engine's result is returned unchanged on every path.
    void* result = origStudioSetupPlayerModel(player_index);
    if (globals::model_db)
        globals::model_db->refreshDownloadedModels();
    const engine::ClEntity* entity = engine::getEngineStudioApi()->getCurrentEntity();
    if (!entity)
        return result;
    // Entity indices start at 1 for players. An index of 0 wraps around to 0xFFFFFFFF and is
    // rejected by the bound check.
    auto slot = static_cast<uint32_t>(entity->index) - 1;
    if (slot >= static_cast<uint32_t>(engine::kPlayerModelCount))
        return result;
    handlePlayerModel(*entity, engine::getDmPlayerModels()[slot]);
    return result;
}

HOOK_CALL void cmdResetModels() noexcept
{
    sven::conPrintf("Renderer: resetting tried mode list\n");
    if (globals::model_db)
        globals::model_db->resetTriedFetchModelList();
}

}  // namespace renderer
