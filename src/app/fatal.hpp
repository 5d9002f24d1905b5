// Errors the player must see and after which the launcher cannot go on.
#pragma once

#include <initializer_list>
#include <string_view>

#include "core/fmt.hpp"

// The buffered writer on standard error that the main routine owns; fatal
// messages go through it on Linux.
class StderrWriter final : public fmt::Sink {
public:
    StderrWriter(char* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) { }
    bool write(std::string_view bytes) override;
    bool flush();

private:
    char* buffer_;
    size_t capacity_;
    size_t used_ = 0;
};

// Writes the whole message into a sink; false when a write failed.
using MessageWriter = bool (*)(fmt::Sink& sink, const void* context);

// Shows the message and ends the process at once: on Linux standard error and
// SIGABRT, on Windows a message box and exit status 3. Nothing is released.
[[noreturn]] void errorWithUserMessageFrom(StderrWriter& stderr_writer, MessageWriter write, const void* context);

[[noreturn]] void verrorWithUserMessage(
    StderrWriter& stderr_writer, std::string_view tmpl, std::initializer_list<fmt::Arg> args);

template <class... Args>
[[noreturn]] void errorWithUserMessage(StderrWriter& stderr_writer, std::string_view tmpl, const Args&... args)
{
    verrorWithUserMessage(stderr_writer, tmpl, {fmt::Arg(args)...});
}

// The Windows message text: the message if it fits in 2047 characters, else "Please try again.".
// Returns the text's length; the buffer holds it NUL-terminated.
size_t windowsMessageText(char (&buffer)[2048], MessageWriter write, const void* context);
