/*
 * Wraps the Windows and POSIX calls behind one interface for telling what a path names, making and
 * removing folders, and finding a file next to the running program. recursiveMkdir makes each
 * prefix through makeDir, and fileBesideProgram checks its result with pathKind.
 */
#include "downloads/file_system.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <direct.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace file_system {

namespace {

// 0, or the system's error number when the folder could not be made and is not there already.
int makeDir(const char* path)
{
#if defined(_WIN32)
    int made = _mkdir(path);
#else
    int made = mkdir(path, 0774);
#endif
    // errno is read only when the call failed, so a stale value after a success never counts;
    // EEXIST also counts as success.
    return made == 0 || errno == EEXIST ? 0 : errno;
}

}  // namespace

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

int recursiveMkdir(const char* path)
{
    int first_error = 0;
    auto make = [&first_error](const char* folder) {
        int error = makeDir(folder);
        if (first_error == 0)
            first_error = error;
    };
    char buffer[1024];
    // snprintf cuts a path longer than 1023 bytes, so only those first 1023 bytes are made.
    std::snprintf(buffer, sizeof buffer, "%s", path);
    size_t len = std::strlen(buffer);
    if (len > 0 && buffer[len - 1] == '/')
        buffer[--len] = '\0';
    // From the second byte on, so the root of an absolute path never becomes an empty name.
    for (size_t i = 1; i < len; ++i) {
        if (buffer[i] == '/') {
            buffer[i] = '\0';
            // Each prefix is made in turn: "a/b/c/" makes "a", then "a/b", then the final "a/b/c"
            // below.
            make(buffer);
            buffer[i] = '/';
        }
    }
    make(buffer);
    return first_error;
}

void removeEmptyDir(const char* path)
{
#if defined(_WIN32)
    (void)_rmdir(path);
#else
    (void)rmdir(path);
#endif
}

bool fileBesideProgram(const char* name, char* out, size_t capacity)
{
#if defined(_WIN32)
    DWORD n = GetModuleFileNameA(nullptr, out, static_cast<DWORD>(capacity));
    if (n == 0 || n >= capacity)
        return false;
    size_t len = n;
    // Keeps the directory with its trailing separator; if there is no separator, len stays 0 and
    // out becomes name alone.
    while (len > 0 && out[len - 1] != '\\' && out[len - 1] != '/')
        --len;
#else
    // readlink adds no terminator; the bytes from len on are overwritten by name below, and its
    // terminator is copied with it.
    ssize_t n = readlink("/proc/self/exe", out, capacity - 1);
    if (n <= 0)
        return false;
    size_t len = static_cast<size_t>(n);
    while (len > 0 && out[len - 1] != '/')
        --len;
#endif
    size_t name_size = std::strlen(name) + 1;
    if (len + name_size > capacity)
        return false;
    std::memcpy(out + len, name, name_size);
    return pathKind(out) == PathKind::file;
}

}  // namespace file_system
