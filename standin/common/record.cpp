#include "record.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#endif

namespace standin {

namespace {

Lock g_trace_lock;
Lock g_console_lock;

// Opened per write so that several libraries (each with its own copy of this
// code) append to the same files without sharing a handle.
void appendFile(const char* path, const char* data, size_t len)
{
#ifdef _WIN32
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    while (len > 0) {
        DWORD written = 0;
        // Keeps writing after short writes and stops on an error or a zero-byte write, leaving the
        // line cut short rather than looping.
        if (!WriteFile(file, data, static_cast<DWORD>(len), &written, nullptr) || written == 0)
            break;
        data += written;
        len -= written;
    }
    CloseHandle(file);
#else
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    while (len > 0) {
        ssize_t written = write(fd, data, len);
        if (written <= 0)
            break;
        data += written;
        len -= static_cast<size_t>(written);
    }
    close(fd);
#endif
}

#ifndef _WIN32
constexpr char kExitingVariable[] = "STANDIN_PROCESS_EXITING";
#endif

}  // namespace

#ifdef _WIN32
void watchProcessExit() { }
bool processExiting()
{
    return false;
}
#else
extern "C" int __cxa_atexit(void (*function)(void*), void* argument, void* dso_handle);

// An exit handler registered without a library handle runs at exit but not when
// a library is closed. Both putenv and the heap string outlive this library.
void watchProcessExit()
{
    // Registers at most once per copy of this code, however many constructors call it.
    static bool watching = false;
    if (watching)
        return;
    watching = true;
    // At exit putenv runs with the duplicated string, setting the variable that processExiting
    // looks for; the null handle ties the handler to process exit only.
    __cxa_atexit(reinterpret_cast<void (*)(void*)>(reinterpret_cast<void (*)()>(&putenv)),
        strdup("STANDIN_PROCESS_EXITING=1"), nullptr);
}

bool processExiting()
{
    return getenv(kExitingVariable) != nullptr;
}
#endif

size_t escape(const char* text, char* out, size_t out_size)
{
    size_t n = 0;
    // Keeps one byte for the terminator and drops any further output, so a long field is cut
    // rather than overflowing.
    auto put = [&](char c) {
        if (n + 1 < out_size)
            out[n++] = c;
    };
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        unsigned char c = *p;
        switch (c) {
        case '\\':
            put('\\');
            put('\\');
            break;
        case '\t':
            put('\\');
            put('t');
            break;
        case '\n':
            put('\\');
            put('n');
            break;
        case '\r':
            put('\\');
            put('r');
            break;
        default:
            // Other control bytes and 0x7F take four bytes, so 0x7F becomes "\x7f" and 0x01
            // becomes "\x01"; bytes from 0x80 up pass through.
            if (c < 0x20 || c == 0x7F) {
                static const char digits[] = "0123456789abcdef";
                put('\\');
                put('x');
                put(digits[c >> 4]);
                put(digits[c & 15]);
            } else {
                put(static_cast<char>(c));
            }
        }
    }
    // With out_size zero nothing is written and zero is returned.
    if (out_size > 0)
        out[n] = '\0';
    return n;
}

bool unescape(char* text)
{
    // In-place works because every escape is at least as long as the byte it yields.
    char* out = text;
    for (const char* p = text; *p; ++p) {
        if (*p != '\\') {
            *out++ = *p;
            continue;
        }
        // A lone backslash at the end reaches the terminator here and falls to the default case,
        // returning false.
        ++p;
        switch (*p) {
        case '\\': *out++ = '\\'; break;
        case 't': *out++ = '\t'; break;
        case 'n': *out++ = '\n'; break;
        case 'r': *out++ = '\r'; break;
        case 'x': {
            int value = 0;
            // Exactly two hex digits of either case are needed: "\x41" gives 'A', while "\x4"
            // followed by the terminator fails.
            for (int i = 1; i <= 2; ++i) {
                char c = p[i];
                int digit = c >= '0' && c <= '9' ? c - '0'
                    : c >= 'a' && c <= 'f'       ? c - 'a' + 10
                    : c >= 'A' && c <= 'F'       ? c - 'A' + 10
                                                 : -1;
                if (digit < 0)
                    return false;
                value = value * 16 + digit;
            }
            if (value == 0)
                return false;  // would cut the text short
            *out++ = static_cast<char>(value);
            p += 2;
            break;
        }
        // On any false return the text may already be partly rewritten.
        default: return false;
        }
    }
    *out = '\0';
    return true;
}

