#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "downloads/OutputFile.hpp"

namespace {
// Cleared for good when this system cannot make or link files without a name.
bool unnamed_files = true;
bool unnamed_checked = false;
}  // namespace

bool OutputFile::open()
{
    if (state_ != State::not_open)
        return file_ != nullptr;
    state_ = State::failed;
    // Only a new name can be linked; a file already there is replaced by renaming over it.
    if (!target_exists_) {
        if ((file_ = openUnnamed(target_))) {
            state_ = State::unnamed;
            return true;
        }
        if (unnamed_files)
            return noteError(errno);
    }
    return createNamed() || noteError(errno);
}

bool OutputFile::handOver()
{
    if (state_ == State::named)
        return closeFile() && replaceFile(name_, target_);
    if (state_ != State::unnamed || std::fflush(file_) != 0)
        return false;
    if (linkUnnamed(file_, target_)) {
        bool closed = closeFile();
        if (!closed)
            (void)unlink(target_);  // ours: the link could only make a new name
        return closed;
    }
    // The name was taken during the transfer: replace that file as a named temporary would.
    if (errno == EEXIST && nameUnnamed())
        return closeFile() && replaceFile(name_, target_);
    return copyIntoNamed() && replaceFile(name_, target_);
}

// A file without a name in the target's folder, or null with errno set.
FILE* OutputFile::openUnnamed(const char* target)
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
    int fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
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
bool OutputFile::linkUnnamed(FILE* file, const char* name)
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
bool OutputFile::nameUnnamed()
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!temporaryName(target_, attempt, name_, sizeof name_))
            return false;
        if (linkUnnamed(file_, name_)) {
            state_ = State::named;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Linking was refused (a file system or a policy without links): the body is copied into a named temporary
// file instead, which is then renamed like any other.
bool OutputFile::copyIntoNamed()
{
    FILE* unnamed = file_;
    file_ = nullptr;
    bool copied = lseek(fileno(unnamed), 0, SEEK_SET) == 0 && createNamed();
    static char buffer[64 * 1024];
    while (copied) {
        ssize_t got = read(fileno(unnamed), buffer, sizeof buffer);
        if (got <= 0) {
            copied = got == 0;
            break;
        }
        copied = write(buffer, static_cast<size_t>(got));
    }
    (void)std::fclose(unnamed);
    if (file_)
        copied = closeFile() && copied;
    return copied;
}

FILE* OutputFile::createExclusive(const char* path)
{
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    FILE* file = fdopen(fd, "wb");
    if (!file)
        close(fd);
    return file;
}

bool OutputFile::replaceFile(const char* from, const char* to)
{
    return std::rename(from, to) == 0;
}

void OutputFile::removeFile(const char* path)
{
    (void)unlink(path);
}
#endif
