/*
 * Every message goes to standard error; the console copy follows only once hw_base is set,
 * prefixed with the level tag and "(scope)" when a scope is given.
 */
#include "engine/console_log.hpp"

#include "core/globals.hpp"
#include "engine/sven.hpp"

void vconsoleLog(Level level, const char* scope, std::string_view tmpl, std::initializer_list<fmt::Arg> args)
{
    vstderrLine(level, scope, tmpl, args);
    if (globals::hw_base == 0)
        return;
    const char* tag = levelTag(level);
    if (scope)
        sven::vconPrintf({tag, "(", scope, "): "}, tmpl, args, "\n");
    else
        sven::vconPrintf({tag, ": "}, tmpl, args, "\n");
}
