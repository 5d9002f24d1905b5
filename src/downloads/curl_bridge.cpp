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

// What the callbacks of one transfer share.
struct TransferState {
    const std::atomic<bool>* abort;
    bool was_https;  // some request of this transfer, redirects included, went over HTTPS
};

// libcurl's own trace text, byte for byte as its default output writes it, but each piece leaves in one
// write and the header lines of a response together: for small files the many tiny writes to standard error
// cost more than the transfer. Only the worker's transfers use it.
struct HeldTrace {
    char bytes[4096];
    size_t used = 0;
} held_trace;

void flushTrace()
{
    if (held_trace.used > 0)
        std::fwrite(held_trace.bytes, held_trace.used, 1, stderr);
    held_trace.used = 0;
}

void openOutputEarly();

int debug_cb(CURL*, curl_infotype type, char* data, size_t size, void*) noexcept
{
    static constexpr char kPrefix[][3] = {"* ", "< ", "> "};
    if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT)
        return 0;
    if (held_trace.used + 2 + size > sizeof held_trace.bytes) {
        flushTrace();
        if (2 + size > sizeof held_trace.bytes) {
            std::fwrite(kPrefix[type], 2, 1, stderr);
            std::fwrite(data, size, 1, stderr);
            return 0;
        }
    }
    std::memcpy(held_trace.bytes + held_trace.used, kPrefix[type], 2);
    std::memcpy(held_trace.bytes + held_trace.used + 2, data, size);
    held_trace.used += 2 + size;
    // A response's header lines come in together and leave together at the blank line that ends them;
    // every other piece leaves at once.
    bool blank_line = (size == 2 && data[0] == '\r' && data[1] == '\n') || (size == 1 && data[0] == '\n');
    if (type != CURLINFO_HEADER_IN || blank_line)
        flushTrace();
    if (type == CURLINFO_HEADER_OUT)
        openOutputEarly();
    return 0;
}

