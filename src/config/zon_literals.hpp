// Checking and decoding of number, character and string literals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zon {

struct LiteralError {
    std::string message;
    std::uint32_t offset;  // within the literal's text
    bool octal_note = false;  // add "use '0o' prefix for octal literals"
};

struct NumberLiteral {
    bool is_float = false;
    // Integers keep their exact value when it fits 64 bits; `too_big` marks larger ones.
    bool too_big = false;
    std::uint64_t value = 0;
};

// Checks a number literal's spelling; on success fills `out`.
std::optional<LiteralError> checkNumber(std::string_view text, NumberLiteral& out);

// Whether a well-formed floating-point literal, negated when `negative`, is a
// whole number from 0 to 65535 once rounded to quad precision (113-bit
// significand). Returns that number, or -1 when it is not one.
std::int32_t floatAsU16(std::string_view text, bool negative);

// Decodes a character literal including its quotes into one code point.
std::optional<LiteralError> decodeChar(std::string_view text, std::uint32_t& code_point);

// Decodes a string literal including its quotes into bytes.
std::optional<LiteralError> decodeString(std::string_view text, std::string& out);

}  // namespace zon
