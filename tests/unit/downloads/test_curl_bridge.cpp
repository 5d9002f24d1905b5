#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "downloads/curl_bridge.hpp"

namespace {

namespace fs = std::filesystem;

class CurlBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() /
            ("movrik_cb_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(root);
        ASSERT_EQ(curlBridgeInit(), 0);
    }
    void TearDown() override
    {
        curlBridgeDeinit();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    // Paths as the download client builds them: '/' between the parts.
    std::string at(const std::string& relative) const { return root.generic_string() + "/" + relative; }

    fs::path root;
};

TEST_F(CurlBridgeTest, MakesEveryLevelOfTheDirectory)
{
    recursiveMkdir(at("a/b/c/").c_str());
    EXPECT_TRUE(fs::is_directory(root / "a" / "b" / "c"));
    // Two trailing slashes keep one; creating that name is harmless.
    recursiveMkdir(at("d/e//").c_str());
    EXPECT_TRUE(fs::is_directory(root / "d" / "e"));
}

TEST_F(CurlBridgeTest, TargetThatIsADirectoryCannotBeWritten)
{
    fs::create_directories(root / "maps" / "x.bsp");
    testing::internal::CaptureStderr();
    EXPECT_EQ(curlBridgeDownload("http://127.0.0.1:1/x.bsp", at("maps").c_str(), at("maps/x.bsp").c_str()), 23);
    std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::is_directory(root / "maps" / "x.bsp"));
    // Nothing was transferred, so there is nothing to clean up: only the three lines naming the task.
    EXPECT_EQ(trace,
        "curlbridge: url http://127.0.0.1:1/x.bsp\ncurlbridge: out_dir_path " + at("maps") +
            "\ncurlbridge: out_full_path " + at("maps/x.bsp") + "\n");
}

TEST_F(CurlBridgeTest, FailedTransferKeepsTheFileAlreadyThereAndLeavesNoTemporary)
{
    fs::create_directories(root / "maps");
    std::ofstream(root / "maps" / "old.bsp") << "old contents";
    // Nothing listens on port 1.
    int result = curlBridgeDownload("http://127.0.0.1:1/old.bsp", at("maps").c_str(), at("maps/old.bsp").c_str());
    EXPECT_EQ(result, 7);  // could not connect
    std::ifstream in(root / "maps" / "old.bsp");
    std::string contents((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(contents, "old contents");
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "maps"), {}), 1);

    // A new, empty folder goes again after a failure.
    EXPECT_EQ(
        curlBridgeDownload("http://127.0.0.1:1/n.wav", at("sound/new").c_str(), at("sound/new/n.wav").c_str()), 7);
    EXPECT_FALSE(fs::exists(root / "sound" / "new"));
    EXPECT_TRUE(fs::is_directory(root / "sound"));
}

TEST_F(CurlBridgeTest, OnlyHttpAndHttpsAreFetched)
{
    fs::create_directories(root / "src");
    std::ofstream(root / "src" / "secret.txt") << "local";
    std::string url = "file://" + at("src/secret.txt");
    EXPECT_EQ(curlBridgeDownload(url.c_str(), at("maps").c_str(), at("maps/secret.txt").c_str()), 1);
    EXPECT_FALSE(fs::exists(root / "maps" / "secret.txt"));
}

}  // namespace
