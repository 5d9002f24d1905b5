/*
 * Checks windowsMessageText, which fills the caller's 2048-byte buffer through a writer callback.
 * It shows the text when the text and its NUL fit; otherwise, or when the writer fails, it shows
 * "Please try again.". The writers take an opaque pointer and cast it back to the type each test
 * passed. The configuration case compares the buffered result with the same diagnostics formatted
 * into a 64 KiB buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/fatal.hpp"
#include "config/Config.hpp"

namespace {

bool writeText(fmt::Sink& sink, const void* text)
{
    return sink.write(*static_cast<const std::string*>(text));
}

// The first three characters are written before the failure is reported, so the fallback must
// replace text that is already in the buffer, not add to it.
bool writeInTwoPiecesThenFail(fmt::Sink& sink, const void* text)
{
    const auto& t = *static_cast<const std::string*>(text);
    return sink.write(t.substr(0, 3)) && sink.write(t.substr(3)) && false;
}

bool writeConfigFailure(fmt::Sink& sink, const void* diagnostics)
{
    return formatConfigParseFailure(*static_cast<const NotationDiagnostics*>(diagnostics), sink);
}

// The buffer is static so that 64 KiB does not sit on the stack. The full text it yields is the
// reference for what would fit.
std::string configParseFailureText(const NotationDiagnostics& diagnostics)
{
    static char buffer[1 << 16];
    fmt::FixedSink sink(buffer, sizeof buffer);
    formatConfigParseFailure(diagnostics, sink);
    return std::string(sink.text());
}

TEST(WindowsMessageText, ShownWhenItFitsElsePleaseTryAgain)
{
    const std::string fallback = "Please try again.";
    struct Case {
        std::string text;
        MessageWriter write;
        std::string shown;
    };
    const std::string fits(2047, 'a');
    const Case cases[] = {
        {"Failed to load hw.dll with FileNotFound.\nDid you put Movrik in your Sven Coop folder?\n", writeText,
            "Failed to load hw.dll with FileNotFound.\nDid you put Movrik in your Sven Coop folder?\n"},
        {"", writeText, ""}, {fits, writeText, fits},  // 2047 characters and the NUL fill the buffer
        {std::string(2048, 'a'), writeText, fallback},  // no room left for the NUL
        {std::string(100000, 'a'), writeText, fallback},
        {"short", writeInTwoPiecesThenFail, fallback},  // formatting failed
    };
    for (const auto& c : cases) {
        char buffer[2048];
        // Filling the buffer with 'x' first proves that the NUL found at buffer[length] was
        // written by windowsMessageText and was not already there.
        std::memset(buffer, 'x', sizeof buffer);
        size_t length = windowsMessageText(buffer, c.write, &c.text);
        EXPECT_EQ(std::string(buffer, length), c.shown) << c.text.size();
        EXPECT_EQ(buffer[length], '\0');
    }
}

TEST(WindowsMessageText, ManyConfigurationDiagnosticsGivePleaseTryAgain)
{
    struct Case {
        int bad_values;
        bool fits;
    };
    // Each bare identifier gives an error and two notes, about 200 characters.
    for (auto c : {Case{1, true}, Case{20, false}}) {
        // With 1 bad value the text is ".{ bad }". With 20 it is ".{ bad, bad, ... }", whose
        // diagnostics pass 2047 characters; the ASSERT confirms each side before the buffered call
        // runs.
        std::string text = ".{ bad";
        for (int i = 1; i < c.bad_values; ++i)
            text += ", bad";
        text += " }";
        NotationDiagnostics diagnostics;
        ASSERT_FALSE(Config::parse(text, diagnostics));
        const std::string whole = configParseFailureText(diagnostics);
        ASSERT_EQ(whole.size() < 2048, c.fits) << whole.size();

        char buffer[2048];
        size_t length = windowsMessageText(buffer, writeConfigFailure, &diagnostics);
        EXPECT_EQ(std::string(buffer, length), c.fits ? whole : "Please try again.");
    }
}

}  // namespace
