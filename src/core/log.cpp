/*
 * Writes log lines to standard error, each a level word, an optional scope in parentheses, a colon
 * and the formatted text, coloured to suit the stream. The colour mode is chosen once per process
 * by colorMode, which gathers the environment, and decideColorMode, which decides from it alone,
 * so the decision can be driven with any environment. Each line is staged through a small fixed
 * buffer and written under one process-wide lock, so lines from different threads do not
 * interleave.
 */
#include "core/log.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <unistd.h>
#endif

namespace {

// Per-level texts: the word printed on standard error, the short tag for the game console, an
// escape sequence, and on Windows a console text attribute.
struct LevelStyle {
    const char* word;
    const char* tag;
    const char* color;
#if defined(_WIN32)
    WORD attribute;
#endif
};

// Indexes by the enum's value, so the rows must stay in the order of Level's enumerators: err,
// warn, info.
const LevelStyle& styleOf(Level level)
{
#if defined(_WIN32)
    static const LevelStyle styles[] = {
        {"error", "err", "\x1b[31m", FOREGROUND_RED | FOREGROUND_INTENSITY},
        {"warning", "warn", "\x1b[33m", FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_INTENSITY},
        {"info", "info", "\x1b[32m", FOREGROUND_GREEN | FOREGROUND_INTENSITY},
    };
#else
    static const LevelStyle styles[] = {
        {"error", "err", "\x1b[31m"},
        {"warning", "warn", "\x1b[33m"},
        {"info", "info", "\x1b[32m"},
    };
#endif
    return styles[static_cast<int>(level)];
}

}  // namespace

// Loops because one write may take only part of the bytes; a write that takes none counts as a
// failure, so a stream that accepts nothing ends the loop instead of spinning.
bool writeAllToStderr(std::string_view bytes)
{
#if defined(_WIN32)
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0)
            return false;
        bytes.remove_prefix(written);
    }
#else
    while (!bytes.empty()) {
        ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
        // Interrupted by a signal before anything was written: try again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
#endif
    return true;
}

namespace {

// Standard error through a 64-byte staging buffer; nothing is allocated.
class StderrStage final : public fmt::Sink {
public:
    // Flushes only when the buffer is full and more bytes remain, so at most 64 bytes are held; a
    // write that exactly fills the buffer leaves them for the next write or flush.
    bool write(std::string_view bytes) override
    {
        while (!bytes.empty()) {
            if (used_ == sizeof buffer_ && !flush())
                return false;
            size_t n = std::min(bytes.size(), sizeof buffer_ - used_);
            std::memcpy(buffer_ + used_, bytes.data(), n);
            used_ += n;
            bytes.remove_prefix(n);
        }
        return true;
    }
    bool flush()
    {
        // The buffer is emptied even when the write fails, so its bytes are never sent twice.
        bool ok = writeAllToStderr({buffer_, used_});
        used_ = 0;
        return ok;
    }
    void drop() { used_ = 0; }

private:
    char buffer_[64];
    size_t used_ = 0;
};

// Recursive, so a thread that already holds it can take it again without deadlock.
std::recursive_mutex stderr_lock;

ColorMode colorMode()
{
    // Computed on the first call only; later changes to the environment or the stream are not
    // seen.
    static const ColorMode mode = [] {
        ColorEnvironment env{std::getenv("NO_COLOR") != nullptr, std::getenv("CLICOLOR_FORCE") != nullptr, false,
            std::getenv("TERM"), false};
#if defined(_WIN32)
        HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
        DWORD console_mode = 0;
        env.is_terminal = GetConsoleMode(h, &console_mode) != 0;
        // Tries to switch the console to escape sequences; if the switch is refused,
        // decideColorMode picks console attributes instead.
        if (env.is_terminal && !env.no_color && !(console_mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING))
            env.escapes_refused = !SetConsoleMode(h, console_mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
#else
        env.is_terminal = isatty(STDERR_FILENO) != 0;
#endif
        return decideColorMode(env);
    }();
    return mode;
}

void setAttribute(Level level, bool reset)
{
#if defined(_WIN32)
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    SetConsoleTextAttribute(
        h, reset ? (FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE) : styleOf(level).attribute);
#else
    (void)level;
    (void)reset;
#endif
}

}  // namespace

// NO_COLOR wins over everything; a terminal whose TERM is not "dumb" gets colour; otherwise only
// CLICOLOR_FORCE gives escapes. Example: a pipe with CLICOLOR_FORCE set gives escapes, a "dumb"
// terminal without it gives none.
ColorMode decideColorMode(const ColorEnvironment& env)
{
    if (env.no_color)
        return ColorMode::none;
    if (env.is_terminal && !(env.term && std::strcmp(env.term, "dumb") == 0))
        return env.escapes_refused ? ColorMode::console_attributes : ColorMode::escapes;
    return env.clicolor_force ? ColorMode::escapes : ColorMode::none;
}

void vstderrLine(Level level, const char* scope, std::string_view tmpl, std::initializer_list<fmt::Arg> args)
{
    const LevelStyle& style = styleOf(level);
    // Taken before the lock; the first-call setup of a local static is thread-safe on its own.
    ColorMode mode = colorMode();
    std::lock_guard guard(stderr_lock);
    StderrStage out;
    bool ok = true;
    if (mode == ColorMode::escapes) {
        ok = out.write(style.color) && out.write("\x1b[1m") && out.write(style.word) && out.write("\x1b[0m") &&
            out.write("\x1b[2m") && out.write("\x1b[1m");
    } else if (mode == ColorMode::console_attributes) {
        // Staged bytes go out before the attribute changes, so they show in the colour that was in
        // force when they were written.
        ok = out.flush();
        setAttribute(level, false);
        ok = ok && out.write(style.word);
    } else {
        ok = out.write(style.word);
    }
    if (ok && scope)
        ok = out.write("(") && out.write(scope) && out.write(")");
    ok = ok && out.write(": ");
    if (ok && mode == ColorMode::escapes)
        ok = out.write("\x1b[0m");
    if (ok && mode == ColorMode::console_attributes) {
        ok = out.flush();
        setAttribute(level, true);
    }
    ok = ok && fmt::vformat(out, tmpl, args) && out.write("\n");
    // On failure the staged rest is dropped; bytes flushed earlier in the line stay on the stream.
    if (ok)
        out.flush();
    else
        out.drop();  // the rest of a line that failed to write is dropped
}

const char* levelTag(Level level)
{
    return styleOf(level).tag;
}
