#include "downloads/curl_bridge.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <curl/curl.h>

#if defined(_WIN32)
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#if defined(_WIN32)
// The trusted authorities built into the program (Debian's ca-certificates bundle).
extern "C" const char movrik_ca_bundle[];
extern "C" const char movrik_ca_bundle_end[];
#endif

namespace {

CURL* curl_instance = nullptr;

constexpr char kCaBundleBesideProgram[] = "cacert.pem";

#if !defined(_WIN32)
// The system bundles of the common distributions, in the order they are tried.
constexpr const char* kSystemBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",  // Debian, Ubuntu, Gentoo, Arch
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // Fedora, RHEL
    "/etc/pki/tls/certs/ca-bundle.crt",  // older Fedora and RHEL
    "/etc/ssl/ca-bundle.pem",  // openSUSE
    "/var/lib/ca-certificates/ca-bundle.pem",  // openSUSE
    "/etc/ca-certificates/extracted/tls-ca-bundle.pem",  // Arch
    "/etc/ssl/cert.pem",  // Alpine
};
#endif

size_t write_cb(char* data, size_t size, size_t count, void* file)
{
    return std::fwrite(data, size, count, static_cast<FILE*>(file));
}

// What the callbacks of one transfer share.
struct TransferState {
    const std::atomic<bool>* abort;
    bool was_https;  // some request of this transfer, redirects included, went over HTTPS
};

int abort_cb(void* state, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* flag = static_cast<TransferState*>(state)->abort;
    return flag && flag->load(std::memory_order_relaxed) ? 1 : 0;
}

// Called before every request of a transfer, so a redirect chain can never step down from HTTPS to HTTP.
int prereq_cb(void* raw, char*, char*, int, int)
{
    auto* state = static_cast<TransferState*>(raw);
    char* scheme = nullptr;
    curl_easy_getinfo(curl_instance, CURLINFO_SCHEME, &scheme);
    bool https = scheme && (scheme[0] == 'h' || scheme[0] == 'H') && (scheme[4] == 's' || scheme[4] == 'S');
    if (state->was_https && !https)
        return CURL_PREREQFUNC_ABORT;
    state->was_https = state->was_https || https;
    return CURL_PREREQFUNC_OK;
}

bool fileExists(const char* path)
{
#if defined(_WIN32)
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
#else
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
#endif
}

bool isDirectory(const char* path)
{
#if defined(_WIN32)
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
#else
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

// "cacert.pem" in the program's own folder, or an empty text.
bool caBundleBesideProgram(char* out, size_t capacity)
{
#if defined(_WIN32)
    DWORD n = GetModuleFileNameA(nullptr, out, static_cast<DWORD>(capacity));
    if (n == 0 || n >= capacity)
        return false;
    size_t len = n;
    while (len > 0 && out[len - 1] != '\\' && out[len - 1] != '/')
        --len;
#else
    ssize_t n = readlink("/proc/self/exe", out, capacity - 1);
    if (n <= 0)
        return false;
    size_t len = static_cast<size_t>(n);
    while (len > 0 && out[len - 1] != '/')
        --len;
#endif
    if (len + sizeof kCaBundleBesideProgram > capacity)
        return false;
    std::memcpy(out + len, kCaBundleBesideProgram, sizeof kCaBundleBesideProgram);
    return fileExists(out);
}

void setTrustedAuthorities(CURL* curl)
{
    static char beside_program[4096];
    if (caBundleBesideProgram(beside_program, sizeof beside_program)) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, beside_program);
        return;
    }
#if defined(_WIN32)
    static curl_blob blob{const_cast<char*>(movrik_ca_bundle),
        static_cast<size_t>(movrik_ca_bundle_end - movrik_ca_bundle), CURL_BLOB_NOCOPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
#else
    for (const char* bundle : kSystemBundles) {
        if (fileExists(bundle)) {
            curl_easy_setopt(curl, CURLOPT_CAINFO, bundle);
            return;
        }
    }
#endif
}

void trace(const char* text)
{
    std::fputs(text, stderr);
    std::fflush(stderr);
}

int makeDir(const char* path)
{
#if defined(_WIN32)
    return _mkdir(path);
#else
    return mkdir(path, 0774);
#endif
}

void removeFile(const char* path)
{
#if defined(_WIN32)
    (void)_unlink(path);
#else
    (void)unlink(path);
#endif
}

void removeDir(const char* path)
{
#if defined(_WIN32)
    (void)_rmdir(path);
#else
    (void)rmdir(path);
#endif
}

// Opens a new file that did not exist before, so no file already on disk is ever truncated.
FILE* createExclusive(const char* path)
{
#if defined(_WIN32)
    int fd = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return nullptr;
    FILE* file = _fdopen(fd, "wb");
    if (!file)
        _close(fd);
#else
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    FILE* file = fdopen(fd, "wb");
    if (!file)
        close(fd);
#endif
    return file;
}

