// A folder where a file without a name cannot be linked (a file system or a policy without links) must
// still take downloads. This file replaces the C library's linkat for the whole test program, so it is a
// program of its own; links are refused only while a test has armed it.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "downloads/curl_bridge.hpp"
#include "tiny_server.hpp"

namespace {
std::atomic<int> refuse_links_with{0};  // the error number, or 0
std::atomic<int> links_refused{0};
}  // namespace

extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags)
{
    if (int error = refuse_links_with.load()) {
        links_refused++;
        errno = error;
        return -1;
    }
    using Linkat = int (*)(int, const char*, int, const char*, int);
    static auto real = reinterpret_cast<Linkat>(dlsym(RTLD_NEXT, "linkat"));
    return real(from_dir, from, to_dir, to, flags);
}

namespace {

namespace fs = std::filesystem;

TEST(LinkRefused, DownloadFallsBackToANamedTemporaryAndRename)
{
    fs::path root = fs::temp_directory_path() /
        ("movrik_link_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(root);
    test::TinyServer server;
    ASSERT_EQ(curlBridgeInit(), 0);
    std::string dir = root.string() + "/maps";
    for (int error : {EPERM, EXDEV, EMLINK}) {
        fs::remove_all(dir);
        refuse_links_with = error;
        EXPECT_EQ(curlBridgeDownload(server.url("/a").c_str(), dir.c_str(), (dir + "/new.bsp").c_str()), 0) << error;
        refuse_links_with = 0;
        std::ifstream in(dir + "/new.bsp");
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "hello") << error;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 1) << error;  // no temporary left
    }
    EXPECT_GE(links_refused.load(), 3);
    curlBridgeDeinit();
    fs::remove_all(root);
}

}  // namespace
#endif
