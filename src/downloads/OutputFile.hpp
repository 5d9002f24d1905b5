// Where a transfer's body goes until the transfer has succeeded: a new file beside the target that takes the
// target's name only once it is whole, so a failed download never touches a file already there and never
// leaves half a file under the real name. On Linux a new target is written into a file without a name in its
// folder and linked to its name when done, which costs the file system far less than a named file and a
// rename, and a crash leaves nothing behind. A target that exists, and everything on Windows, goes through
// "<target>.part" (or "<target>.partN") renamed over the target. Only the download worker uses it.
#pragma once

#include <cstddef>
#include <cstdio>

class OutputFile {
public:
    // target must outlive the object.
    OutputFile(const char* target, bool target_exists) : target_(target), target_exists_(target_exists) { }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Makes the file beside the target, once; false when it cannot be made (then on every later call too).
    bool open();
    bool failed() const { return state_ == State::failed; }
    // The system's error number of the first step that failed to make, write or hand over the file; 0 while
    // none has, or when the system named no reason.
    int error() const { return error_; }
    // Appends bytes to the open file; false unless all were written.
    bool write(const char* data, size_t size);
    // Hands the whole body to the system and puts it under the target's name. On failure nothing under
    // that name has changed, and discard() cleans up.
    bool commit();
    // After a failure: closes the file and removes what it made.
    void discard();

private:
    enum class State { not_open, unnamed, named, failed };

    bool createNamed();
    bool closeFile();
    // One system's half of commit(); errno names the reason of a failure.
    bool handOver();
    // Keeps the first reason; returns false for the caller to pass on.
    bool noteError(int system_error);
    // Writes "<target>.part", or "<target>.partN" for attempt N, into name.
    static bool temporaryName(const char* target, int attempt, char* name, size_t capacity);
    // One system's half each.
    static FILE* createExclusive(const char* path);
    static bool replaceFile(const char* from, const char* to);
    static void removeFile(const char* path);
#if !defined(_WIN32)
    static FILE* openUnnamed(const char* target);
    static bool linkUnnamed(FILE* file, const char* name);
    bool nameUnnamed();
    bool copyIntoNamed();
#endif

    const char* target_;
    bool target_exists_;
    State state_ = State::not_open;
    FILE* file_ = nullptr;
    int error_ = 0;
    char name_[4096 + 16];  // the named file: "<target>.part" or "<target>.partN"
};
