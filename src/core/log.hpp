// The launcher's log lines on standard error, with the terminal's colours; the copy in the game console is
// engine/console_log.
#pragma once

#include <initializer_list>
#include <string_view>

#include "core/fmt.hpp"

enum class Level { err, warn, info };

// One log line on standard error. Scopes are fixed at each call site; nullptr is the unscoped (default) scope.
void vstderrLine(Level level, const char* scope, std::string_view tmpl, std::initializer_list<fmt::Arg> args);

// The game console's tag of a level: "err", "warn" or "info".
const char* levelTag(Level level);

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