// The temporary file beside the target: "<target>.part", or "<target>.partN" when that name is taken.
FILE* openTemporary(const char* target, char* name, size_t capacity)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        int n = attempt == 0 ? std::snprintf(name, capacity, "%s.part", target)
                             : std::snprintf(name, capacity, "%s.part%d", target, attempt);
        if (n < 0 || static_cast<size_t>(n) >= capacity)
            return nullptr;
        if (FILE* file = createExclusive(name))
            return file;
        if (errno != EEXIST)
            return nullptr;
    }
    return nullptr;
}

bool replaceFile(const char* from, const char* to)
{
#if defined(_WIN32)
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from, to) == 0;
#endif
}

bool startsWithNoCase(const char* text, const char* prefix)
{
    for (; *prefix; ++text, ++prefix) {
        char c = *text;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != *prefix)
            return false;
    }
    return true;
}

}  // namespace

void recursiveMkdir(const char* path)
{
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, "%s", path);
    size_t len = std::strlen(buffer);
    if (len > 0 && buffer[len - 1] == '/')
        buffer[--len] = '\0';
    // From the second byte on, so the root of an absolute path never becomes an empty name.
    for (size_t i = 1; i < len; ++i) {
        if (buffer[i] == '/') {
            buffer[i] = '\0';
            (void)makeDir(buffer);
            buffer[i] = '/';
        }
    }
    (void)makeDir(buffer);
}

int curlBridgeInit()
{
    CURLcode global = curl_global_init(CURL_GLOBAL_ALL);
    if (global != CURLE_OK) {
        std::fputs("Could not init curl\n", stderr);
        return global;
    }
    curl_instance = curl_easy_init();
    if (!curl_instance)
        return CURLE_FAILED_INIT;
    curl_easy_setopt(curl_instance, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl_instance, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl_instance, CURLOPT_WRITEFUNCTION, write_cb);
    // The transfer runs on the worker thread: no signals, which the launcher ignores for broken pipes anyway.
    curl_easy_setopt(curl_instance, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_instance, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl_instance, CURLOPT_SSL_VERIFYHOST, 2L);
    setTrustedAuthorities(curl_instance);
    // Redirects are followed, a few at most, and only between HTTP and HTTPS (never down from HTTPS).
    curl_easy_setopt(curl_instance, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl_instance, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl_instance, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl_instance, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl_instance, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimitBytesPerSecond);
    curl_easy_setopt(curl_instance, CURLOPT_LOW_SPEED_TIME, kLowSpeedTimeSeconds);
    // The progress callback only lets a reset abort the transfer; no meter is printed.
    curl_easy_setopt(curl_instance, CURLOPT_XFERINFOFUNCTION, abort_cb);
    curl_easy_setopt(curl_instance, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl_instance, CURLOPT_PREREQFUNCTION, prereq_cb);
    return CURLE_OK;
}

int curlBridgeDownload(
    const char* url, const char* out_dir_path, const char* out_full_path, const std::atomic<bool>* abort)
{
    std::fprintf(stderr, "curlbridge: url %s\n", url);
    std::fprintf(stderr, "curlbridge: out_dir_path %s\n", out_dir_path);
    std::fprintf(stderr, "curlbridge: out_full_path %s\n", out_full_path);
    std::fflush(stderr);
    if (!curl_instance)
        return CURLE_FAILED_INIT;

    curl_easy_setopt(curl_instance, CURLOPT_URL, url);
    curl_easy_setopt(
        curl_instance, CURLOPT_REDIR_PROTOCOLS_STR, startsWithNoCase(url, "https://") ? "https" : "http,https");
    TransferState state{abort, false};
    curl_easy_setopt(curl_instance, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(curl_instance, CURLOPT_PREREQDATA, &state);

    // The folder usually exists already; then the walk of mkdir calls over the whole path is skipped.
    if (!isDirectory(out_dir_path))
        recursiveMkdir(out_dir_path);

    static char temporary[4096 + 16];
    FILE* file = isDirectory(out_full_path) ? nullptr : openTemporary(out_full_path, temporary, sizeof temporary);
    if (!file) {
        removeDir(out_dir_path);
        return CURLE_WRITE_ERROR;
    }

    curl_easy_setopt(curl_instance, CURLOPT_WRITEDATA, file);
    int result = curl_easy_perform(curl_instance);
    if (std::fclose(file) != 0 && result == CURLE_OK)
        result = CURLE_WRITE_ERROR;
    if (result == CURLE_OK) {
        // A redirect that was not followed (no Location) has a body that is not the resource.
        long status = 0;
        curl_easy_getinfo(curl_instance, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 300 && status < 400)
            result = CURLE_HTTP_RETURNED_ERROR;
    }
    if (result == CURLE_OK && !replaceFile(temporary, out_full_path))
        result = CURLE_WRITE_ERROR;
    if (result == CURLE_OK)
        return CURLE_OK;

    trace("curlbridge: before unlink\n");
    removeFile(temporary);
    trace("curlbridge: before rmdir\n");
    removeDir(out_dir_path);
    trace("curlbridge: done removin\n");
    return result;
}

void curlBridgeDeinit()
{
    if (curl_instance) {
        curl_easy_cleanup(curl_instance);
        curl_instance = nullptr;
    }
    curl_global_cleanup();
}
