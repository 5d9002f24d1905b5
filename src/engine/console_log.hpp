// The launcher's log: one line on standard error and, once the engine's load address is known, the same
// line in the game console.
#pragma once

#include <initializer_list>
#include <string_view>

#include "core/fmt.hpp"
#include "core/log.hpp"

// Scopes are fixed at each call site; nullptr is the unscoped (default) scope.
void vconsoleLog(Level level, const char* scope, std::string_view tmpl, std::initializer_list<fmt::Arg> args);

template <class... Args>
void consoleLog(Level level, const char* scope, std::string_view tmpl, const Args&... args)
{
    vconsoleLog(level, scope, tmpl, {fmt::Arg(args)...});
}
