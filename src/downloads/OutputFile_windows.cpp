/*
 * On Windows every target, new or already there, takes only the named path: open() makes the
 * temporary file, and handOver() closes it and moves it over the target, replacing any file there.
 */
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "downloads/OutputFile.hpp"

bool OutputFile::open()
{
    if (state_ != State::not_open)
        return file_ != nullptr;
    state_ = State::failed;
    return createNamed() || noteError(errno);
}

bool OutputFile::handOver()
{
    return state_ == State::named && closeFile() && replaceFile(name_, target_);
}

FILE* OutputFile::createExclusive(const char* path)
{
    // _O_EXCL fails when the name is already taken instead of opening that file, and _O_BINARY
    // keeps the body's bytes free of newline translation.
    int fd = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return nullptr;
    FILE* file = _fdopen(fd, "wb");
    if (!file)
        _close(fd);
    return file;
}

bool OutputFile::replaceFile(const char* from, const char* to)
{
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

void OutputFile::removeFile(const char* path)
{
    (void)_unlink(path);
}
#endif