void traceFields(const char* const* fields, size_t count)
{
    // Each field can grow fourfold through \xNN escapes, plus a tab or the newline; the 64 spare
    // bytes leave room besides. For "find_word" and "1" that gives 64 + 37 + 5 = 106 bytes.
    size_t cap = 64;
    for (size_t i = 0; i < count; ++i)
        cap += 4 * strlen(fields[i] ? fields[i] : "(null)") + 1;
    char* line = static_cast<char*>(malloc(cap));
    if (!line)
        return;
    size_t len = 0;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0)
            line[len++] = '\t';
        len += escape(fields[i] ? fields[i] : "(null)", line + len, cap - len);
    }
    line[len++] = '\n';
    // The whole line goes out in one appendFile call under the lock.
    g_trace_lock.lock();
    appendFile(trace_file, line, len);
    g_trace_lock.unlock();
    free(line);
}

void appendConsole(const char* text, size_t len)
{
    g_console_lock.lock();
    appendFile(console_file, text, len);
    g_console_lock.unlock();
}

Num dec(long long value)
{
    Num n;
    // 24 bytes fit any long long in decimal with its sign and any 64-bit value as 0x plus 16 hex
    // digits, such as 0x18000.
    snprintf(n.text, sizeof n.text, "%lld", value);
    return n;
}

Num hex(unsigned long long value)
{
    Num n;
    snprintf(n.text, sizeof n.text, "0x%llx", value);
    return n;
}

#ifdef _WIN32
// A zeroed SRWLOCK is an initialized one, so the zero-filled storage needs no setup either.
static_assert(sizeof(SRWLOCK) <= 48);
void Lock::lock()
{
    AcquireSRWLockExclusive(reinterpret_cast<SRWLOCK*>(storage_));
}
void Lock::unlock()
{
    ReleaseSRWLockExclusive(reinterpret_cast<SRWLOCK*>(storage_));
}
#else
// An all-zero pthread mutex is PTHREAD_MUTEX_INITIALIZER in glibc.
static_assert(sizeof(pthread_mutex_t) <= 48);
void Lock::lock()
{
    pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(storage_));
}
void Lock::unlock()
{
    pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(storage_));
}
#endif

bool directoryOf(const void* address, char* out, size_t out_size)
{
    if (out_size == 0)
        return false;
    out[0] = '\0';
#ifdef _WIN32
    HMODULE module = nullptr;
    // The flag leaves the module's reference count unchanged, so there is no handle to release
    // afterwards.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCSTR>(address), &module))
        return false;
    DWORD len = GetModuleFileNameA(module, out, static_cast<DWORD>(out_size));
    // A full buffer means the name may have been cut, so it is treated as unknown.
    if (len == 0 || len >= out_size)
        return false;
    char* cut = strrchr(out, '\\');
    char* slash = strrchr(out, '/');
    // Whichever separator comes last in the path marks the end of the directory.
    if (slash > cut)
        cut = slash;
#else
    Dl_info info;
    if (!dladdr(address, &info) || !info.dli_fname)
        return false;
    if (strlen(info.dli_fname) >= out_size)
        return false;
    strcpy(out, info.dli_fname);
    char* cut = strrchr(out, '/');
#endif
    // "/opt/game/client.so" becomes "/opt/game/"; a name without a separator gives an empty string
    // and still returns true.
    if (cut) {
        cut[1] = '\0';
    } else {
        out[0] = '\0';
    }
    return true;
}

}  // namespace standin
