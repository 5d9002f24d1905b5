/*
 * Tests three logging pieces: the choice of color mode from environment and terminal flags, the
 * fmt placeholder formatter, and the path that log lines take to the engine console. The console
 * tests set globals::hw_base so that hw_base plus offsets::con_printf lands on fakeConsolePrint,
 * which records the format string and the one string argument it is passed. ConsoleCopy clears the
 * recording and sets globals::io before each test, and ProcessStateGuard puts the process state
 * back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "core/fmt.hpp"
#include "core/globals.hpp"
#include "core/io.hpp"
#include "engine/console_log.hpp"
#include "engine/offsets.hpp"
#include "engine/sven.hpp"
#include "process_state.hpp"

namespace {

TEST(ColorMode, DecidedFromEnvironmentAndTerminal)
{
    struct Case {
        ColorEnvironment env;
        ColorMode mode;
    };
    // The first three fields are no_color, clicolor_force and is_terminal; the fourth is the
    // terminal name and the last flag, when set, gives console_attributes.
    const Case cases[] = {
        {{false, false, true, nullptr, false}, ColorMode::escapes},
        {{false, false, true, "xterm", false}, ColorMode::escapes},
        {{true, false, true, "xterm", false}, ColorMode::none},  // NO_COLOR, even empty
        {{false, false, true, "dumb", false}, ColorMode::none},
        {{false, true, true, "dumb", false}, ColorMode::escapes},  // CLICOLOR_FORCE wins over dumb
        {{false, false, false, "xterm", false}, ColorMode::none},  // redirected
        {{false, true, false, nullptr, false}, ColorMode::escapes},
        {{true, true, false, nullptr, false}, ColorMode::none},  // NO_COLOR wins over CLICOLOR_FORCE
        {{false, false, true, nullptr, true}, ColorMode::console_attributes},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decideColorMode(c.env), c.mode) << c.env.no_color << c.env.clicolor_force << c.env.is_terminal;
}

TEST(Format, PlaceholdersTakeTheirValuesInOrder)
{
    char buffer[128];
    struct Case {
        std::string expected;
        bool (*run)(fmt::FixedSink&);
    };
    // Hex prints lowercase digits with no prefix, an Error prints its name and ErrorValue adds
    // error. before it, Errno prints the name without its leading E, and a string argument is
    // copied as is, so its %s stays and the placeholder left without a value stays a literal {}.
    const Case cases[] = {
        {"a 42 b -7 c", [](fmt::FixedSink& s) { return fmt::format(s, "a {} b {} c", 42, -7); }},
        {"0x8001->0xa000",
            [](fmt::FixedSink& s) { return fmt::format(s, "0x{}->0x{}", fmt::Hex{0x8001}, fmt::Hex{0xA000}); }},
        {"FileNotFound error.FileNotFound",
            [](fmt::FixedSink& s) {
                return fmt::format(s, "{} {}", Error::FileNotFound, fmt::ErrorValue{Error::FileNotFound});
            }},
        {"failed with INVAL", [](fmt::FixedSink& s) { return fmt::format(s, "failed with {}", fmt::Errno{EINVAL}); }},
        {"100%s {} left", [](fmt::FixedSink& s) { return fmt::format(s, "{} {} left", "100%s"); }},
    };
    for (const auto& c : cases) {
        // A new sink per case over the same buffer, so no earlier case's text is left in it.
        fmt::FixedSink sink(buffer, sizeof buffer);
        EXPECT_TRUE(c.run(sink));
        EXPECT_EQ(sink.text(), c.expected);
    }
}

// Stands in for the engine's console print, found at the load address plus its offset.
std::vector<std::string> printed;
std::string last_format;
// Reads exactly one const char* after the format, matching a console call that passes "%s" and the
// whole line as its only argument.
void fakeConsolePrint(const char* format, ...)
{
    last_format = format;
    va_list args;
    va_start(args, format);
    printed.emplace_back(va_arg(args, const char*));
    va_end(args);
}

struct ConsoleCopy : ::testing::Test {
    ProcessStateGuard state;
    void SetUp() override
    {
        printed.clear();
        globals::io = &systemIo();
        // Chosen so that the console print address, computed as base plus offset, is the address
        // of fakeConsolePrint.
        globals::hw_base = reinterpret_cast<uintptr_t>(&fakeConsolePrint) - offsets::con_printf;
    }
};

// The path holds %s and %n, yet it reaches the console unchanged, because the finished line is
// passed as the argument of a fixed "%s" format; lines read level(tag): text with a newline, and
// "err: " when the tag is null.
TEST_F(ConsoleCopy, LogLinesCarryTagAndScopeAndReachConsoleThroughPercentS)
{
    consoleLog(Level::err, "patches", "Failed to load game requested library {} with {}", "/tmp/%s%n/client.so",
        Error::FileNotFound);
    consoleLog(Level::warn, "voice", "no capture device");
    consoleLog(Level::err, nullptr, "{}", Error::OutOfMemory);
    EXPECT_EQ(last_format, "%s");
    EXPECT_EQ(printed,
        (std::vector<std::string>{
            "err(patches): Failed to load game requested library /tmp/%s%n/client.so with FileNotFound\n",
            "warn(voice): no capture device\n",
            "err: OutOfMemory\n",
        }));
}

// conPrintf adds no tag and no newline, and the 5000-character text arrives whole; the lock word
// back at 0 shows each call released the console lock.
TEST_F(ConsoleCopy, ConsoleOnlyMessagesAddNothing)
{
    sven::conPrintf("[{}] downloading", 3);
    sven::conPrintf("done\n");
    std::string long_text(5000, 'x');
    sven::conPrintf("{}", long_text);
    EXPECT_EQ(printed, (std::vector<std::string>{"[3] downloading", "done\n", long_text}));
    EXPECT_EQ(sven::con_lock.impl.load(), 0u);
}

TEST_F(ConsoleCopy, NothingReachesConsoleBeforeEngineIsKnown)
{
    // A zero base means the engine's address is not known, so consoleLog must print nothing at
    // all.
    globals::hw_base = 0;
    consoleLog(Level::info, "launcher", "early line");
    EXPECT_TRUE(printed.empty());
}

}  // namespace
