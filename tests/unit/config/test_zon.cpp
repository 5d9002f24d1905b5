/*
 * Tests parseNotation, which reads text against Config's record description, and
 * formatNotationDiagnostics, which prints the errors. diagnosticsFor is the common path: it reads
 * text into a Config, checks that the Result agrees with whether errors were added, and returns
 * the messages formatted under the file name "f", so each case compares one string. Syntax errors
 * stop at the first one. Values outside the notation and malformed literals are all reported in
 * document order. The type pass against Config reports its first mismatch.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "config/Config.hpp"
#include "config/zon.hpp"

namespace {

// The 64 KiB buffer holds every expected message, so the EXPECT_TRUE only fails if formatting
// fails. Only the sink's text is copied out, not the whole buffer.
std::string formatted(const NotationDiagnostics& diagnostics, std::string_view file_name)
{
    std::string buffer(1 << 16, '\0');
    fmt::FixedSink sink(buffer.data(), buffer.size());
    EXPECT_TRUE(formatNotationDiagnostics(diagnostics, file_name, sink));
    return std::string(sink.text());
}

// Reads `text` into Config's shape and returns the formatted diagnostics
// ("" when the read succeeded).
std::string diagnosticsFor(const std::string& text, Config* out = nullptr)
{
    Config cfg;
    NotationDiagnostics diagnostics;
    // OutOfMemory is ruled out, so no case is judged by an allocation failure. A failed read must
    // be ParseZon and must add errors; a successful one must add none.
    Result<> read = parseNotation(text, configRecord(), &cfg, diagnostics);
    EXPECT_NE(read, fail(Error::OutOfMemory));
    EXPECT_EQ(read.has_value(), diagnostics.errors.empty()) << text;
    if (read)
        EXPECT_EQ(read, Result<>{});
    else
        EXPECT_EQ(read, fail(Error::ParseZon));
    // cfg is copied out even after a failure; the callers look at it only when the diagnostics are
    // empty.
    if (out)
        *out = cfg;
    return formatted(diagnostics, "f");
}

// The spelling is fixed: disable_focus_key_clear's value starts at column 43 and
// min_average_volume's at column 99. The type tests build their expected positions from these
// numbers.
std::string document(const std::string& bitrate, const std::string& volume = "100", const std::string& focus = "true")
{
    return ".{ .input = .{ .disable_focus_key_clear = " + focus + " }, .voice = .{ .bitrate = " + bitrate +
        ", .min_average_volume = " + volume +
        " }, .renderer = .{ .auto_model_download = true }, .sound = .{ .cache_word_files = true }, "
        ".http = .{ .new_resource_downloader = true } }";
}

// One input text and the formatted diagnostics it must produce, with lines joined by '\n' and no
// trailing newline.
struct Case {
    const char* text;
    const char* expected;
};

void expectAll(const Case* begin, const Case* end)
{
    // The input text is printed next to any mismatch, since several cases expect the same message.
    for (const Case* c = begin; c != end; ++c)
        EXPECT_EQ(diagnosticsFor(c->text), c->expected) << "text: " << c->text;
}

TEST(ZonSyntax, FirstErrorAndItsPlace)
{
    // Columns count bytes from 1, and a tab counts as one, so in "\t.{} }" the stray brace is byte
    // 6. A missing comma is placed just after the initializer, even when the next field or the end
    // of input is on a later line; e.g. ".{ .a = 1\n" gives 1:10.
    const Case cases[] = {
        {"", "f:1:1: error: expected expression, found 'EOF'"},
        {"  // only a comment\n  ", "f:2:3: error: expected expression, found 'EOF'"},
        // A tab makes the whole comment one invalid token; between tokens it is whitespace.
        {"// a\tb\n.{}", "f:1:1: error: expected expression, found 'invalid token'"},
        {"\t.{} }", "f:1:6: error: expected 'EOF', found '}'"},
        // A carriage return not followed by a line feed spoils a comment too.
        {"// a\rb\n.{}", "f:1:1: error: expected expression, found 'invalid token'"},
        {"'a\n'", "f:1:1: error: expected expression, found 'invalid token'"},
        // The byte-order mark is skipped but its three bytes still count as columns.
        {"\xEF\xBB\xBF.{} }", "f:1:8: error: expected 'EOF', found '}'"},
        {".{\r\n  .a = 1\r\n  .b = 2\r\n}", "f:2:9: error: expected ',' after initializer"},
        {"/// doc\n.{}", "f:1:1: error: expected expression, found 'a document comment'"},
        {".{} //! doc", "f:1:5: error: expected 'EOF', found 'a document comment'"},
        {".{ .a = 1 .b = 2 }", "f:1:11: error: expected ',' after initializer"},
        {".{ .a = 1\n .b = 2 }", "f:1:10: error: expected ',' after initializer"},
        {".{ .a = 1\n", "f:1:10: error: expected ',' after initializer"},
        {".{ .a: 1 }", "f:1:6: error: expected '}', found ':'"},
        {".{ .a = 1, .b: 2 }", "f:1:12: error: expected field initializer"},
        {".{ .a = 1,\n", "f:2:1: error: expected field initializer"},
        {".{} }", "f:1:5: error: expected 'EOF', found '}'"},
        {".{ 1 2 }", "f:1:6: error: expected ',' after initializer"},
        {".{ 1 )", "f:1:6: error: expected '}', found ')'"},
        {".{} \x01", "f:1:5: error: expected 'EOF', found invalid bytes"},
        {".{} \"unterminated", "f:1:5: error: expected 'EOF', found invalid bytes"},
        {".{ .if = 1 }", "f:1:4: error: expected expression, found '.'"},
        {"1 +2", "f:1:3: error: binary operator '+' has whitespace on one side, but not the other"},
        {"1 == 2 == 3", "f:1:8: error: comparison operators cannot be chained"},
        {"a && b",
            "f:1:3: error: ambiguous use of '&&'; use 'and' for logical AND, or change whitespace to ' & &' for "
            "bitwise AND"},
        {"-", "f:1:2: error: expected prefix expression, found 'EOF'"},
        {"{ 1 }", "f:1:5: error: expected ';' after statement"},
        // Only the first of several syntax errors is reported.
        {".{ .a = 1 .b = 2, .c: 3 }", "f:1:11: error: expected ',' after initializer"},
    };
    expectAll(std::begin(cases), std::end(cases));
}

TEST(ZonSyntax, AcceptedSpellings)
{
    // None of these has Config's fields, so the type pass may still complain. Only syntax errors
    // are excluded, by their wording: "expected ',' after" and "found '".
    const char* texts[] = {
        "//// four slashes are an ordinary comment\n.{}",
        ".{ .a = 1, }",
        ". { . a = 1 }",
        ".{ .@\"a b\" = 1, .@\"if\" = 2 }",
        "\\\\ first\n\\\\ second\n",
        "// comment \xC3\xA9 with UTF-8\r\n.{}\r\n",
    };
    for (const char* text : texts) {
        NotationDiagnostics d;
        Config cfg;
        (void)parseNotation(text, configRecord(), &cfg, d);
        // Whatever the type pass says, there must be no syntax error at a token of the document.
        for (const NotationError& e : d.errors) {
            EXPECT_EQ(e.message.find("expected ',' after"), std::string::npos) << text;
            EXPECT_EQ(e.message.find("found '"), std::string::npos) << text;
        }
    }
}

// `levels` struct literals inside the document's own one, each a field `a`.
std::string nestedStructs(int levels)
{
    // nestedStructs(1) is ".{ .a = .{ .a = 1 } }", and each level adds 8 characters in front.
    std::string text = ".{ .a = 1 }";
    for (int i = 0; i < levels; ++i)
        text = ".{ .a = " + text + " }";
    return text;
}

TEST(ZonSyntax, NestingLimitCountsEachLevelOnce)
{
    // 256 levels below the document pass the syntax pass and reach the type pass.
    EXPECT_EQ(diagnosticsFor(nestedStructs(255)),
        "f:1:5: error: unexpected field 'a'\n"
        "f:1:5: note: supported: 'input', 'voice', 'renderer', 'sound', 'http'");
    // The error is at the first expression that is one level too deep. In nestedStructs(256) that
    // is the innermost '1', at column 256 * 8 + 9 = 2057.
    EXPECT_EQ(diagnosticsFor(nestedStructs(256)), "f:1:2057: error: expression is nested too deeply");
    // 256 parentheses around a value stay within the limit, so a parenthesis costs one level, like
    // a literal. Other errors this text may give are not checked.
    EXPECT_EQ(diagnosticsFor(std::string(256, '(') + "1" + std::string(256, ')')).find("nested too deeply"),
        std::string::npos);
    // Hostile input ends in the error, not in a crash.
    EXPECT_EQ(diagnosticsFor(std::string(5000, '(') + "1"), "f:1:258: error: expression is nested too deeply");
    // Each unit starts an expression that holds the next one, so 30000 of them nest far past the
    // limit; whatever else is reported, the depth error must be there.
    for (const char* unit : {"-", "!", "?", "*const ", "fn () ", "{ defer "}) {
        std::string text;
        for (int i = 0; i < 30000; ++i)
            text += unit;
        EXPECT_NE(diagnosticsFor(text + "1").find("nested too deeply"), std::string::npos) << unit;
    }
}

TEST(ZonSyntax, EmbeddedNulIsAnInvalidByte)
{
    // The two-argument constructor keeps the NUL, so it reaches the parser as byte 4 instead of
    // ending the text.
    std::string text(".{}\0", 4);
    EXPECT_EQ(diagnosticsFor(text), "f:1:4: error: expected 'EOF', found invalid bytes");
}

TEST(ZonValues, FormsOutsideTheNotation)
{
    // Each form is read by the syntax pass and then rejected as a value. The error sits at the
    // construct that is not allowed: the '+' of "1 + 2" at column 3, the '!' of "E!u8", the '(' of
    // a call. "(foo)" shows that the grouping error does not stop the check of what is inside.
    const Case cases[] = {
        {"foo",
            "f:1:1: error: invalid expression\n"
            "f:1:1: note: ZON allows identifiers 'true', 'false', 'null', 'inf', and 'nan'\n"
            "f:1:1: note: precede identifier with '.' for an enum literal"},
        {"-.a", "f:1:1: error: expected number or 'inf' after '-'"},
        {"-0",
            "f:1:1: error: integer literal '-0' is ambiguous\n"
            "f:1:1: note: use '0' for an integer zero\n"
            "f:1:1: note: use '-0.0' for a floating-point signed zero"},
        {"(foo)",
            "f:1:1: error: expression grouping is not allowed in ZON\n"
            "f:1:1: note: these parentheses are always redundant\n"
            "f:1:2: error: invalid expression\n"
            "f:1:2: note: ZON allows identifiers 'true', 'false', 'null', 'inf', and 'nan'\n"
            "f:1:2: note: precede identifier with '.' for an enum literal"},
        {"1 + 2", "f:1:3: error: operator '+' is not allowed in ZON"},
        {"a and b", "f:1:3: error: operator 'and' is not allowed in ZON"},
        {"!true", "f:1:1: error: operator '!' is not allowed in ZON"},
        {"~1", "f:1:1: error: operator '~' is not allowed in ZON"},
        {"-%1", "f:1:1: error: operator '-%' is not allowed in ZON"},
        {"?u8", "f:1:1: error: types are not available in ZON"},
        {"[]const u8", "f:1:1: error: types are not available in ZON"},
        {"[4]u8", "f:1:1: error: types are not available in ZON"},
        {"*u8", "f:1:1: error: types are not available in ZON"},
        {"fn (a: u8) void", "f:1:1: error: types are not available in ZON"},
        {"error{A}", "f:1:1: error: types are not available in ZON"},
        {"E!u8", "f:1:2: error: types are not available in ZON"},
        {"struct { a: u8 }", "f:1:1: error: types are not available in ZON"},
        {"packed union {}", "f:1:1: error: types are not available in ZON"},
        {"T{ .a = 1 }", "f:1:1: error: types are not available in ZON\nf:1:1: note: replace the type with '.'"},
        {"f(1, 2)", "f:1:2: error: control flow is not allowed in ZON"},
        {"if (a) b else c", "f:1:1: error: control flow is not allowed in ZON"},
        {"while (a) : (b) c", "f:1:1: error: control flow is not allowed in ZON"},
        {"while (a) : (i += 1) {}", "f:1:1: error: control flow is not allowed in ZON"},
        {"for (a) |x| x", "f:1:1: error: control flow is not allowed in ZON"},
        {"switch (a) { else => 1 }", "f:1:1: error: control flow is not allowed in ZON"},
        {"try a", "f:1:1: error: control flow is not allowed in ZON"},
        {"a catch |e| b", "f:1:3: error: control flow is not allowed in ZON"},
        {"a orelse b", "f:1:3: error: control flow is not allowed in ZON"},
        {"unreachable", "f:1:1: error: control flow is not allowed in ZON"},
        {"comptime 1", "f:1:1: error: keyword 'comptime' is not allowed in ZON"},
        {"asm volatile (\"nop\")", "f:1:1: error: inline asm is not allowed in ZON"},
        {"@as(u8, 1)", "f:1:1: error: builtin function calls are not allowed in ZON"},
        {"a.b", "f:1:2: error: field accesses are not allowed in ZON"},
        {"a[1..2]", "f:1:2: error: slice operator is not allowed in ZON"},
        {"a[1]", "f:1:2: error: array indexing is not allowed in ZON"},
        {"&a", "f:1:1: error: pointers are not available in ZON"},
        {"a.*", "f:1:2: error: pointers are not available in ZON"},
        {"a.?", "f:1:2: error: optionals are not available in ZON"},
        {"error.Oops", "f:1:1: error: errors are not available in ZON"},
        {"{ a; }", "f:1:1: error: blocks are not allowed in ZON"},
        {"blk: { break :blk 1; }", "f:1:6: error: blocks are not allowed in ZON"},
        {"{}",
            "f:1:1: error: void literals are not available in ZON\n"
            "f:1:1: note: void union payloads can be represented by enum literals"},
    };
    expectAll(std::begin(cases), std::end(cases));
}

TEST(ZonValues, MalformedNumbers)
{
    // An error about one character points at it, e.g. the 'a' in "12a" at column 3. An error about
    // the literal as a whole, such as no digit after "0x" or a leading zero, points at its first
    // byte.
    const Case cases[] = {
        {"0x", "f:1:1: error: expected a digit after base prefix"},
        {"0xp1", "f:1:1: error: expected a digit after base prefix"},
        {"0X1", "f:1:2: error: base prefix must be lowercase"},
        {"012", "f:1:1: error: number '012' has leading zero\nf:1:1: note: use '0o' prefix for octal literals"},
        {"01.5", "f:1:1: error: number '01.5' has leading zero"},
        {"0o1.5", "f:1:4: error: invalid base for float literal"},
        {"1__0", "f:1:3: error: repeated digit separator"},
        {"1._5", "f:1:3: error: expected digit before digit separator"},
        {"1e_5", "f:1:3: error: expected digit before digit separator"},
        {"0x_1", "f:1:3: error: expected digit before digit separator"},
        {"0b102", "f:1:5: error: invalid digit '2' for binary base"},
        {"0o8", "f:1:3: error: invalid digit '8' for octal base"},
        {"12a", "f:1:3: error: invalid digit 'a' for decimal base"},
        {"0xfg", "f:1:4: error: invalid digit 'g' for hex base"},
        {"0x1p1a", "f:1:6: error: invalid digit 'a' in exponent"},
        {"1e5e5", "f:1:4: error: duplicate exponent"},
        {"1_e5", "f:1:3: error: expected digit before exponent"},
        {"1_.5", "f:1:3: error: expected digit before '.'"},
        {"1e", "f:1:2: error: expected digit after 'e'"},
        {"1e+", "f:1:3: error: expected digit after '+'"},
        {"1_", "f:1:2: error: trailing digit separator"},
        {"0x1e+5", "f:1:5: error: sign '+' cannot follow digit 'e' in hex base"},
        {"1e5.5", "f:1:4: error: unexpected period after exponent"},
    };
    expectAll(std::begin(cases), std::end(cases));
}

TEST(ZonValues, MalformedCharactersAndStrings)
{
    const Case cases[] = {
        {"\"a\\qb\"", "f:1:4: error: invalid escape character: 'q'"},
        {"\"\\x4g\"", "f:1:5: error: expected hex digit, found 'g'"},
        {"\"\\x4\"", "f:1:5: error: expected hex digit, found '\"'"},
        {"\"\\u41\"", "f:1:4: error: expected '{', found '4'"},
        {"\"\\u{4g}\"", "f:1:6: error: expected hex digit or '}', found 'g'"},
        {"\"\\u{41\"", "f:1:7: error: expected '}', found '\"'"},
        {"\"\\u{}\"", "f:1:5: error: empty unicode escape sequence"},
        {"\"\\u{110000}\"", "f:1:10: error: unicode escape does not correspond to a valid unicode scalar value"},
        {"\"\\u{d800}\"", "f:1:2: error: unicode escape does not correspond to a valid unicode scalar value"},
        {"'ab'", "f:1:3: error: expected single quote ('), found 'b'"},
        {"''", "f:1:1: error: empty character literal"},
        {"'\xC3'", "f:1:2: error: invalid byte in string or character literal: '\xC3'"},
        {".@\"\"", "f:1:2: error: identifier cannot be empty"},
        {".{ .@\"a\\x00\" = 1 }", "f:1:5: error: identifier cannot contain null bytes"},
    };
    expectAll(std::begin(cases), std::end(cases));
}

TEST(ZonValues, DuplicateNamesOncePerLiteral)
{
    // Only the first repeat in a literal is reported, at the first name, column 5, with a note at
    // the second one, column 21. The third .a, at column 29, adds nothing.
    EXPECT_EQ(diagnosticsFor(".{ .a = 1, .b = 2, .a = 1, .a = 3 }"),
        "f:1:5: error: duplicate struct field name\nf:1:21: note: duplicate name here");
    // A quoted spelling is the same name; each literal reports its own duplicate.
    EXPECT_EQ(diagnosticsFor(".{ .a = .{ .x = 1, .@\"x\" = 2 }, .a = 3 }"),
        "f:1:13: error: duplicate struct field name\nf:1:21: note: duplicate name here\n"
        "f:1:5: error: duplicate struct field name\nf:1:34: note: duplicate name here");
}

TEST(ZonValues, EveryProblemInDocumentOrder)
{
    // The value pass keeps going after a bad value, so each of the three lines reports its own
    // error.
    EXPECT_EQ(diagnosticsFor(".{\n  .a = 0x,\n  .b = 1 + 2,\n  .c = '',\n}"),
        "f:2:8: error: expected a digit after base prefix\n"
        "f:3:10: error: operator '+' is not allowed in ZON\n"
        "f:4:8: error: empty character literal");
}

// u16 values are read through Config's bitrate and min_average_volume.
TEST(ZonTypes, UnsignedSixteenBit)
{
    struct Accepted {
        const char* value;
        std::uint16_t expected;
    };
    // Any literal whose value is a whole number from 0 to 65535 is accepted, in any form. That
    // includes other bases, digit separators, floats with no fraction, hex floats (0x1.8p1 is 1.5
    // * 2 = 3), character literals (their code point) and -0.0. 1e-5000 is too small to hold and
    // reads as 0.
    const Accepted accepted[] = {
        {"65535", 65535},
        {"0xFFFF", 65535},
        {"0o177777", 65535},
        {"0b1111111111111111", 65535},
        {"65_535", 65535},
        {"65535.0", 65535},
        {"6.5535e4", 65535},
        {"'\\u{ffff}'", 65535},
        {"24000.0", 24000},
        {"'A'", 65},
        {"-0.0", 0},
        {"0", 0},
        {"0x1.8p1", 3},
        {"1e-5000", 0},
        // Quad precision rounds a fraction this small away; one a little larger stays.
        {"65535.000000000000000000000000000000001", 65535},
        {"1.9999999999999999999999999999999999999", 2},
    };
    for (const Accepted& a : accepted) {
        Config cfg;
        EXPECT_EQ(diagnosticsFor(document("1", a.value), &cfg), "") << a.value;
        EXPECT_EQ(cfg.voice.min_average_volume, a.expected) << a.value;
    }
    // Negative values, values above 65535 and values with a fraction all get the same range error.
    // The fraction in "65535.00000000000000000000000001" is large enough to survive rounding,
    // unlike the longer one accepted above.
    const char* out_of_range[] = {"65536", "-1", "1.5", "'\\u{10000}'", "99999999999999999999999", "-1.0", "65535.5",
        "65535.00000000000000000000000001", "1e5000", "0.5"};
    for (const char* value : out_of_range) {
        // The document puts min_average_volume's value at column 99.
        EXPECT_EQ(diagnosticsFor(document("1", value)), "f:1:99: error: type 'u16' cannot represent value") << value;
    }
    // Values of another kind give "expected type" instead of a range error, including inf and nan,
    // strings, enum literals, struct and tuple literals, and a multiline string.
    const char* wrong_type[] = {"true", "inf", "-inf", "nan", "null", "\"1\"", ".one", ".{}", ".{ 1 }", "\\\\1\n"};
    for (const char* value : wrong_type) {
        // A literal in braces stands at its brace, an enum literal at its name.
        std::string column = value[0] == '.' ? "100" : "99";
        EXPECT_EQ(diagnosticsFor(document("1", value)), "f:1:" + column + ": error: expected type 'u16'") << value;
    }
}

TEST(ZonTypes, Boolean)
{
    Config cfg;
    EXPECT_EQ(diagnosticsFor(document("1", "1", "false"), &cfg), "");
    EXPECT_FALSE(cfg.input.disable_focus_key_clear);
    // Integers, null and strings fail as the wrong type. A quoted identifier such as @"true" fails
    // as an invalid expression, so both wordings are allowed.
    for (const char* value : {"1", "0", "null", "\"true\"", "@\"true\""}) {
        std::string got = diagnosticsFor(document("1", "1", value));
        EXPECT_TRUE(
            got == "f:1:43: error: expected type 'bool'" || got.starts_with("f:1:43: error: invalid expression"))
            << value << ": " << got;
    }
}

TEST(ZonTypes, FirstMismatchOnly)
{
    // At most one type error is reported, the first one met in field order; e.g. "voice = true"
    // before an unknown field gives only "expected struct" at column 13.
    const Case cases[] = {
        // An unknown field before a wrong value is the one reported, and the other way round.
        {".{ .inputs = .{}, .voice = true }",
            "f:1:5: error: unexpected field 'inputs'\n"
            "f:1:5: note: supported: 'input', 'voice', 'renderer', 'sound', 'http'"},
        {".{ .voice = true, .inputs = .{} }", "f:1:13: error: expected struct"},
        // A missing field is reported only when every field given is right, at the literal's brace.
        {".{ .input = .{ .disable_focus_key_clear = true } }", "f:1:2: error: missing required field voice"},
        {".{ .input = .{} }", "f:1:14: error: missing required field disable_focus_key_clear"},
        {".{ .input = .{ .disable_focus_key_clear = true, .x = 1 } }",
            "f:1:50: error: unexpected field 'x'\nf:1:50: note: supported: 'disable_focus_key_clear'"},
        {".{ .@\"input\" = .{ .disable_focus_key_clear = 1 } }", "f:1:46: error: expected type 'bool'"},
        {".{ 1, 2 }", "f:1:2: error: expected struct"},
        {"true", "f:1:1: error: expected struct"},
    };
    expectAll(std::begin(cases), std::end(cases));
}

TEST(ZonFormat, LinesColumnsAndNotes)
{
    NotationDiagnostics d;
    d.errors.push_back({"first", 0, 0, {{"a note", 9, 41}}});
    d.errors.push_back({"second {}", 2, 3, {}});
    EXPECT_EQ(formatted(d, "movrik.zon"),
        "movrik.zon:1:1: error: first\nmovrik.zon:10:42: note: a note\nmovrik.zon:3:4: error: second {}");
    EXPECT_EQ(formatted(NotationDiagnostics{}, "movrik.zon"), "");

    // A sink that runs out of room stops the formatting and says so.
    char small[20];
    // 20 bytes cannot hold the first line, so formatNotationDiagnostics returns false.
    fmt::FixedSink sink(small, sizeof small);
    EXPECT_FALSE(formatNotationDiagnostics(d, "movrik.zon", sink));
}

// Success is judged by what this read added, not by what the list held before.
TEST(ZonDiagnostics, EarlierMessagesAreKept)
{
    NotationDiagnostics d;
    d.errors.push_back({"from before", 4, 5, {}});
    Config cfg;
    // The read succeeds although the list already has an error, and it leaves that error
    // untouched.
    EXPECT_EQ(parseNotation(document("32000"), configRecord(), &cfg, d), Result<>{});
    EXPECT_EQ(cfg.voice.bitrate, 32000);
    EXPECT_EQ(formatted(d, "f"), "f:5:6: error: from before");

    // A failing read adds its error after the one that was already there.
    EXPECT_EQ(parseNotation(".{} }", configRecord(), &cfg, d), fail(Error::ParseZon));
    EXPECT_EQ(formatted(d, "f"), "f:5:6: error: from before\nf:1:5: error: expected 'EOF', found '}'");
}

}  // namespace
