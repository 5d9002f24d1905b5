/*
 * Checks how the launcher turns its own argv into the engine's command line, how a Windows command
 * line is split into arguments, and how UTF-16 arguments convert to and from WTF-8. Each test runs
 * a table of cases and compares with fixed expected values. commandLineFor chains buildArgList,
 * appendEngineArgs and flattenArgList in that order, and the expected strings depend on that
 * order: the user's arguments come first, then the added ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/args.hpp"

namespace {

// A failing step is reported through EXPECT, but the text is still returned so the comparison also
// shows what came out. The NUL check at line.len makes sure the flattened text is terminated where
// its length says.
std::string commandLineFor(std::vector<const char*> argv)
{
    ArgList list;
    EXPECT_TRUE(buildArgList(list, static_cast<int>(argv.size()), const_cast<char* const*>(argv.data())));
    EXPECT_TRUE(appendEngineArgs(list));
    CmdLine line;
    EXPECT_TRUE(flattenArgList(line, list));
    EXPECT_EQ(line.text[line.len], '\0');
    return std::string(line.text, line.len);
}

TEST(CommandLine, AssembledFromArgumentsAndConstants)
{
    struct Case {
        std::vector<const char*> argv;
        std::string expected;
    };
    // Each argument is followed by one space, so an empty argument leaves two spaces in a row.
    // -nomsaa is dropped only when an argument equals "-msaa" exactly; "-MSAA" and "-msaa4" leave
    // it in. A user's "-game valve" is kept, and the added "-game svencoop" comes after it.
    const Case cases[] = {
        {{"./movrikcoop"}, "./movrikcoop -game svencoop -steam -nobreakpad -nomsaa "},
        // No quoting: an argument with a space reaches the engine as two words.
        {{"/games/sc/movrikcoop", "+map stadium4"},
            "/games/sc/movrikcoop +map stadium4 -game svencoop -steam -nobreakpad -nomsaa "},
        {{"m", "-msaa"}, "m -msaa -game svencoop -steam -nobreakpad "},
        {{"m", "-MSAA"}, "m -MSAA -game svencoop -steam -nobreakpad -nomsaa "},
        {{"m", "-msaa4"}, "m -msaa4 -game svencoop -steam -nobreakpad -nomsaa "},
        {{"m", "-game", "valve"}, "m -game valve -game svencoop -steam -nobreakpad -nomsaa "},
        {{"m", ""}, "m  -game svencoop -steam -nobreakpad -nomsaa "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(commandLineFor(c.argv), c.expected);
}

TEST(CommandLine, DedicatedOnlyForTheExactArgument)
{
    struct Case {
        const char* arg;
        bool dedicated;
    };
    // contains matches whole arguments and is case-sensitive, so only "-dedicated" itself counts;
    // neither a prefix, a longer word, nor a different case does.
    for (auto [arg, dedicated] : {Case{"-dedicated", true}, Case{"-Dedicated", false}, Case{"--dedicated", false},
             Case{"-dedicated2", false}, Case{"-dedi", false}}) {
        ArgList list;
        const char* argv[] = {"m", arg};
        ASSERT_TRUE(buildArgList(list, 2, const_cast<char* const*>(argv)));
        EXPECT_EQ(list.contains("-dedicated"), dedicated) << arg;
    }
}

TEST(WindowsCommandLine, SplitAsTheCRunTimeDoes)
{
    struct Case {
        std::u16string line;
        std::vector<std::u16string> args;
    };
    // Backslashes matter only before a quote. There, each pair becomes one backslash, and an odd
    // one left over makes the quote literal. A doubled quote inside quotes gives one quote, and an
    // unclosed quote runs to the end of the line. Trailing blanks add no empty argument.
    const Case cases[] = {
        {u"movrik.exe", {u"movrik.exe"}},
        {u"\"C:\\Program Files\\sc\\movrik.exe\" -dedicated", {u"C:\\Program Files\\sc\\movrik.exe", u"-dedicated"}},
        // Backslashes in the program name are plain.
        {u"C:\\sc\\m.exe  a\tb", {u"C:\\sc\\m.exe", u"a", u"b"}},
        {u"m \"a b\" c", {u"m", u"a b", u"c"}},
        {u"m a\\\\\\\"b", {u"m", u"a\\\"b"}},  // 3 backslashes + quote: one backslash, literal quote
        {u"m a\\\\\"b c\"", {u"m", u"a\\b c"}},  // 2 backslashes + quote: one backslash, quote opens
        {u"m a\\\\b", {u"m", u"a\\\\b"}},  // backslashes not before a quote stay
        {u"m \"\"", {u"m", u""}},  // empty quoted argument
        {u"m \"a\"\"b\"", {u"m", u"a\"b"}},  // doubled quote inside quotes
        {u"m \"unterminated arg", {u"m", u"unterminated arg"}},
        {u"m   ", {u"m"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitWindowsCommandLine(c.line), c.args);
}

}  // namespace

#include "core/wtf8.hpp"

namespace {

TEST(Wtf8, ArgumentsKeepEveryUtf16Unit)
{
    struct Case {
        std::u16string units;
        std::string bytes;
    };
    const Case cases[] = {
        {u"-game", "-game"}, {u"C:\\Spiele\\Sven Co-op \u00e9\u00e8", "C:\\Spiele\\Sven Co-op \xc3\xa9\xc3\xa8"},
        {u"\u65e5\u672c", "\xe6\x97\xa5\xe6\x9c\xac"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},  // a surrogate pair is one code point
        {std::u16string(1, char16_t(0xD800)) + u"x", "\xed\xa0\x80x"},  // an unpaired surrogate survives
    };
    // Each case must round-trip both ways. An unpaired surrogate is encoded as three bytes, like
    // any other unit in that range, rather than being replaced, so decoding gives back the very
    // same units.
    for (const auto& c : cases) {
        EXPECT_EQ(wtf8FromUtf16(c.units), c.bytes);
        EXPECT_EQ(utf16FromWtf8(c.bytes), c.units);
    }
}

}  // namespace
