// A word found through the sound cache against the game's own way, asking the
// disk for each of the 27 candidate paths in turn. The word lives in the last
// folder with the last extension, so both sides go through all 27 candidates.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "../tests/unit/fake_image.hpp"
#include "bench.hpp"
#include "core/globals.hpp"
#include "core/io.hpp"
#include "engine/offsets.hpp"
#include "fixes/sound.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

// True only for a regular file; a missing path or a directory gives false.
bool isFile(const char* path)
{
#if defined(_WIN32)
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
#else
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
#endif
}

// The game's way: every folder, every extension, until the disk has the file.
bool probeDisk(const char* dir, const char* word, char* ext)
{
    // A longer path is cut short by snprintf and then simply finds no file.
    char path[512];
    for (auto folder : sound::GAME_DIRECTORIES) {
        for (auto extension : sound::POSSIBLE_EXTENSIONS) {
            // The folder and extension are string views, so they go through %.*s; e.g. folder
            // svencoop_downloads, dir "vox/", word "late", extension ".aac" give
            // svencoop_downloads/sound/vox/late.aac, relative to the current directory.
            std::snprintf(path, sizeof path, "%.*s/sound/%s%s%.*s", static_cast<int>(folder.size()), folder.data(), dir,
                word, static_cast<int>(extension.size()), extension.data());
            if (isFile(path)) {
                // Assumes ext has 16 bytes, as main's ext does.
                std::snprintf(ext, 16, "%.*s", static_cast<int>(extension.size()), extension.data());
                return true;
            }
        }
    }
    return false;
}

}  // namespace

int main()
{
    globals::io = &systemIo();
    // Only large enough for the console print slot plus 16 bytes.
    test::FakeImage engine{offsets::con_printf + 16};
    engine.function(offsets::con_printf, reinterpret_cast<const void*>(&test::fakeConsolePrint));
    globals::hw_base = engine.base();
    test::FakeImage client{4096};
    // Places the first call site at offset 0x10 of the 4096-byte image; site s then lies at 0x10 +
    // (s - first site) from the image's start, where callSite writes it.
    uintptr_t client_base = client.base() + 0x10 - offsets::find_word_audio_file_sites[0];
    for (auto site : offsets::find_word_audio_file_sites)
        client.callSite(client_base - client.base() + site);

    fs::path old_cwd = fs::current_path();
    fs::path folder = fs::temp_directory_path() / "movrik_bench_words";
    fs::remove_all(folder);
    for (auto game_dir : sound::GAME_DIRECTORIES) {
        fs::path sounds = folder / std::string(game_dir) / "sound" / "vox";
        fs::create_directories(sounds);
        // 300 other words in every game folder, so the word is not alone in any vox directory.
        for (int i = 0; i < 300; ++i)
            std::ofstream(sounds / ("word" + std::to_string(i) + ".wav"));
    }
    // The directory exists only because the loop above made it for every game folder.
    std::ofstream(folder / "svencoop_downloads" / "sound" / "vox" / "late.aac");
    // probeDisk builds relative paths, so the temporary folder has to be current before any
    // lookup.
    fs::current_path(folder);
    if (!sound::init(client_base)) {
        std::fprintf(stderr, "the sound cache did not install\n");
        return 1;
    }

    char ext[16];
    // Both sides must find the word before timing; a side that fails early would otherwise look
    // fast.
    bool ok = sound::hk_findWordAudioFile(nullptr, "vox/", "late", ext, sizeof ext) && probeDisk("vox/", "late", ext);
    if (!ok) {
        std::fprintf(stderr, "the word is not found\n");
        return 1;
    }
    // 20000 cached calls against 200 disk probes per round, so that each side's round takes a
    // useful time; both figures are per call.
    auto p = bench::pairedRounds(
        21,
        [&] {
            return bench::nsPerCall(
                [&] { sound::hk_findWordAudioFile(nullptr, "vox/", "late", ext, sizeof ext); }, 20000);
        },
        [&] { return bench::nsPerCall([&] { probeDisk("vox/", "late", ext); }, 200); });
    // Disk time over cached time, e.g. 5000 ns against 200 ns gives 25x, which meets the goal of
    // 20x.
    auto faster = bench::perRound(p, [](double cached, double disk) { return disk / cached; });
    bench::row("word sound lookup, cached (27 candidates)", bench::number(bench::spread(p.launcher).median, "%.0f ns"),
        bench::number(bench::spread(p.baseline).median, "%.0f ns"), bench::spreadText(faster, "%.1fx") + " faster",
        {">= 20x faster", false, 20}, faster.median);

    sound::deinit();
    // The old directory is restored first, so the folder being removed is no longer the current
    // one.
    fs::current_path(old_cwd);
    fs::remove_all(folder);
    return 0;
}
