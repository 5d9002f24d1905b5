/*
 * Buffers fatal messages for standard error and turns a message writer into either standard error
 * text followed by abort or, on Windows, a capped message box followed by exit. Template messages
 * reach the same path by bundling the template and its arguments behind the context pointer.
 */
#include "app/fatal.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/log.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

bool StderrWriter::write(std::string_view bytes)
{
    bool ok = true;
    while (!bytes.empty()) {
        // The buffer is flushed only when full; a failed flush is remembered but copying goes on,
        // and flush has already emptied the buffer, so the failed bytes are dropped.
        if (used_ == capacity_)
            ok = flush() && ok;
        size_t n = std::min(bytes.size(), capacity_ - used_);
        std::memcpy(buffer_ + used_, bytes.data(), n);
        used_ += n;
        bytes.remove_prefix(n);
    }
    return ok;
}

bool StderrWriter::flush()
{
    std::string_view pending{buffer_, used_};
    used_ = 0;
    return writeAllToStderr(pending);
}

size_t windowsMessageText(char (&buffer)[2048], MessageWriter write, const void* context)
{
    // One byte is held back from the sink so the NUL always fits; the fallback is copied together
    // with its own NUL.
    fmt::FixedSink sink(buffer, sizeof buffer - 1);
    if (!write(sink, context) || sink.overflowed()) {
        static constexpr char fallback[] = "Please try again.";
        std::memcpy(buffer, fallback, sizeof fallback);
        return sizeof fallback - 1;
    }
    size_t length = sink.text().size();
    buffer[length] = '\0';
    return length;
}

void errorWithUserMessageFrom(StderrWriter& stderr_writer, MessageWriter write, const void* context)
{
#if defined(_WIN32)
    (void)stderr_writer;
    char text[2048];
    windowsMessageText(text, write, context);
    MessageBoxA(nullptr, text, "Movrik - Fatal Error", MB_ICONERROR);
    ExitProcess(3);
#else
    (void)write(stderr_writer, context);
    (void)stderr_writer.flush();
    std::abort();
#endif
}

namespace {
struct TemplateMessage {
    std::string_view tmpl;
    std::initializer_list<fmt::Arg> args;
};

bool writeTemplate(fmt::Sink& sink, const void* context)
{
    const auto* message = static_cast<const TemplateMessage*>(context);
    return fmt::vformat(sink, message->tmpl, message->args);
}
}  // namespace

void verrorWithUserMessage(StderrWriter& stderr_writer, std::string_view tmpl, std::initializer_list<fmt::Arg> args)
{
    TemplateMessage message{tmpl, args};
    errorWithUserMessageFrom(stderr_writer, writeTemplate, &message);
}
