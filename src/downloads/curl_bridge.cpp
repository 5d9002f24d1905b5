#include "downloads/curl_bridge.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <curl/curl.h>

#include "downloads/OutputFile.hpp"
#include "downloads/file_system.hpp"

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

// libcurl's trace piece by piece, as its default output writes it.
void traceLibcurl(curl_infotype type, const char* data, size_t size)
{
    static constexpr char kPrefix[][3] = {"* ", "< ", "> "};
    if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT)
        return;
    if (held_trace.used + 2 + size > sizeof held_trace.bytes) {
        flushTrace();
        if (2 + size > sizeof held_trace.bytes) {
            std::fwrite(kPrefix[type], 2, 1, stderr);
            std::fwrite(data, size, 1, stderr);
            return;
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
}

// The output file of the transfer in hand; only the worker's transfers use it.
OutputFile* current_output = nullptr;

// The request has gone out: the output file is made now, so its file-system work overlaps the server's.
void onRequestSent()
{
    if (current_output)
        (void)current_output->open();
}

// libcurl's debug function carries its trace, and is the only one that tells when a request has gone out.
int debug_cb(CURL*, curl_infotype type, char* data, size_t size, void*) noexcept
{
    traceLibcurl(type, data, size);
    if (type == CURLINFO_HEADER_OUT)
        onRequestSent();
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
    if (file_system::fileBesideProgram(kCaBundleBesideProgram, beside_program, sizeof beside_program)) {
        SET_SECURITY_OPTION(curl, CURLOPT_CAINFO, beside_program);
        return;
    }
#if defined(_WIN32)
    static curl_blob blob{const_cast<char*>(movrik_ca_bundle),
        static_cast<size_t>(movrik_ca_bundle_end - movrik_ca_bundle), CURL_BLOB_NOCOPY};
    SET_SECURITY_OPTION(curl, CURLOPT_CAINFO_BLOB, &blob);
#else
    for (const char* bundle : kSystemBundles) {
        if (file_system::pathKind(bundle) == file_system::PathKind::file) {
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

// The file that cannot be made or written and the system's reason, such as a full disk or a folder without
// permission, in one line; nothing when the system named no reason.
void reportCannotWrite(const char* path, int system_error)
{
    if (system_error == 0)
        return;
    std::fprintf(stderr, "curlbridge: cannot write %s: %s\n", path, std::strerror(system_error));
    std::fflush(stderr);
}

// The first body bytes make the output file if the request's going out did not.
size_t write_cb(char* data, size_t size, size_t count, void* output) noexcept
{
    auto* out = static_cast<OutputFile*>(output);
    if (!out->open() || !out->write(data, size * count))
        return 0;  // ends the transfer with libcurl's write error
    return count;
}

// A response's header lines. A success has a body to store: when its file could not be made, the transfer ends
// at its status line rather than at the first write. An HTTP error is left to end with its own code.
size_t header_cb(char*, size_t size, size_t count, void* output) noexcept
{
    long status = 0;
    if (static_cast<OutputFile*>(output)->failed() &&
        curl_easy_getinfo(curl_instance, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 200 && status < 300)
        return 0;  // ends the transfer with libcurl's write error
    return size * count;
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
    curl_easy_setopt(curl_instance, CURLOPT_HEADERFUNCTION, header_cb);
    // The transfer runs on the worker thread: no signals, which the launcher ignores for broken pipes anyway.
    curl_easy_setopt(curl_instance, CURLOPT_NOSIGNAL, 1L);
    // An aborted or timed-out transfer leaves a name lookup in progress to finish on its own thread instead of
    // waiting for it: an unanswered lookup would hold a stop, a reset or the exit for as long as the system's
    // resolver keeps asking (about 10 s by default, minutes at most).
    curl_easy_setopt(curl_instance, CURLOPT_QUICK_EXIT, 1L);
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
    using file_system::PathKind;
    PathKind target = file_system::pathKind(out_full_path);
    bool writable = target == PathKind::file;
    if (target == PathKind::none) {
        writable = file_system::pathKind(out_dir_path) == PathKind::directory;
        if (!writable) {
            int folder_error = file_system::recursiveMkdir(out_dir_path);
            writable = file_system::pathKind(out_dir_path) == PathKind::directory;
            if (!writable)
                reportCannotWrite(out_full_path, folder_error);
        }
    }
    if (!writable) {
        file_system::removeEmptyDir(out_dir_path);
        return CURLE_WRITE_ERROR;
    }

    OutputFile out(out_full_path, target == PathKind::file);
    current_output = &out;
    curl_easy_setopt(curl_instance, CURLOPT_WRITEDATA, &out);
    curl_easy_setopt(curl_instance, CURLOPT_HEADERDATA, &out);
    int result = curl_easy_perform(curl_instance);
    current_output = nullptr;
    flushTrace();
    // An empty body never reached the write function.
    if (result == CURLE_OK)
        (void)out.open();
    // The file could not be made, and the server's answer needed one. An HTTP error keeps its own code.
    if (out.failed() && (result == CURLE_OK || result == CURLE_WRITE_ERROR)) {
        reportCannotWrite(out_full_path, out.error());
        file_system::removeEmptyDir(out_dir_path);
        return CURLE_WRITE_ERROR;
    }
    if (result == CURLE_OK) {
        // A redirect that was not followed (no Location) has a body that is not the resource.
        long status = 0;
        curl_easy_getinfo(curl_instance, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 300 && status < 400)
            result = CURLE_HTTP_RETURNED_ERROR;
    }
    if (result == CURLE_OK && !out.commit())
        result = CURLE_WRITE_ERROR;
    if (result == CURLE_OK)
        return CURLE_OK;
    if (result == CURLE_WRITE_ERROR)
        reportCannotWrite(out_full_path, out.error());

    trace("curlbridge: before unlink\n");
    out.discard();
    trace("curlbridge: before rmdir\n");
    file_system::removeEmptyDir(out_dir_path);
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
