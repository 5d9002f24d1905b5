/*
 * Checks and decodes ZON literal tokens, which are number literals, character literals and quoted
 * strings, and rounds float literals to u16 values. checkNumber validates a number's syntax in one
 * pass and keeps the integer value, flagging those over 64 bits. floatAsU16 later reparses a
 * float's text into an exact fraction of arbitrary-precision naturals and asks roundedU16 where
 * quad-precision rounding would put it. decodeChar and decodeString share escape for backslash
 * sequences, and each error is a message plus an offset into the token.
 */
#include "config/zon_literals.hpp"

#include <cstddef>
#include <vector>

namespace zon {
namespace {

// Narrows offset to the 32 bits LiteralError stores.
LiteralError error(std::string message, std::size_t offset)
{
    return LiteralError{std::move(message), static_cast<std::uint32_t>(offset)};
}

std::string quoted(std::string_view before, char c, std::string_view after)
{
    std::string m(before);
    m += c;
    m += after;
    return m;
}

// Letters count from 10 in either case. 99 marks any other character, so it is at least every base
// and reports as invalid.
int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

std::string_view baseName(int base)
{
    switch (base) {
    case 2: return "binary";
    case 8: return "octal";
    case 16: return "hex";
    default: return "decimal";
    }
}

// ---- exact arithmetic on natural numbers, for rounding decisions ----------

using Big = std::vector<std::uint32_t>;  // little-endian limbs, no leading zero limb

// Restores the no-leading-zero-limb form, which compare relies on when it orders by limb count
// first.
void trim(Big& x)
{
    while (!x.empty() && x.back() == 0)
        x.pop_back();
}

// Computes x = x * m + add over 32-bit limbs. Applied to an empty x it yields add alone, which is
// how digit strings are built from nothing, e.g. mulAdd(empty, 16, 5) gives {5}.
void mulAdd(Big& x, std::uint32_t m, std::uint32_t add)
{
    std::uint64_t carry = add;
    for (auto& limb : x) {
        std::uint64_t v = static_cast<std::uint64_t>(limb) * m + carry;
        limb = static_cast<std::uint32_t>(v);
        carry = v >> 32;
    }
    if (carry)
        x.push_back(static_cast<std::uint32_t>(carry));
    trim(x);
}

Big times(const Big& x, std::uint32_t m)
{
    Big r = x;
    mulAdd(r, m, 0);
    return r;
}

// Multiplies by 2^bits: bits / 32 whole zero limbs, then the remaining shift carried between
// limbs. s == 0 is taken apart because a 32-bit value shifted by 32 is undefined.
Big shifted(const Big& x, std::size_t bits)
{
    if (x.empty())
        return x;
    Big r(bits / 32, 0);
    unsigned s = bits % 32;
    std::uint32_t carry = 0;
    for (std::uint32_t limb : x) {
        r.push_back(s ? (limb << s) | carry : limb);
        carry = s ? limb >> (32 - s) : 0;
    }
    if (carry)
        r.push_back(carry);
    return r;
}

// Orders by limb count first, which is valid only because both operands are trimmed.
int compare(const Big& a, const Big& b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

// Precondition a >= b, so the final borrow is zero; limbs missing from b count as 0.
Big minus(const Big& a, const Big& b)  // a >= b
{
    Big r = a;
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < r.size(); ++i) {
        std::int64_t v = static_cast<std::int64_t>(r[i]) - borrow - (i < b.size() ? b[i] : 0);
        borrow = v < 0;
        r[i] = static_cast<std::uint32_t>(v + (borrow ? (std::int64_t{1} << 32) : 0));
    }
    trim(r);
    return r;
}

// Multiplies in steps of 10^9, the largest power of ten a 32-bit limb holds, then by the rest;
// e.g. k = 11 gives one step of 10^9 and a final 100.
Big powerOfTen(std::size_t k)
{
    Big x{1};
    for (; k >= 9; k -= 9)
        mulAdd(x, 1000000000u, 0);
    std::uint32_t rest = 1;
    while (k--)
        rest *= 10;
    mulAdd(x, rest, 0);
    return x;
}

// Position of the highest set bit plus one: 0 for zero, 1 for {1}, 33 for {0, 1}.
std::size_t bitLength(const Big& x)
{
    if (x.empty())
        return 0;
    std::size_t bits = (x.size() - 1) * 32;
    for (std::uint32_t top = x.back(); top; top >>= 1)
        ++bits;
    return bits;
}

// The value N/D (N > 0), negated when asked, rounded to quad precision:
// the whole number 0..65535 it becomes, or -1.
std::int32_t roundedU16(const Big& n_big, const Big& d, bool negative)
{
    // N >= D * 2^16 means the value is at least 65536 and cannot fit.
    if (compare(n_big, shifted(d, 16)) >= 0)
        return -1;
    // Binary search for floor(N/D) in 0..65535. mid rounds up so that lo always advances when it
    // is set to mid.
    std::uint32_t lo = 0, hi = 65535;
    while (lo < hi) {
        std::uint32_t mid = (lo + hi + 1) / 2;
        if (compare(times(d, mid), n_big) <= 0)
            lo = mid;
        else
            hi = mid - 1;
    }
    std::uint32_t whole = lo;
    Big rest = minus(n_big, times(d, whole));
    if (rest.empty())
        return negative ? -1 : static_cast<std::int32_t>(whole);
    Big up = minus(d, rest);
    if (whole == 0) {
        // Below the smallest subnormal's half the value rounds to (signed) zero;
        // just below 1 it rounds up to 1.
        if (compare(shifted(rest, 16495), d) <= 0)
            return 0;
        if (compare(shifted(up, 114), d) <= 0)
            return negative ? -1 : 1;
        return -1;
    }
    // k is the index of whole's highest set bit, so the value lies in [2^k, 2^(k+1)) and its
    // quad-precision neighbours are 2^(k-112) apart; e.g. whole = 5 gives k = 2.
    int k = 0;
    while ((whole >> (k + 1)) != 0)
        ++k;
    // rest * 2^(113-k) <= D means the fraction is at most half that spacing, so the value rounds
    // down to whole; the same test on D - rest rounds up to whole + 1. Otherwise the value rounds
    // to something that is not whole. For 2.5, rest/D = 1/2 exceeds both halves, so the result is
    // -1.
    std::size_t half_ulp_shift = static_cast<std::size_t>(113 - k);
    if (compare(shifted(rest, half_ulp_shift), d) <= 0)
        return negative ? -1 : static_cast<std::int32_t>(whole);
    if (compare(shifted(up, half_ulp_shift), d) <= 0)
        return (negative || whole + 1 > 65535) ? -1 : static_cast<std::int32_t>(whole + 1);
    return -1;
}

// Reads an exponent's decimal digits, keeping huge ones huge without overflow.
long long exponentValue(std::string_view digits)
{
    // Accumulation stops once the value reaches 10^8, so long exponents cannot overflow and stay
    // large. The sign is kept and underscores are skipped.
    bool neg = false;
    std::size_t i = 0;
    if (i < digits.size() && (digits[i] == '+' || digits[i] == '-'))
        neg = digits[i++] == '-';
    long long v = 0;
    for (; i < digits.size(); ++i)
        if (digits[i] != '_' && v < 100000000)
            v = v * 10 + (digits[i] - '0');
    return neg ? -v : v;
}

// UTF-8 sequence at `i` of `s` (bounded by `end`): its code point and length, or 0 length if invalid.
std::size_t utf8Sequence(std::string_view s, std::size_t i, std::size_t end, std::uint32_t& cp)
{
    // The lead byte gives the length and its payload bits. Overlong forms (below min), values past
    // 0x10FFFF and surrogates yield 0, as does a sequence that would run past end.
    unsigned char b = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t min;
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    if ((b & 0xE0) == 0xC0) {
        len = 2;
        cp = b & 0x1F;
        min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3;
        cp = b & 0x0F;
        min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4;
        cp = b & 0x07;
        min = 0x10000;
    } else
        return 0;
    if (i + len > end)
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        unsigned char c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

bool isHex(char c)
{
    return digitValue(c) < 16;
}

// An escape starting at the backslash s[i]; `close` is the position of the
// literal's closing quote. Sets the code point (or a raw byte for \x) and the
// escape's length.
std::optional<LiteralError> escape(
    std::string_view s, std::size_t i, std::size_t close, std::uint32_t& cp, std::size_t& len, bool& is_byte)
{
    is_byte = false;
    char c = s[i + 1];
    switch (c) {
    case 'n':
        cp = '\n';
        len = 2;
        return std::nullopt;
    case 'r':
        cp = '\r';
        len = 2;
        return std::nullopt;
    case 't':
        cp = '\t';
        len = 2;
        return std::nullopt;
    case '\\':
    case '\'':
    case '"':
        cp = static_cast<unsigned char>(c);
        len = 2;
        return std::nullopt;
    // \x takes exactly two hex digits inside the literal and yields a raw byte rather than a code
    // point. is_byte tells decodeString not to UTF-8 encode it.
    case 'x': {
        for (std::size_t k = i + 2; k < i + 4; ++k)
            if (k >= close || !isHex(s[k]))
                return error(quoted("expected hex digit, found '", s[k], "'"), k);
        cp = static_cast<std::uint32_t>(digitValue(s[i + 2]) * 16 + digitValue(s[i + 3]));
        len = 4;
        is_byte = true;
        return std::nullopt;
    }
    case 'u': {
        std::size_t k = i + 2;
        if (k >= close || s[k] != '{')
            return error(quoted("expected '{', found '", s[k], "'"), k);
        ++k;
        if (k < close && s[k] == '}')
            return error("empty unicode escape sequence", k);
        std::uint32_t value = 0;
        for (;; ++k) {
            if (k >= close)
                return error(quoted("expected '}', found '", s[k], "'"), k);
            if (s[k] == '}')
                break;
            if (!isHex(s[k]))
                return error(quoted("expected hex digit or '}', found '", s[k], "'"), k);
            value = value * 16 + static_cast<std::uint32_t>(digitValue(s[k]));
            if (value > 0x10FFFF)
                return error("unicode escape does not correspond to a valid unicode scalar value", k);
        }
        if (value >= 0xD800 && value <= 0xDFFF)
            return error("unicode escape does not correspond to a valid unicode scalar value", i);
        cp = value;
        len = k + 1 - i;
        return std::nullopt;
    }
    default: return error(quoted("invalid escape character: '", c, "'"), i + 1);
    }
}

// Standard UTF-8 encoding in one to four bytes. escape has already limited every code point it
// passes here to 0x10FFFF and excluded surrogates.
void appendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::optional<LiteralError> checkNumber(std::string_view b, NumberLiteral& out)
{
    std::size_t i = 0;
    int base = 10;
    // Only a leading 0 needs inspection: it may start a base prefix, a decimal point or an
    // exponent. Followed by anything else it is a leading zero, with the octal hint given unless
    // the literal has a period or exponent.
    if (b.size() >= 2 && b[0] == '0') {
        switch (b[1]) {
        case 'b':
            base = 2;
            i = 2;
            break;
        case 'o':
            base = 8;
            i = 2;
            break;
        case 'x':
            base = 16;
            i = 2;
            break;
        case 'B':
        case 'O':
        case 'X': return error("base prefix must be lowercase", 1);
        case '.':
        case 'e':
        case 'E': break;
        default: {
            LiteralError e = error("number '" + std::string(b) + "' has leading zero", 0);
            e.octal_note = b.find_first_of(".eE") == std::string_view::npos;
            return e;
        }
        }
    }
    // A bare prefix such as 0x has no digits.
    if (b.size() == 2 && base != 10)
        return error("expected a digit after base prefix", 0);

    // special holds the last non-digit marker (exponent letter, period or sign) until a digit
    // follows. A sign is thus allowed only right after an exponent letter, and a literal may not
    // end on a marker; underscore plays the same role for separators.
    bool underscore = false, period = false, exponent = false, is_float = false, too_big = false;
    char special = 0;
    std::uint64_t x = 0;
    for (; i < b.size(); ++i) {
        char c = b[i];
        switch (c) {
        case '_':
            if ((i == 2 && base != 10) || special != 0)
                return error("expected digit before digit separator", i);
            if (underscore)
                return error("repeated digit separator", i);
            underscore = true;
            continue;
        case 'e':
        case 'E':
            // In hex, e and E are digits, so leaving the switch sends them to the digit check.
            if (base != 10)
                break;
            is_float = true;
            if (exponent)
                return error("duplicate exponent", i);
            if (underscore)
                return error("expected digit before exponent", i);
            special = c;
            exponent = true;
            continue;
        case 'p':
        case 'P':
            // p is an exponent only in hex. Elsewhere it reaches the digit check and fails as an
            // invalid digit.
            if (base != 16)
                break;
            if (i == 2)
                return error("expected a digit after base prefix", 0);
            is_float = true;
            if (exponent)
                return error("duplicate exponent", i);
            if (underscore)
                return error("expected digit before exponent", i);
            special = c;
            exponent = true;
            continue;
        case '.':
            if (exponent)
                return error("unexpected period after exponent", i);
            if (base != 10 && base != 16)
                return error("invalid base for float literal", i);
            is_float = true;
            period = true;
            if (underscore)
                return error(quoted("expected digit before '", c, "'"), i);
            special = c;
            continue;
        case '+':
        case '-':
            if (special != 'e' && special != 'E' && special != 'p' && special != 'P') {
                std::string m = quoted("sign '", c, "' cannot follow digit '");
                m += b[i - 1];
                m += "' in ";
                m += baseName(base);
                m += " base";
                return error(std::move(m), i);
            }
            special = c;
            continue;
        default: break;
        }
        int digit = digitValue(c);
        if (digit >= base) {
            std::string m = quoted("invalid digit '", c, "' for ");
            m += baseName(base);
            m += " base";
            return error(std::move(m), i);
        }
        // Exponent digits are decimal even in a hex float, so 0x1pA is refused.
        if (exponent && digit >= 10)
            return error(quoted("invalid digit '", c, "' in exponent"), i);
        underscore = false;
        special = 0;
        // Floats are validated but not accumulated; floatAsU16 reparses their text.
        if (is_float)
            continue;
        // Flags that x * base + digit would exceed 2^64 - 1 before computing it. The wrapped
        // result is not reported, since value is set to 0 when too_big.
        if (x > (UINT64_MAX - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base))
            too_big = true;
        x = x * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    (void)period;
    if (underscore)
        return error("trailing digit separator", b.size() - 1);
    // A marker with no digit after it, as in 1e or 1., ends the literal too early.
    if (special != 0)
        return error(quoted("expected digit after '", special, "'"), b.size() - 1);
    out.is_float = is_float;
    out.too_big = too_big;
    out.value = too_big ? 0 : x;
    return std::nullopt;
}

std::int32_t floatAsU16(std::string_view text, bool negative)
{
    // Collects the significant digits without separators, the count of digits after the point, and
    // the exponent. For example 0.0025 gives digits 25 with four fraction digits, since zeros
    // after the point still count even when they carry no value.
    bool hex = text.size() > 1 && text[0] == '0' && text[1] == 'x';
    std::string digits;
    long long frac_digits = 0, exp = 0;
    bool in_fraction = false;
    for (std::size_t i = hex ? 2 : 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '_')
            continue;
        if (c == '.') {
            in_fraction = true;
            continue;
        }
        if ((hex && (c == 'p' || c == 'P')) || (!hex && (c == 'e' || c == 'E'))) {
            exp = exponentValue(text.substr(i + 1));
            break;
        }
        if (digits.empty() && c == '0') {  // leading zeros carry no value
            if (in_fraction)
                ++frac_digits;
            continue;
        }
        digits += c;
        if (in_fraction)
            ++frac_digits;
    }
    // All digits were zero, so the value is zero, which fits whatever the sign.
    if (digits.empty())
        return 0;

    if (hex) {
        Big m;
        for (char c : digits)
            mulAdd(m, 16, static_cast<std::uint32_t>(digitValue(c)));
        // Each hex fraction digit is four bits, so the value is m * 2^e2; e.g. 0x1.8p1 gives m =
        // 24, e2 = 1 - 4 = -3, value 3.
        long long e2 = exp - 4 * frac_digits;
        long long top = static_cast<long long>(bitLength(m)) + e2;  // value < 2^top
        // These bounds decide from magnitude alone. At least 2^16 cannot fit, below 2^-16495
        // rounds to zero, and a value in [2^-16490, 1/2) can round to neither 0 nor 1. Only the
        // narrow bands near these limits need exact arithmetic.
        if (top > 16)
            return -1;
        if (top <= -16495)
            return 0;
        if (top < 0 && top > -16490)
            return -1;
        Big n = e2 > 0 ? shifted(m, static_cast<std::size_t>(e2)) : m;
        Big d = shifted(Big{1}, static_cast<std::size_t>(e2 < 0 ? -e2 : 0));
        return roundedU16(n, d, negative);
    }

    // Trailing zeros only scale the value.
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
        ++exp;
    }
    // Trailing zeros were moved into the exponent, so 1500 becomes 15 with e10 = 2 and 2.50
    // becomes 25 with e10 = -1.
    long long e10 = exp - frac_digits;
    long long top = static_cast<long long>(digits.size()) + e10;  // value < 10^top
    // The same magnitude tests in decimal: 10^5 and above cannot fit, and values below 10^-4970
    // round to zero. A fraction between the lower band and 1 gives -1 without exact arithmetic.
    if (top > 5)
        return -1;
    if (top < -4970)
        return 0;
    if (top < 0 && top > -4960)
        return -1;  // a fraction far from 0 and 1
    Big m;
    for (char c : digits)
        mulAdd(m, 10, static_cast<std::uint32_t>(c - '0'));
    // With e10 >= 0 the value is the integer m * 10^e10, at most five digits long after the
    // bounds, so it is divided by 1.
    if (e10 >= 0) {
        for (long long k = 0; k < e10; ++k)
            mulAdd(m, 10, 0);
        return roundedU16(m, Big{1}, negative);
    }
    // Otherwise the value is m / 10^(-e10), e.g. 25 / 10^4 for 0.0025.
    return roundedU16(m, powerOfTen(static_cast<std::size_t>(-e10)), negative);
}

std::optional<LiteralError> decodeChar(std::string_view s, std::uint32_t& cp)
{
    // s includes both quotes and close indexes the closing one, so close == 1 is the empty literal
    // ''.
    std::size_t close = s.size() - 1;
    if (close == 1)
        return error("empty character literal", 0);
    std::size_t i = 1, len = 0;
    if (s[i] == '\\') {
        bool is_byte;
        if (auto e = escape(s, i, close, cp, len, is_byte))
            return e;
    } else {
        len = utf8Sequence(s, i, close, cp);
        if (len == 0)
            return error(quoted("invalid byte in string or character literal: '", s[i], "'"), i);
    }
    i += len;
    // The escape or UTF-8 sequence must end exactly at the closing quote, so 'ab' is refused at b.
    if (i != close)
        return error(quoted("expected single quote ('), found '", s[i], "'"), i);
    return std::nullopt;
}

std::optional<LiteralError> decodeString(std::string_view s, std::string& out)
{
    out.clear();
    std::size_t close = s.size() - 1;
    // Bytes other than a backslash are copied unchanged. Escapes append either a raw byte (\x) or
    // the UTF-8 form of their code point. The output is cleared first, so on error it holds only
    // the prefix decoded so far.
    for (std::size_t i = 1; i < close;) {
        if (s[i] != '\\') {
            out += s[i++];
            continue;
        }
        std::uint32_t cp;
        std::size_t len;
        bool is_byte;
        if (auto e = escape(s, i, close, cp, len, is_byte))
            return e;
        if (is_byte)
            out += static_cast<char>(cp);
        else
            appendUtf8(out, cp);
        i += len;
    }
    return std::nullopt;
}

}  // namespace zon
