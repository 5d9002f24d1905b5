// The launcher's log: one line on standard error and, once the engine's load
// address is known, the same line in the game console.
#pragma once

#include <initializer_list>
#include <string_view>

#include "core/fmt.hpp"

enum class Level { err, warn, info };

// Scopes are fixed at each call site; nullptr is the unscoped (default) scope.
void vconsoleLog(Level level, const char* scope, std::string_view tmpl, std::initializer_list<fmt::Arg> args);

template <class... Args>
void consoleLog(Level level, const char* scope, std::string_view tmpl, const Args&... args)
{
    vconsoleLog(level, scope, tmpl, {fmt::Arg(args)...});
}

// The standard-error half of a log line only (the engine's server texts).
void vstderrLine(Level level, const char* scope, std::string_view tmpl, std::initializer_list<fmt::Arg> args);

// Writes every byte to the process's standard error, unbuffered; false on the first failed write.
bool writeAllToStderr(std::string_view bytes);

enum class ColorMode { none, escapes, console_attributes };

struct ColorEnvironment {
    bool no_color;  // NO_COLOR is set, to any value
    bool clicolor_force;  // CLICOLOR_FORCE is set
    bool is_terminal;  // standard error is a terminal or console
    const char* term;  // TERM, or null
    bool escapes_refused;  // a Windows console that cannot take escape sequences
};

ColorMode decideColorMode(const ColorEnvironment& env);
