#include "downloads/OutputFile.hpp"

#include <cerrno>

bool OutputFile::temporaryName(const char* target, int attempt, char* name, size_t capacity)
{
    int n = attempt == 0 ? std::snprintf(name, capacity, "%s.part", target)
                         : std::snprintf(name, capacity, "%s.part%d", target, attempt);
    return n >= 0 && static_cast<size_t>(n) < capacity;
}

bool OutputFile::write(const char* data, size_t size)
{
    return std::fwrite(data, 1, size, file_) == size || noteError(errno);
}

bool OutputFile::commit()
{
    // Not every step sets errno: a failure without a reason of its own must not show an older one.
    errno = 0;
    return handOver() || noteError(errno);
}

bool OutputFile::noteError(int system_error)
{
    if (error_ == 0)
        error_ = system_error;
    return false;
}

void OutputFile::discard()
{
    if (file_)
        (void)std::fclose(file_);
    file_ = nullptr;
    if (state_ == State::named)
        removeFile(name_);
}

// A new file under the first free temporary name beside the target.
bool OutputFile::createNamed()
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!temporaryName(target_, attempt, name_, sizeof name_)) {
            errno = ENAMETOOLONG;
            return false;
        }
        if ((file_ = createExclusive(name_))) {
            state_ = State::named;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool OutputFile::closeFile()
{
    // Flushed on its own: Wine's C library reports a close whose flush failed (a full disk) as a success.
    bool flushed = std::fflush(file_) == 0;
    bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return flushed && closed;
}
