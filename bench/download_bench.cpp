// Throughput and idle cost of the download client against a plain libcurl
// loop built from the same libcurl. Each mode prints one table row:
// what, launcher, baseline, ratio, goal (separated by tabs).
//   download_bench bulk URL DIR           one large file
//   download_bench many BASE COUNT DIR    COUNT small files BASE/0 .. BASE/COUNT-1
//   download_bench idle SECONDS DIR       CPU of an idle client against a worker that yields in a loop
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <sys/resource.h>
#include <time.h>

#include "core/globals.hpp"
#include "core/io.hpp"
#include "downloads/DownloadClient.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

size_t writeFile(char* data, size_t size, size_t count, void* file)
{
    return std::fwrite(data, size, count, static_cast<FILE*>(file));
}

// The baseline: one reused easy handle, each body straight into its file.
double plainLoop(const std::vector<std::string>& urls, const std::string& dir)
{
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeFile);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    auto start = Clock::now();
    for (size_t i = 0; i < urls.size(); ++i) {
        std::string path = dir + "/plain_" + std::to_string(i);
        FILE* file = std::fopen(path.c_str(), "wb");
        if (!file)
            std::exit(2);
        curl_easy_setopt(curl, CURLOPT_URL, urls[i].c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
        CURLcode result = curl_easy_perform(curl);
        std::fclose(file);
        if (result != CURLE_OK) {
            std::fprintf(stderr, "baseline: %s failed with %d\n", urls[i].c_str(), result);
            std::exit(2);
        }
    }
    double elapsed = seconds(start);
    curl_easy_cleanup(curl);
    for (size_t i = 0; i < urls.size(); ++i)
        std::remove((dir + "/plain_" + std::to_string(i)).c_str());
    return elapsed;
}

// The launcher's path: the tasks queued at once, the worker fetching them through the transfer bridge.
double launcherPath(const std::vector<std::string>& urls, const std::string& dir)
{
    DownloadClient client;
    if (!client.init(systemIo(), dir.c_str()) || !client.spawnThread())
        std::exit(2);
    std::vector<DownloadClient::Task*> tasks;
    std::vector<std::string> names;
    for (size_t i = 0; i < urls.size(); ++i)
        names.push_back("launcher_" + std::to_string(i));
    auto start = Clock::now();
    for (size_t i = 0; i < urls.size(); ++i) {
        auto task = client.createTask({{DownloadClient::Task::ResourceType::map, 0}, urls[i], "", names[i]});
        if (!task)
            std::exit(2);
        tasks.push_back(*task);
    }
    client.queueMany(tasks.data(), tasks.size());
    size_t done = 0;
    while (done < urls.size()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // about a frame
        client.success_task_lock.lockUncancelable(*client.io);
        done = client.successful_tasks_list.count(DownloadClient::Task::ResourceType::map);
        client.success_task_lock.unlock(*client.io);
        client.fail_task_lock.lockUncancelable(*client.io);
        bool failed = client.failed_tasks_list.first != nullptr;
        client.fail_task_lock.unlock(*client.io);
        if (failed) {
            std::fprintf(stderr, "launcher: a download failed\n");
            std::exit(2);
        }
    }
    double elapsed = seconds(start);
    std::string folder(client.downloadPath());
    client.deinit();
    for (const auto& name : names)
        std::remove((folder + "//" + name).c_str());
    return elapsed;
}

double cpuSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

void row(const char* what, double launcher, double baseline, const char* goal, int precision = 2)
{
    std::printf("%s\t%.*f\t%.*f\t%.3f\t%s\n", what, precision, launcher, precision, baseline,
        baseline != 0 ? launcher / baseline : 0.0, goal);
}

}  // namespace

int main(int argc, char** argv)
{
    globals::io = &systemIo();
    if (argc == 4 && std::strcmp(argv[1], "bulk") == 0) {
        std::vector<std::string> urls{argv[2]};
        double size_mb = 0;
        {
            CURL* curl = curl_easy_init();
            curl_easy_setopt(curl, CURLOPT_URL, argv[2]);
            curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
            curl_off_t length = 0;
            if (curl_easy_perform(curl) == CURLE_OK)
                curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            curl_easy_cleanup(curl);
            size_mb = static_cast<double>(length) / (1024 * 1024);
        }
        // Alternating runs, best of each, so a passing disturbance hits both alike.
        double plain = 1e30, launcher = 1e30;
        for (int round = 0; round < 3; ++round) {
            plain = std::min(plain, plainLoop(urls, argv[3]));
            launcher = std::min(launcher, launcherPath(urls, argv[3]));
        }
        char what[96];
        std::snprintf(what, sizeof what, "%.0f MiB file over HTTP, MiB/s (higher is better)", size_mb);
        row(what, size_mb / launcher, size_mb / plain, ">= 0.95");
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "many") == 0) {
        int count = std::atoi(argv[3]);
        std::vector<std::string> urls;
        for (int i = 0; i < count; ++i)
            urls.push_back(std::string(argv[2]) + "/" + std::to_string(i));
        double plain = 1e30, launcher = 1e30;
        for (int round = 0; round < 7; ++round) {
            plain = std::min(plain, plainLoop(urls, argv[4]));
            launcher = std::min(launcher, launcherPath(urls, argv[4]));
        }
        char what[96];
        std::snprintf(what, sizeof what, "%d files of 8 KiB queued at once, s (lower is better)", count);
        row(what, launcher, plain, "<= 1.1", 3);
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "idle") == 0) {
        double span = std::atof(argv[2]);
        DownloadClient client;
        if (!client.init(systemIo(), argv[3]) || !client.spawnThread())
            return 2;
        // The worker's thread is the only other thread, so the process's CPU minus this thread's is the worker's.
        double process0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID), self0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        std::this_thread::sleep_for(std::chrono::duration<double>(span));
        double idle = std::max(
            0.0, (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0) - (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - self0));
        client.deinit();

        // What a worker that never sleeps costs: a pass over the locks, then a yield, over and over.
        std::atomic<bool> stop{false};
        MutexWrapper lock;
        std::thread spinner([&] {
            while (!stop.load()) {
                lock.lockUncancelable(systemIo());
                lock.unlock(systemIo());
                std::this_thread::yield();
            }
        });
        process0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        self0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        std::this_thread::sleep_for(std::chrono::duration<double>(span));
        double spin = (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0) - (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - self0);
        stop = true;
        spinner.join();
        char what[96];
        std::snprintf(what, sizeof what, "idle download worker over %.0f s, %% of a core", span);
        row(what, 100 * idle / span, 100 * spin / span, "launcher < 1 %", 3);
        return 0;
    }
    std::fprintf(stderr, "usage: download_bench bulk URL DIR | many BASE COUNT DIR | idle SECONDS DIR\n");
    return 1;
}
