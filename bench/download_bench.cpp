// Throughput and idle cost of the download client against a plain libcurl
// loop built from the same libcurl. Each mode prints one table row (bench.hpp);
// the ratio rows run both sides in ROUNDS paired rounds.
//   download_bench bulk URL DIR ROUNDS          one large file
//   download_bench many BASE COUNT DIR ROUNDS   COUNT small files BASE/0 .. BASE/COUNT-1
//   download_bench idle SECONDS DIR             CPU of an idle client against a worker that yields in a loop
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

#include "bench.hpp"
#include "core/globals.hpp"
#include "core/io.hpp"
#include "downloads/DownloadClient.hpp"
#include "downloads/curl_bridge.hpp"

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

// The launcher side's clock stops on the worker as the last transfer ends, right before its task goes onto the
// finished list, not at the next look of a loop that waits for it. The list's lock hands the time over. The
// waiting thread sleeps until then, so it never takes the lists' locks while the worker needs them.
std::atomic<size_t> fetches_left{0};
Clock::time_point last_fetch_done;

int timedFetch(const char* url, const char* out_dir, const char* out_path, const std::atomic<bool>* abort)
{
    int code = curlBridgeDownload(url, out_dir, out_path, abort);
    if (fetches_left.fetch_sub(1) == 1) {
        last_fetch_done = Clock::now();
        fetches_left.notify_all();
    }
    return code;
}

// The launcher's path: the tasks queued at once, the worker fetching them through the transfer bridge.
double launcherPath(const std::vector<std::string>& urls, const std::string& dir)
{
    DownloadClient client;
    if (!client.init(systemIo(), dir.c_str(), timedFetch) || !client.spawnThread())
        std::exit(2);
    fetches_left = urls.size();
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
    for (size_t left = fetches_left.load(); left != 0; left = fetches_left.load())
        fetches_left.wait(left);
    size_t done = 0;
    for (;;) {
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
        if (done == urls.size())
            break;
        std::this_thread::yield();  // the last task is on its way to the list
    }
    double elapsed = std::chrono::duration<double>(last_fetch_done - start).count();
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

// Paired rounds of both sides. BENCH_ROUNDS_LOG names a file that gets each round's figures.
bench::Paired rounds(int count, const char* name, const std::vector<std::string>& urls, const std::string& dir)
{
    const char* log_path = std::getenv("BENCH_ROUNDS_LOG");
    FILE* log = log_path ? std::fopen(log_path, "a") : nullptr;
    int notes = 0;
    auto note = [&](const char* side, double t) {
        if (log)
            std::fprintf(log, "%s\t%zu\t%d\t%s\t%.6f\n", name, urls.size(), notes / 2, side, t);
        ++notes;
    };
    auto p = bench::pairedRounds(
        count,
        [&] {
            double t = launcherPath(urls, dir);
            note("launcher", t);
            return t;
        },
        [&] {
            double t = plainLoop(urls, dir);
            note("baseline", t);
            return t;
        });
    if (log)
        std::fclose(log);
    return p;
}

}  // namespace

int main(int argc, char** argv)
{
    globals::io = &systemIo();
    if (argc == 5 && std::strcmp(argv[1], "bulk") == 0) {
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
        auto p = rounds(std::atoi(argv[4]), "bulk", urls, argv[3]);
        // Throughput: the launcher's against the baseline's, so higher is better.
        auto ratio = bench::perRound(p, [](double launcher, double plain) { return plain / launcher; });
        char what[96];
        std::snprintf(what, sizeof what, "%.0f MiB file over HTTP, MiB/s (higher is better)", size_mb);
        bench::row(what, bench::number(size_mb / bench::spread(p.launcher).median, "%.1f"),
            bench::number(size_mb / bench::spread(p.baseline).median, "%.1f"), bench::spreadText(ratio, "%.3f"),
            {">= 0.95", false, 0.95}, ratio.median);
        return 0;
    }
    if (argc == 6 && std::strcmp(argv[1], "many") == 0) {
        int count = std::atoi(argv[3]);
        std::vector<std::string> urls;
        for (int i = 0; i < count; ++i)
            urls.push_back(std::string(argv[2]) + "/" + std::to_string(i));
        auto p = rounds(std::atoi(argv[5]), "many", urls, argv[4]);
        auto ratio = bench::perRound(p, [](double launcher, double plain) { return launcher / plain; });
        char what[96];
        std::snprintf(what, sizeof what, "%d files of 8 KiB queued at once, s (lower is better)", count);
        bench::row(what, bench::number(bench::spread(p.launcher).median, "%.4f"),
            bench::number(bench::spread(p.baseline).median, "%.4f"), bench::spreadText(ratio, "%.3f"),
            {"<= 1.1", true, 1.1}, ratio.median);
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
        double ours = 100 * idle / span, spinning = 100 * spin / span;
        bench::row(what, bench::number(ours, "%.3f"), bench::number(spinning, "%.3f"),
            bench::number(spinning != 0 ? ours / spinning : 0.0, "%.3f"), {"launcher < 1 %", true, 1}, ours);
        return 0;
    }
    std::fprintf(stderr, "usage: download_bench bulk URL DIR ROUNDS | many BASE COUNT DIR ROUNDS | idle SECONDS DIR\n");
    return 1;
}
