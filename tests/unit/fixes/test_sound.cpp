/*
 * Tests the word sound lookup that replaces the client's findWordAudioFile calls. Each test runs
 * with a fresh temporary folder as the current directory, holding the game's content folders, and
 * SetUp installs the hook at every known call site of a fake client page. find() calls the hook as
 * the client would and turns its answer into the extension written, or "-". The cases cover folder
 * search order, extension preference, case folding, caching of hits, truncation to the caller's
 * buffer and an over-long path. A separate test without the fixture covers a failed install.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../fake_image.hpp"
#include "core/globals.hpp"
#include "core/io.hpp"
#include "engine/offsets.hpp"
#include "fixes/sound.hpp"

namespace fs = std::filesystem;

namespace {

// A game folder of our own as the current directory, a console, and a client
// library whose call site(s) the cache takes over.
struct WordSounds : ::testing::Test {
    // Restored and removed in TearDown, so the process does not stay in the temporary folder after
    // a test.
    fs::path old_cwd, folder;
    test::FakeImage engine{offsets::con_printf + 16};
    test::FakeImage client_page{4096};
    uintptr_t client_base = 0;

    void SetUp() override
    {
        globals::io = &systemIo();
        engine.function(offsets::con_printf, reinterpret_cast<const void*>(&test::fakeConsolePrint));
        globals::hw_base = engine.base();
        test::consoleLines().clear();
        // The base is chosen so the first call site lands 0x10 bytes into the page. The other
        // sites use the same base, so their offsets must fall inside the 4096-byte page.
        client_base = client_page.base() + 0x10 - offsets::find_word_audio_file_sites[0];
        for (auto site : offsets::find_word_audio_file_sites)
            client_page.callSite(client_base - client_page.base() + site);

        old_cwd = fs::current_path();
        // The seed and the test name make the folder unique per test, and remove_all clears
        // anything left by an earlier run.
        folder = fs::temp_directory_path() /
            ("movrik_sound_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::current_path(folder);
        // Every test in this fixture starts with the hook installed.
        ASSERT_TRUE(sound::init(client_base));
    }
    void TearDown() override
    {
        sound::deinit();
        fs::current_path(old_cwd);
        fs::remove_all(folder);
        globals::hw_base = 0;
    }

    static void put(const std::string& relative)
    {
        fs::create_directories(fs::path(relative).parent_path());
        // Only a regular file's presence matters; its content is never read.
        std::ofstream(relative) << "RIFF";
    }

    // The extension found, or "-" when the lookup says no.
    static std::string find(const char* dir, const char* word, uint32_t ext_len = 16)
    {
        char ext[16];
        // Prefilling with '#' makes unwritten bytes visible. Reading the result as a string relies
        // on the hook ending the extension with a terminator.
        std::memset(ext, '#', sizeof ext);
        bool found = sound::hk_findWordAudioFile(nullptr, dir, word, ext, ext_len);
        return found ? std::string(ext) : "-";
    }
};

TEST_F(WordSounds, InstallRedirectsEverySiteOnce)
{
    for (auto site : offsets::find_word_audio_file_sites) {
        uintptr_t at = client_base - client_page.base() + site;
        EXPECT_EQ(client_page.callTarget(at), reinterpret_cast<uintptr_t>(&sound::hk_findWordAudioFile));
        // Resetting the site makes any second write visible to the check below.
        client_page.callSite(at);  // a second init must not write again
    }
    EXPECT_TRUE(sound::init(client_base));
    for (auto site : offsets::find_word_audio_file_sites)
        EXPECT_NE(client_page.callTarget(client_base - client_page.base() + site),
            reinterpret_cast<uintptr_t>(&sound::hk_findWordAudioFile));
}

TEST_F(WordSounds, FirstFolderThenFirstExtensionWithCaseFolded)
{
    put("svencoop/sound/vox/vox.ogg");
    put("svencoop/sound/vox/vox.wav");
    put("svencoop/sound/vox/alpha.mp3");
    put("svencoop_downloads/sound/vox/alpha.wav");
    put("svencoop_addon/sound/vox/Bravo.FLAC");
    put("svencoop_downloads/sound/vox/charlie.aac");
    put("svencoop/sound/vox/sub/delta.wav");
    put("svencoop/sound/vox/echo");  // no known extension
    // 65 bytes is one past the longest word that is still folded to lower case; 64 is the last one
    // folded.
    std::string long_name(65, 'L');
    put("svencoop/sound/vox/" + long_name + ".wav");
    put("svencoop/sound/vox/" + std::string(64, 'm') + ".wav");
    struct Case {
        std::string word, expected;
    };
    // Folder order wins over extension order: alpha has .mp3 in the base folder and .wav in
    // downloads, and .mp3 comes back. Within one folder .wav beats .ogg. Names on disk are folded
    // too, so Bravo.FLAC answers bravo with .flac. Files in subfolders, and files without a known
    // extension, are not found.
    const Case cases[] = {
        {"VOX", ".wav"}, {"alpha", ".mp3"}, {"bravo", ".flac"}, {"Charlie", ".aac"}, {"delta", "-"}, {"sub/delta", "-"},
        {"echo", "-"}, {"missing", "-"}, {long_name, ".wav"},  // 65 bytes: stored and asked unchanged
        {std::string(65, 'l'), "-"},  // so the lower-case form is not there
        {std::string(64, 'M'), ".wav"},  // 64 bytes are still folded
    };
    for (const auto& c : cases)
        EXPECT_EQ(find("vox/", c.word.c_str()), c.expected) << c.word;
    // A subfolder without its separator still lists that folder; nothing is put between it and the word.
    EXPECT_EQ(find("vox", "vox"), ".wav");
#if !defined(_WIN32)
    // The folder is used as asked; this file system tells the cases apart.
    EXPECT_EQ(find("VOX/", "vox"), "-");
#endif
    // No lookup here counts as an error, so nothing is printed.
    EXPECT_TRUE(test::consoleLines().empty());
}

TEST_F(WordSounds, MissesListTheFoldersAgainButHitsStayCached)
{
    // The base folder is missing entirely, so the search must skip it quietly and go on to the
    // others.
    put("svencoop_addon/sound/vox/old.wav");  // the first folder does not exist
    EXPECT_EQ(find("vox/", "old"), ".wav");
    EXPECT_EQ(find("vox/", "new"), "-");
    // The earlier miss was not remembered, so the new file is found.
    put("svencoop_downloads/sound/vox/new.mp2");
    EXPECT_EQ(find("vox/", "new"), ".mp2");
    fs::remove("svencoop_addon/sound/vox/old.wav");
    fs::remove("svencoop_downloads/sound/vox/new.mp2");
    // Hits were remembered, so both answers survive the files being deleted.
    EXPECT_EQ(find("vox/", "old"), ".wav");
    EXPECT_EQ(find("vox/", "new"), ".mp2");
    EXPECT_TRUE(test::consoleLines().empty());
}

TEST_F(WordSounds, ManyFilesGrowTheSet)
{
    fs::create_directories("svencoop/sound/many");
    // Enough files that the cached set has to grow. The upper-case W in the queries also checks
    // folding after the growth.
    for (int i = 0; i < 3000; ++i)
        std::ofstream("svencoop/sound/many/w" + std::to_string(i) + ".wav");
    for (int i = 0; i < 3000; i += 7)
        EXPECT_EQ(find("many/", ("W" + std::to_string(i)).c_str()), ".wav") << i;
    // One past the last file written.
    EXPECT_EQ(find("many/", "w3000"), "-");
}

#if !defined(_WIN32)
TEST_F(WordSounds, LinksAreNotRegularFiles)
{
    put("elsewhere/link.wav");
    fs::create_directories("svencoop/sound/vox");
    // A symbolic link to a regular file is not counted as a sound file.
    fs::create_symlink(fs::absolute("elsewhere/link.wav"), "svencoop/sound/vox/link.wav");
    EXPECT_EQ(find("vox/", "link"), "-");
}
#endif

TEST_F(WordSounds, ExtensionIsCutToTheBuffer)
{
    put("svencoop/sound/vox/x.flac");
    struct Case {
        uint32_t len;
        std::string expected;
    };
    // The buffer length includes the terminator: 1 leaves room for it alone, 4 gives ".fl", and 6
    // is the first length to fit ".flac".
    const Case cases[] = {{1, ""}, {4, ".fl"}, {5, ".fla"}, {6, ".flac"}, {16, ".flac"}};
    for (const auto& c : cases)
        EXPECT_EQ(find("vox/", "x", c.len), c.expected) << c.len;
    char untouched = '#';
    // With a zero length the word still counts as found, but not one byte is written.
    EXPECT_TRUE(sound::hk_findWordAudioFile(nullptr, "vox/", "x", &untouched, 0));
    EXPECT_EQ(untouched, '#');
}

TEST_F(WordSounds, PathThatDoesNotFitIsReportedAsNoSpaceLeft)
{
#if defined(_WIN32)
    // Longer than the path buffer can hold, so building the path fails.
    std::string dir(98302, 'd');
#else
    std::string dir(4096, 'd');
#endif
    // The word reaches the console unchanged, so the "%s" in it is printed as text rather than
    // used as a format.
    EXPECT_EQ(find(dir.c_str(), "Word%s"), "-");
    EXPECT_EQ(test::consoleLines(),
        std::vector<std::string>{"findWordAudioFile: failed to look for file Word%s with NoSpaceLeft\n"});
}

TEST(WordSoundsInstall, UnwritableSiteIsReportedAndLeavesTheFeatureOff)
{
    globals::io = &systemIo();
    test::FakeImage engine{offsets::con_printf + 16};
    engine.function(offsets::con_printf, reinterpret_cast<const void*>(&test::fakeConsolePrint));
    globals::hw_base = engine.base();
    test::consoleLines().clear();
    test::FakeImage client{0x10000};
    // The site sits 0x2000 bytes into a 64 KiB image, and releasing that page makes the redirect
    // write fail.
    uintptr_t client_base = client.base() + 0x2000 - offsets::find_word_audio_file_sites[0];
    client.releasePage(0x2000);
    EXPECT_FALSE(sound::init(client_base));
    EXPECT_FALSE(sound::initialized);
    ASSERT_EQ(test::consoleLines().size(), 1u);
#if defined(_WIN32)
    // This build numbers the call sites, so the message names the first one.
    EXPECT_EQ(
        test::consoleLines()[0].rfind("Failed to hook CClient_SoundEngine::findWordAudioFile #1 with error.", 0), 0u);
#else
    EXPECT_EQ(
        test::consoleLines()[0].rfind("Failed to hook CClient_SoundEngine::findWordAudioFile with error.", 0), 0u);
#endif
    globals::hw_base = 0;
}

}  // namespace