int abort_cb(void* state, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept
{
    auto* flag = static_cast<TransferState*>(state)->abort;
    return flag && flag->load(std::memory_order_relaxed) ? 1 : 0;
}

// Called before every request of a transfer, so a redirect chain can never step down from HTTPS to HTTP.
int prereq_cb(void* raw, char*, char*, int, int) noexcept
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

enum class PathKind { none, file, directory };

PathKind pathKind(const char* path)
{
#if defined(_WIN32)
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return PathKind::none;
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? PathKind::directory : PathKind::file;
#else
    struct stat st;
    if (stat(path, &st) != 0)
        return PathKind::none;
    return S_ISDIR(st.st_mode) ? PathKind::directory : PathKind::file;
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

// The first security option that libcurl refused. Every transfer then fails naming it instead of running
// with weaker checks than intended.
struct RefusedOption {
    const char* name = nullptr;
    CURLcode code = CURLE_OK;
} refused_option;

void require(CURLcode code, const char* name)
{
    if (code != CURLE_OK && !refused_option.name)
        refused_option = {name, code};
}

#define SET_SECURITY_OPTION(handle, option, value) require(curl_easy_setopt(handle, option, value), #option)

// Exactly one source of trusted authorities: "cacert.pem" beside the program, else the system's bundle
// (Linux) or the bundle built into the program (Windows). Never a folder: the TLS library refuses a folder
// that does not exist, and a folder would add to the file instead of being replaced by it.
void setTrustedAuthorities(CURL* curl)
{
    SET_SECURITY_OPTION(curl, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    static char beside_program[4096];
    if (caBundleBesideProgram(beside_program, sizeof beside_program)) {
        SET_SECURITY_OPTION(curl, CURLOPT_CAINFO, beside_program);
        return;
    }
#if defined(_WIN32)
    static curl_blob blob{const_cast<char*>(movrik_ca_bundle),
        static_cast<size_t>(movrik_ca_bundle_end - movrik_ca_bundle), CURL_BLOB_NOCOPY};
    SET_SECURITY_OPTION(curl, CURLOPT_CAINFO_BLOB, &blob);
#else
    for (const char* bundle : kSystemBundles) {
        if (fileExists(bundle)) {
            SET_SECURITY_OPTION(curl, CURLOPT_CAINFO, bundle);
            return;
        }
    }
    SET_SECURITY_OPTION(curl, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    std::fputs("curlbridge: no trusted authorities found (no cacert.pem beside the program, no system bundle); "
               "HTTPS downloads will fail\n",
        stderr);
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

// Writes "<target>.part", or "<target>.partN" for attempt N, into name.
bool temporaryName(const char* target, int attempt, char* name, size_t capacity)
{
    int n = attempt == 0 ? std::snprintf(name, capacity, "%s.part", target)
                         : std::snprintf(name, capacity, "%s.part%d", target, attempt);
    return n >= 0 && static_cast<size_t>(n) < capacity;
}

bool replaceFile(const char* from, const char* to)
{
#if defined(_WIN32)
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from, to) == 0;
#endif
}

// Where a body goes until its transfer has succeeded: a file that gets the target's name only once it is
// whole, so a failed download never touches a file already there and never leaves half a file under the
// real name. It is made when the request has gone out, so the file system's work overlaps the server's.
struct Output {
    enum class State { not_open, unnamed, named, failed };

    const char* target;
    bool target_exists;
    State state = State::not_open;
    FILE* file = nullptr;
    // Linux, no target yet: a file without a name in the target's folder, linked to the target's name when
    // done. That costs the file system far less than creating a named file and renaming it, and a crash
    // leaves nothing behind. Otherwise the file is named "<target>.part" or "<target>.partN" and renamed
    // over the target when done.
    char name[4096 + 16];
};

// The output of the transfer in hand; only the worker's transfers use it.
Output* current_output = nullptr;

// A new file under the first free temporary name beside the target.
bool createNamed(Output& out)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!temporaryName(out.target, attempt, out.name, sizeof out.name))
            return false;
        if ((out.file = createExclusive(out.name))) {
            out.state = Output::State::named;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

#if !defined(_WIN32)
// Cleared for good when this system cannot make or link files without a name.
bool unnamed_files = true;
bool unnamed_checked = false;

// A file without a name in the target's folder, or null with errno set.
FILE* openUnnamed(const char* target)
{
    if (!unnamed_checked) {
        unnamed_checked = true;
        unnamed_files = access("/proc/self/fd", X_OK) == 0;  // where the link is made from when all else fails
    }
    if (!unnamed_files)
        return nullptr;
    char folder[4096];
    const char* slash = std::strrchr(target, '/');
    if (!slash) {
        std::strcpy(folder, ".");
    } else if (slash == target) {
        std::strcpy(folder, "/");
    } else {
        size_t len = static_cast<size_t>(slash - target);
        if (len >= sizeof folder) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        std::memcpy(folder, target, len);
        folder[len] = '\0';
    }
    // Readable too, so its body can still be copied to a named file if linking it is refused.
    int fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
            unnamed_files = false;  // an older kernel, or a file system without such files
        return nullptr;
    }
    FILE* file = fdopen(fd, "w+b");
    if (!file)
        close(fd);
    return file;
}

// Gives the open unnamed file a name; fails with EEXIST when the name is taken. Linking the descriptor
// itself walks no path, but older kernels allow that only to privileged processes; its path under /proc
// works for everyone.
bool linkUnnamed(FILE* file, const char* name)
{
    static bool by_descriptor = true;
    if (by_descriptor) {
        if (linkat(fileno(file), "", AT_FDCWD, name, AT_EMPTY_PATH) == 0)
            return true;
        if (errno != ENOENT)
            return false;
        by_descriptor = false;
    }
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fileno(file));
    return linkat(AT_FDCWD, self, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0;
}

// Links the unnamed file under the first free temporary name, so it can then be renamed like a named one.
bool nameUnnamed(Output& out)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!temporaryName(out.target, attempt, out.name, sizeof out.name))
            return false;
        if (linkUnnamed(out.file, out.name)) {
            out.state = Output::State::named;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Linking was refused (a file system or a policy without links): the body is copied into a named temporary
// file instead, which is then renamed like any other.
bool copyIntoNamed(Output& out)
{
    FILE* unnamed = out.file;
    out.file = nullptr;
    bool copied = std::fflush(unnamed) == 0 && lseek(fileno(unnamed), 0, SEEK_SET) == 0 && createNamed(out);
    static char buffer[64 * 1024];
    while (copied) {
        ssize_t got = read(fileno(unnamed), buffer, sizeof buffer);
        if (got <= 0) {
            copied = got == 0;
            break;
        }
        copied = std::fwrite(buffer, 1, static_cast<size_t>(got), out.file) == static_cast<size_t>(got);
    }
    (void)std::fclose(unnamed);
    if (out.file) {
        copied = std::fclose(out.file) == 0 && copied;
        out.file = nullptr;
    }
    return copied;
}
#endif

// Makes the file once; false when it cannot be made.
bool openOutput(Output& out)
{
    if (out.state != Output::State::not_open)
        return out.file != nullptr;
    out.state = Output::State::failed;
#if !defined(_WIN32)
    // Only a new name can be linked; a file already there is replaced by renaming over it.
    if (!out.target_exists) {
        if ((out.file = openUnnamed(out.target))) {
            out.state = Output::State::unnamed;
            return true;
        }
        if (unnamed_files)
            return false;
    }
#endif
    return createNamed(out);
}

void openOutputEarly()
{
    if (current_output)
        (void)openOutput(*current_output);
}

size_t write_cb(char* data, size_t size, size_t count, void* output) noexcept
{
    auto* out = static_cast<Output*>(output);
    if (!openOutput(*out))
        return 0;  // ends the transfer with libcurl's write error
    return std::fwrite(data, size, count, out->file);
}

// Hands all of the body to the system: a named file is closed, an unnamed one stays open until it is linked.
bool finishWriting(Output& out)
{
    if (!out.file)
        return true;
    if (out.state == Output::State::unnamed)
        return std::fflush(out.file) == 0;
    bool closed = std::fclose(out.file) == 0;
    out.file = nullptr;
    return closed;
}

// Puts the finished file under the target's name; on failure nothing under that name has changed.
bool commitOutput(Output& out)
{
#if !defined(_WIN32)
    if (out.state == Output::State::unnamed) {
        bool linked = linkUnnamed(out.file, out.target);
        if (linked) {
            bool closed = std::fclose(out.file) == 0;
            out.file = nullptr;
            if (!closed)
                (void)unlink(out.target);  // ours: the link could only make a new name
            return closed;
        }
        // The name was taken during the transfer: replace that file as a named temporary would.
        bool named = errno == EEXIST && nameUnnamed(out);
        if (!named && !copyIntoNamed(out))
            return false;
        if (named) {
            bool closed = std::fclose(out.file) == 0;
            out.file = nullptr;
            if (!closed)
                return false;
        }
        return replaceFile(out.name, out.target);
    }
#endif
    return out.state == Output::State::named && replaceFile(out.name, out.target);
}

// After a failure: closes the file if it is still open and removes its name if it has one.
void dropOutput(Output& out)
{
    if (out.file)
        (void)std::fclose(out.file);
    out.file = nullptr;
    if (out.state == Output::State::named)
        removeFile(out.name);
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
    curl_easy_setopt(curl_instance, CURLOPT_DEBUGFUNCTION, debug_cb);
    curl_easy_setopt(curl_instance, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl_instance, CURLOPT_WRITEFUNCTION, write_cb);
    // The transfer runs on the worker thread: no signals, which the launcher ignores for broken pipes anyway.
    curl_easy_setopt(curl_instance, CURLOPT_NOSIGNAL, 1L);
    refused_option = {};
    SET_SECURITY_OPTION(curl_instance, CURLOPT_SSL_VERIFYPEER, 1L);
    SET_SECURITY_OPTION(curl_instance, CURLOPT_SSL_VERIFYHOST, 2L);
    setTrustedAuthorities(curl_instance);
    // Redirects are followed, a few at most, and only between HTTP and HTTPS (never down from HTTPS).
    SET_SECURITY_OPTION(curl_instance, CURLOPT_PROTOCOLS_STR, "http,https");
    SET_SECURITY_OPTION(curl_instance, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl_instance, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl_instance, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl_instance, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimitBytesPerSecond);
    curl_easy_setopt(curl_instance, CURLOPT_LOW_SPEED_TIME, kLowSpeedTimeSeconds);
    // The progress callback only lets a reset abort the transfer; no meter is printed.
    curl_easy_setopt(curl_instance, CURLOPT_XFERINFOFUNCTION, abort_cb);
    curl_easy_setopt(curl_instance, CURLOPT_NOPROGRESS, 0L);
    SET_SECURITY_OPTION(curl_instance, CURLOPT_PREREQFUNCTION, prereq_cb);
    return CURLE_OK;
}

int curlBridgeDownload(
    const char* url, const char* out_dir_path, const char* out_full_path, const std::atomic<bool>* abort)
{
    // The three lines in one write: cheaper, and no other thread's line lands between them.
    static char lines[3 * 4096 + 256];
    int n = std::snprintf(lines, sizeof lines,
        "curlbridge: url %s\ncurlbridge: out_dir_path %s\ncurlbridge: out_full_path %s\n", url, out_dir_path,
        out_full_path);
    if (n > 0 && static_cast<size_t>(n) < sizeof lines) {
        std::fwrite(lines, static_cast<size_t>(n), 1, stderr);
    } else {
        std::fprintf(stderr, "curlbridge: url %s\n", url);
        std::fprintf(stderr, "curlbridge: out_dir_path %s\n", out_dir_path);
        std::fprintf(stderr, "curlbridge: out_full_path %s\n", out_full_path);
    }
    std::fflush(stderr);
    if (!curl_instance)
        return CURLE_FAILED_INIT;

    curl_easy_setopt(curl_instance, CURLOPT_URL, url);
    SET_SECURITY_OPTION(
        curl_instance, CURLOPT_REDIR_PROTOCOLS_STR, startsWithNoCase(url, "https://") ? "https" : "http,https");
    TransferState state{abort, false};
    curl_easy_setopt(curl_instance, CURLOPT_XFERINFODATA, &state);
    SET_SECURITY_OPTION(curl_instance, CURLOPT_PREREQDATA, &state);
    if (refused_option.name) {
        std::fprintf(stderr, "curlbridge: libcurl refused %s with %d (%s)\n", refused_option.name,
            static_cast<int>(refused_option.code), curl_easy_strerror(refused_option.code));
        return refused_option.code;
    }

    // What cannot be written is refused before the transfer: a target that is a folder, or a folder that
    // is missing and cannot be made. The file itself is made once the request has gone out.
    PathKind target = pathKind(out_full_path);
    bool writable = target == PathKind::file;
    if (target == PathKind::none) {
        writable = pathKind(out_dir_path) == PathKind::directory;
        if (!writable) {
            recursiveMkdir(out_dir_path);
            writable = pathKind(out_dir_path) == PathKind::directory;
        }
    }
    if (!writable) {
        removeDir(out_dir_path);
        return CURLE_WRITE_ERROR;
    }

    Output out;
    out.target = out_full_path;
    out.target_exists = target == PathKind::file;
    current_output = &out;
    curl_easy_setopt(curl_instance, CURLOPT_WRITEDATA, &out);
    int result = curl_easy_perform(curl_instance);
    current_output = nullptr;
    flushTrace();
    // An empty body never reached the write function.
    if (result == CURLE_OK)
        (void)openOutput(out);
    if (out.state == Output::State::failed) {
        removeDir(out_dir_path);
        return CURLE_WRITE_ERROR;
    }
    if (!finishWriting(out) && result == CURLE_OK)
        result = CURLE_WRITE_ERROR;
    if (result == CURLE_OK) {
        // A redirect that was not followed (no Location) has a body that is not the resource.
        long status = 0;
        curl_easy_getinfo(curl_instance, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 300 && status < 400)
            result = CURLE_HTTP_RETURNED_ERROR;
    }
    if (result == CURLE_OK && !commitOutput(out))
        result = CURLE_WRITE_ERROR;
    if (result == CURLE_OK)
        return CURLE_OK;

    trace("curlbridge: before unlink\n");
    dropOutput(out);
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
