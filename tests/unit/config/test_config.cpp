/*
 * Checks Config::parse and Config::load on config text: the values they produce, the Error each
 * failure maps to, and the exact fatal message. settings builds a complete document with every
 * section, given a bitrate and one value for all four switches. The ConfigLoad fixture writes each
 * case to a real file in a temporary folder of its own. This lets load be tested on CRLF files,
 * missing files, directories and files longer than max_file_bytes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/Config.hpp"

namespace {

std::string settings(const std::string& bitrate, const char* flag = "true")
{
    std::string f(flag);
    return ".{\n"
           "    .input = .{ .disable_focus_key_clear = " +
        f +
        " },\n"
        "    .voice = .{ .bitrate = " +
        bitrate +
        ", .min_average_volume = 100 },\n"
        "    .renderer = .{ .auto_model_download = " +
        f +
        " },\n"
        "    .sound = .{ .cache_word_files = " +
        f +
        " },\n"
        "    .http = .{ .new_resource_downloader = " +
        f +
        " },\n"
        "}\n";
}

// The 64 KiB buffer is large enough for every message here, so the EXPECT_TRUE fails only if
// formatting itself fails.
std::string fatalText(const NotationDiagnostics& diagnostics)
{
    std::string buffer(1 << 16, '\0');
    fmt::FixedSink sink(buffer.data(), buffer.size());
    EXPECT_TRUE(formatConfigParseFailure(diagnostics, sink));
    return std::string(sink.text());
}

// This is the Config that settings(bitrate, "false") must parse to. Fields not set here keep
// Config's defaults.
Config allFalse(std::uint16_t bitrate)
{
    Config c;
    c.input.disable_focus_key_clear = false;
    c.voice.bitrate = bitrate;
    c.renderer.auto_model_download = false;
    c.sound.cache_word_files = false;
    c.http.new_resource_downloader = false;
    return c;
}

TEST(ConfigParse, Results)
{
    struct Case {
        std::string text;
        Result<Config> expected;
    };
    // Config{} equals settings("24000") with every switch true, so those are the defaults.
    // Bitrates from 0 to 64000 are accepted. 64001 fails the whole parse, so none of the switches
    // is applied either.
    const Case cases[] = {
        {settings("24000"), Config{}},
        {settings("24000", "false"), allFalse(24000)},
        {settings("64000", "false"), allFalse(64000)},
        {settings("0", "false"), allFalse(0)},
        // One bitrate too many discards the whole file, switches included.
        {settings("64001", "false"), fail(Error::InvalidBitrate)},
        {settings("65535"), fail(Error::InvalidBitrate)},
        {"", fail(Error::ParseZon)},
    };
    for (const Case& c : cases) {
        NotationDiagnostics d;
        EXPECT_EQ(Config::parse(c.text, d), c.expected) << c.text;
        // Only a ParseZon failure leaves entries in the diagnostics; a success or an
        // InvalidBitrate failure leaves the list empty.
        EXPECT_EQ(d.errors.empty(), c.expected.has_value() || c.expected.error() != Error::ParseZon) << c.text;
    }
}

TEST(ConfigParse, FatalMessages)
{
    struct Case {
        std::string text;
        const char* expected;
    };
    const Case cases[] = {
        {"", "Failed to parse Movrik's config file with:\nmovrik.zon:1:1: error: expected expression, found 'EOF'\n"},
        {".{ .input = .{ .disable_focus_key_clear = true },\n  .voice = .{ .min_average_volume = 100 } }",
            "Failed to parse Movrik's config file with:\nmovrik.zon:2:13: error: missing required field bitrate\n"},
        {".{ .input = .{ .disable_focus_key_clear = true } }",
            "Failed to parse Movrik's config file with:\nmovrik.zon:1:2: error: missing required field voice\n"},
        {".{ .inptu = .{} }",
            "Failed to parse Movrik's config file with:\nmovrik.zon:1:5: error: unexpected field 'inptu'\n"
            "movrik.zon:1:5: note: supported: 'input', 'voice', 'renderer', 'sound', 'http'\n"},
    };
    for (const Case& c : cases) {
        NotationDiagnostics d;
        EXPECT_EQ(Config::parse(c.text, d), fail(Error::ParseZon)) << c.text;
        EXPECT_EQ(fatalText(d), c.expected);
    }
}

// Files in a folder of their own, removed afterwards.
class ConfigLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The folder is named after the test, so tests never share a file. remove_all first clears
        // anything left by an earlier run.
        dir_ = std::filesystem::temp_directory_path() / (std::string("movrik_config_") + info->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write(const std::string& content)
    {
        std::string path = (dir_ / "movrik.zon").string();
        // Binary mode writes "\r\n" exactly as given, which the CRLF test relies on.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::filesystem::path dir_;
};

TEST_F(ConfigLoad, MissingFileIsFileNotFound)
{
    NotationDiagnostics d;
    // The folder exists but the file does not, which gives FileNotFound rather than ReadFailed.
    EXPECT_EQ(Config::load(d, (dir_ / "movrik.zon").string().c_str()), fail(Error::FileNotFound));
}

TEST_F(ConfigLoad, CarriageReturnsReadLikeLineFeeds)
{
    std::string text = settings("32000", "false");
    std::string crlf;
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    NotationDiagnostics d;
    // The result must equal the LF version, so a carriage return before a line feed changes
    // neither values nor parsing.
    EXPECT_EQ(Config::load(d, write(crlf).c_str()), allFalse(32000));
}

TEST_F(ConfigLoad, LongFileIsCutAtTheLimit)
{
    // The document ends early; the cut falls inside a comment line.
    std::string text = settings("16000", "false");
    // The padding goes more than 100 bytes past max_file_bytes. Load reads only the first
    // max_file_bytes bytes; the document before the cut is complete, so it still parses.
    while (text.size() <= Config::max_file_bytes + 100)
        text += "// padding padding padding padding\n";
    NotationDiagnostics d;
    EXPECT_EQ(Config::load(d, write(text).c_str()), allFalse(16000));

    // Here the cut falls inside the document, which then does not end.
    std::string open = ".{ .input = .{ .disable_focus_key_clear = true },\n";
    // The closing brace is appended after the limit, so the bytes that are read end in an open
    // literal. Exactly one error is expected, and it is at the cut.
    while (open.size() <= Config::max_file_bytes)
        open += "    // more to come\n";
    open += "}\n";
    NotationDiagnostics cut;
    EXPECT_EQ(Config::load(cut, write(open).c_str()), fail(Error::ParseZon));
    ASSERT_EQ(cut.errors.size(), 1u);
    EXPECT_EQ(cut.errors[0].message, "expected field initializer");
}

TEST_F(ConfigLoad, ExactlyTheFirst65536BytesAreRead)
{
    // A stray closing brace after a complete document, padded to land on a given byte.
    auto strayBraceAt = [](std::size_t byte) {
        std::string text = settings("8000", "false");
        text.append(byte - 1 - text.size(), ' ');
        return text + "}";
    };
    std::string last_read = strayBraceAt(Config::max_file_bytes);
    ASSERT_EQ(last_read.size(), 65536u);
    NotationDiagnostics d;
    EXPECT_EQ(Config::load(d, write(last_read).c_str()), fail(Error::ParseZon));
    // The message stands right after the document, on the line before the brace.
    EXPECT_EQ(fatalText(d),
        "Failed to parse Movrik's config file with:\n"
        "movrik.zon:7:2: error: expected 'EOF', found '}'\n");

    NotationDiagnostics none;
    // One byte later the brace falls past the limit and is never read, so the same document now
    // loads without errors.
    EXPECT_EQ(Config::load(none, write(strayBraceAt(Config::max_file_bytes + 1)).c_str()), allFalse(8000));
    EXPECT_TRUE(none.errors.empty());
}

#ifndef _WIN32
// Opening a folder as the file fails at the read, which load maps to ReadFailed. The test is
// compiled only on systems other than Windows.
TEST_F(ConfigLoad, DirectoryIsReadFailed)
{
    NotationDiagnostics d;
    EXPECT_EQ(Config::load(d, dir_.string().c_str()), fail(Error::ReadFailed));
}
#endif

}  // namespace
