#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <curl/curl.h>

#include "downloads/curl_bridge.hpp"
#include "downloads/file_system.hpp"
#include "tiny_server.hpp"

namespace {

namespace fs = std::filesystem;
using test::TinyServer;

size_t discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// Everything but the bridge's own lines, with the addresses of libcurl's records left out.
std::string libcurlTrace(const std::string& captured)
{
    std::istringstream in(captured);
    std::string line, out;
    while (std::getline(in, line))
        if (line.rfind("curlbridge: ", 0) != 0)
            out += line + "\n";
    return std::regex_replace(out, std::regex("0x[0-9a-f]+"), "0x?");
}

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
    file_system::recursiveMkdir(at("a/b/c/").c_str());
    EXPECT_TRUE(fs::is_directory(root / "a" / "b" / "c"));
    // Two trailing slashes keep one; creating that name is harmless.
    file_system::recursiveMkdir(at("d/e//").c_str());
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

TEST_F(CurlBridgeTest, TraceIsLibcurlsOwnTextInItsOwnOrder)
{
    TinyServer server;
    const std::string paths[] = {"/a", "/hop", "/missing"};
    testing::internal::CaptureStderr();
    for (const std::string& path : paths)
        (void)curlBridgeDownload(server.url(path).c_str(), at("maps").c_str(), at("maps/x.bsp").c_str());
    std::string bridge = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fs::file_size(root / "maps" / "x.bsp"), 5u);

    // The same requests through a handle that prints libcurl's trace itself.
    CURL* plain = curl_easy_init();
    curl_easy_setopt(plain, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(plain, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(plain, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(plain, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(plain, CURLOPT_WRITEFUNCTION, discard);
    testing::internal::CaptureStderr();
    for (const std::string& path : paths) {
        curl_easy_setopt(plain, CURLOPT_URL, server.url(path).c_str());
        (void)curl_easy_perform(plain);
    }
    std::string reference = testing::internal::GetCapturedStderr();
    curl_easy_cleanup(plain);

    ASSERT_NE(reference.find("< HTTP/1.1 200 OK"), std::string::npos) << reference;
    EXPECT_EQ(libcurlTrace(bridge), libcurlTrace(reference));
}

TEST_F(CurlBridgeTest, OnlyHttpAndHttpsAreFetched)
{
    fs::create_directories(root / "src");
    std::ofstream(root / "src" / "secret.txt") << "local";
    std::string url = "file://" + at("src/secret.txt");
    EXPECT_EQ(curlBridgeDownload(url.c_str(), at("maps").c_str(), at("maps/secret.txt").c_str()), 1);
    EXPECT_FALSE(fs::exists(root / "maps" / "secret.txt"));
}

// Trusted authorities are the launcher's choice on the player's machine: libcurl must bring no file or
// folder of the machine it was built on.
TEST(CurlBuild, NoTrustedAuthoritiesOfTheBuildMachine)
{
    CURL* handle = curl_easy_init();
    ASSERT_NE(handle, nullptr);
    char* bundle = nullptr;
    char* folder = nullptr;
    EXPECT_EQ(curl_easy_getinfo(handle, CURLINFO_CAINFO, &bundle), CURLE_OK);
    EXPECT_EQ(curl_easy_getinfo(handle, CURLINFO_CAPATH, &folder), CURLE_OK);
    EXPECT_EQ(bundle, nullptr) << bundle;
    EXPECT_EQ(folder, nullptr) << folder;
    curl_easy_cleanup(handle);
}

}  // namespace
