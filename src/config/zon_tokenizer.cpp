/*
 * Turns notation text into a token list that always ends in one eof token. run skips a UTF-8 byte
 * order mark and then calls next until eof; next skips whitespace and plain comments, returns doc
 * comments, and hands every other byte to token. token picks a path by the first byte: word,
 * number, quoted literal, builtin, quoted identifier, multiline string line, or a longest-first
 * scan of punctuation. Bad input becomes an invalid token, mostly running to the end of its line,
 * so scanning picks up again on the next line. tagSymbol uses the same tables to name tags in
 * messages.
 */
#include "config/zon_tokenizer.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>

namespace zon {
namespace {

// One entry of a spelling table, shared by the punctuation scan, the keyword search and tagSymbol.
struct Spelling {
    std::string_view text;
    Tag tag;
};

// Longest spellings first, so the first match is the longest one.
constexpr Spelling punctuation[] = {
    {"<<|=", Tag::angle_bracket_angle_bracket_left_pipe_equal},
    {"<<|", Tag::angle_bracket_angle_bracket_left_pipe},
    {"<<=", Tag::angle_bracket_angle_bracket_left_equal},
    {">>=", Tag::angle_bracket_angle_bracket_right_equal},
    {"...", Tag::ellipsis3},
    {"+%=", Tag::plus_percent_equal},
    {"+|=", Tag::plus_pipe_equal},
    {"-%=", Tag::minus_percent_equal},
    {"-|=", Tag::minus_pipe_equal},
    {"*%=", Tag::asterisk_percent_equal},
    {"*|=", Tag::asterisk_pipe_equal},
    {"||", Tag::pipe_pipe},
    {"|=", Tag::pipe_equal},
    {"==", Tag::equal_equal},
    {"=>", Tag::equal_angle_bracket_right},
    {"!=", Tag::bang_equal},
    {"%=", Tag::percent_equal},
    {".*", Tag::period_asterisk},
    {"..", Tag::ellipsis2},
    {"^=", Tag::caret_equal},
    {"++", Tag::plus_plus},
    {"+=", Tag::plus_equal},
    {"+%", Tag::plus_percent},
    {"+|", Tag::plus_pipe},
    {"-=", Tag::minus_equal},
    {"-%", Tag::minus_percent},
    {"-|", Tag::minus_pipe},
    {"->", Tag::arrow},
    {"*=", Tag::asterisk_equal},
    {"**", Tag::asterisk_asterisk},
    {"*%", Tag::asterisk_percent},
    {"*|", Tag::asterisk_pipe},
    {"/=", Tag::slash_equal},
    {"&=", Tag::ampersand_equal},
    {"<=", Tag::angle_bracket_left_equal},
    {"<<", Tag::angle_bracket_angle_bracket_left},
    {">=", Tag::angle_bracket_right_equal},
    {">>", Tag::angle_bracket_angle_bracket_right},
    {"!", Tag::bang},
    {"|", Tag::pipe},
    {"=", Tag::equal},
    {"(", Tag::l_paren},
    {")", Tag::r_paren},
    {";", Tag::semicolon},
    {"%", Tag::percent},
    {"{", Tag::l_brace},
    {"}", Tag::r_brace},
    {"[", Tag::l_bracket},
    {"]", Tag::r_bracket},
    {".", Tag::period},
    {"^", Tag::caret},
    {"+", Tag::plus},
    {"-", Tag::minus},
    {"*", Tag::asterisk},
    {":", Tag::colon},
    {"/", Tag::slash},
    {",", Tag::comma},
    {"&", Tag::ampersand},
    {"?", Tag::question_mark},
    {"<", Tag::angle_bracket_left},
    {">", Tag::angle_bracket_right},
    {"~", Tag::tilde},
};

// Sorted by text for binary search.
constexpr Spelling keywords[] = {
    {"addrspace", Tag::keyword_addrspace},
    {"align", Tag::keyword_align},
    {"allowzero", Tag::keyword_allowzero},
    {"and", Tag::keyword_and},
    {"anyframe", Tag::keyword_anyframe},
    {"anytype", Tag::keyword_anytype},
    {"asm", Tag::keyword_asm},
    {"break", Tag::keyword_break},
    {"callconv", Tag::keyword_callconv},
    {"catch", Tag::keyword_catch},
    {"comptime", Tag::keyword_comptime},
    {"const", Tag::keyword_const},
    {"continue", Tag::keyword_continue},
    {"defer", Tag::keyword_defer},
    {"else", Tag::keyword_else},
    {"enum", Tag::keyword_enum},
    {"errdefer", Tag::keyword_errdefer},
    {"error", Tag::keyword_error},
    {"export", Tag::keyword_export},
    {"extern", Tag::keyword_extern},
    {"fn", Tag::keyword_fn},
    {"for", Tag::keyword_for},
    {"if", Tag::keyword_if},
    {"inline", Tag::keyword_inline},
    {"linksection", Tag::keyword_linksection},
    {"noalias", Tag::keyword_noalias},
    {"noinline", Tag::keyword_noinline},
    {"nosuspend", Tag::keyword_nosuspend},
    {"opaque", Tag::keyword_opaque},
    {"or", Tag::keyword_or},
    {"orelse", Tag::keyword_orelse},
    {"packed", Tag::keyword_packed},
    {"pub", Tag::keyword_pub},
    {"resume", Tag::keyword_resume},
    {"return", Tag::keyword_return},
    {"struct", Tag::keyword_struct},
    {"suspend", Tag::keyword_suspend},
    {"switch", Tag::keyword_switch},
    {"test", Tag::keyword_test},
    {"threadlocal", Tag::keyword_threadlocal},
    {"try", Tag::keyword_try},
    {"union", Tag::keyword_union},
    {"unreachable", Tag::keyword_unreachable},
    {"var", Tag::keyword_var},
    {"volatile", Tag::keyword_volatile},
    {"while", Tag::keyword_while},
};

bool isLetter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}
bool isWordByte(unsigned char c)
{
    return isLetter(c) || isDigit(c) || c == '_';
}
// Bytes that may stand inside comments and quoted literals.
bool isTextByte(unsigned char c)
{
    // Printable ASCII plus every byte from 0x80 up, so UTF-8 sequences pass unchecked; tab, CR,
    // DEL and other control bytes are refused.
    return (c >= 0x20 && c <= 0x7E) || c >= 0x80;
}

// Holds only the text and its length; the read position is passed by reference from run to next.
class Tokenizer {
public:
    explicit Tokenizer(std::string_view text) : s_(text), n_(text.size()) { }

    std::vector<Token> run()
    {
        std::vector<Token> tokens;
        std::size_t i = 0;
        // A leading EF BB BF is a UTF-8 byte order mark; it is skipped and produces no token.
        if (n_ >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF)
            i = 3;
        // next returns eof once the position reaches the end, so the loop stops with eof as the
        // last element.
        for (;;) {
            Token t = next(i);
            tokens.push_back(t);
            if (t.tag == Tag::eof)
                break;
        }
        return tokens;
    }

private:
    // Everything at or past the end reads as the terminating NUL.
    unsigned char at(std::size_t i) const { return i < n_ ? static_cast<unsigned char>(s_[i]) : 0; }

    // Returns the index of the next '\n', or the text length when the line is the last one.
    std::size_t endOfLine(std::size_t i) const
    {
        while (i < n_ && s_[i] != '\n')
            ++i;
        return i;
    }

    Token make(Tag tag, std::size_t start, std::size_t end)
    {
        return Token{tag, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)};
    }

    // The bad token covers the rest of the line, so the following call to next resumes after it.
    Token invalidToEndOfLine(std::size_t start) { return make(Tag::invalid, start, endOfLine(start)); }

    // Checks the rest of a line of comment text. Returns its end, or npos when a
    // byte in it is not allowed. Tabs are allowed only where `allow_tab` says.
    std::size_t lineText(std::size_t i, bool allow_tab) const
    {
        while (i < n_ && s_[i] != '\n') {
            unsigned char c = at(i);
            // A CR is allowed only directly before '\n'; a lone CR or one at the very end rejects
            // the whole line.
            if (c == '\r') {
                if (at(i + 1) != '\n' || i + 1 >= n_)
                    return std::string_view::npos;
            } else if (!isTextByte(c) && !(allow_tab && c == '\t')) {
                return std::string_view::npos;
            }
            ++i;
        }
        return i;
    }

    // A carriage return that ends the line is not part of the token.
    std::size_t trimCr(std::size_t start, std::size_t end) const
    {
        // Example: for "/// x\r\n" the line ends at '\n', and the token stops one byte earlier,
        // before the '\r'.
        return (end > start && at(end - 1) == '\r') ? end - 1 : end;
    }

    Token next(std::size_t& i)
    {
        for (;;) {
            // Only space, tab, LF and CR are whitespace; any other control byte reaches token and
            // becomes invalid.
            while (i < n_ && (at(i) == ' ' || at(i) == '\t' || at(i) == '\n' || at(i) == '\r'))
                ++i;
            if (i >= n_)
                return make(Tag::eof, n_, n_);
            if (at(i) == '/' && at(i + 1) == '/') {
                std::size_t start = i;
                // "///" is a doc comment but "////" is a plain one; "//!" is a container doc
                // comment.
                bool doc = (at(i + 2) == '/' && at(i + 3) != '/') || at(i + 2) == '!';
                // Tabs are refused in comments, unlike in multiline string lines.
                std::size_t end = lineText(i + 2, false);
                if (end == std::string_view::npos) {
                    Token t = invalidToEndOfLine(start);
                    i = t.end;
                    return t;
                }
                // The position stays on the line break, which the whitespace loop then eats.
                i = end;
                if (doc) {
                    Tag tag = at(start + 2) == '!' ? Tag::container_doc_comment : Tag::doc_comment;
                    return make(tag, start, trimCr(start, end));
                }
                // Plain comments yield no token; scanning simply continues.
                continue;
            }
            Token t = token(i);
            i = t.end;
            return t;
        }
    }

    Token token(std::size_t start)
    {
        unsigned char c = at(start);
        if (isLetter(c) || c == '_')
            return word(start);
        if (isDigit(c))
            return number(start);
        if (c == '"' || c == '\'')
            return quoted(start, c == '"' ? Tag::string_literal : Tag::char_literal);
        if (c == '@') {
            // @"..." is an identifier spelled as a quoted string; the token includes the '@', and
            // a broken string makes the whole thing invalid from the '@' on.
            if (at(start + 1) == '"') {
                Token t = quoted(start + 1, Tag::string_literal);
                if (t.tag == Tag::invalid)
                    return make(Tag::invalid, start, t.end);
                return make(Tag::identifier, start, t.end);
            }
            // '@' followed by a letter or underscore starts a builtin name; any other byte after
            // '@' makes the rest of the line invalid.
            if (isLetter(at(start + 1)) || at(start + 1) == '_') {
                std::size_t j = start + 1;
                while (isWordByte(at(j)) && j < n_)
                    ++j;
                return make(Tag::builtin, start, j);
            }
            return invalidToEndOfLine(start);
        }
        // A line starting with two backslashes is one line of a multiline string; tabs are allowed
        // here, and each line is its own token.
        if (c == '\\') {
            if (at(start + 1) != '\\')
                return invalidToEndOfLine(start);
            std::size_t end = lineText(start + 2, true);
            if (end == std::string_view::npos)
                return invalidToEndOfLine(start);
            return make(Tag::multiline_string_literal_line, start, trimCr(start, end));
        }
        // The first match is the longest because the table lists longer spellings first: "<<="
        // matches before "<<" or "<". The length test keeps the comparison inside the text.
        for (const Spelling& p : punctuation) {
            if (n_ - start >= p.text.size() && s_.substr(start, p.text.size()) == p.text) {
                return make(p.tag, start, start + p.text.size());
            }
        }
        // A byte that starts no token, such as '$' or '#', makes the rest of the line invalid.
        return invalidToEndOfLine(start);
    }

    Token word(std::size_t start)
    {
        std::size_t j = start;
        while (j < n_ && isWordByte(at(j)))
            ++j;
        std::string_view w = s_.substr(start, j - start);
        // The binary search relies on keywords staying sorted by text. Example: "error" finds
        // keyword_error, while "errors" finds no exact match and becomes an identifier.
        auto it = std::lower_bound(std::begin(keywords), std::end(keywords), w,
            [](const Spelling& k, std::string_view v) { return k.text < v; });
        if (it != std::end(keywords) && it->text == w)
            return make(it->tag, start, j);
        return make(Tag::identifier, start, j);
    }

    // Takes everything that could belong to a number; the value pass judges it.
    Token number(std::size_t start)
    {
        // Takes bytes greedily. Example: "1.5e-3" takes '.', because a word byte follows it, then
        // '-', because it comes after 'e', giving one token. In "1..2" the first '.' is followed
        // by '.', so the number stops at "1". In "1.2.3" only the first period is taken.
        std::size_t j = start + 1;
        bool period_taken = false;
        for (;;) {
            unsigned char c = at(j);
            if (j >= n_)
                break;
            if (isWordByte(c)) {
                ++j;
            } else if (c == '.' && !period_taken && j + 1 < n_ && isWordByte(at(j + 1))) {
                period_taken = true;
                ++j;
            } else if ((c == '+' || c == '-') &&
                (at(j - 1) == 'e' || at(j - 1) == 'E' || at(j - 1) == 'p' || at(j - 1) == 'P')) {
                ++j;
            } else {
                break;
            }
        }
        return make(Tag::number_literal, start, j);
    }

    // A quoted literal starting at the quote byte. Ends on the same line or is invalid.
    Token quoted(std::size_t start, Tag tag)
    {
        // A backslash always consumes the next byte as well, so \" does not close the literal;
        // that next byte must itself be a text byte.
        unsigned char quote = at(start);
        std::size_t j = start + 1;
        for (;;) {
            // A line break or the end of text before the closing quote gives an invalid token that
            // stops at that point.
            if (j >= n_ || at(j) == '\n')
                return make(Tag::invalid, start, j);
            unsigned char c = at(j);
            if (c == quote)
                return make(tag, start, j + 1);
            // Tabs and control bytes are refused inside quotes.
            if (!isTextByte(c))
                return invalidToEndOfLine(start);
            if (c == '\\') {
                if (j + 1 >= n_ || !isTextByte(at(j + 1)))
                    return invalidToEndOfLine(start);
                j += 2;
            } else {
                ++j;
            }
        }
    }

    std::string_view s_;
    // The text length, kept so bounds checks need not call size().
    std::size_t n_;
};

}  // namespace

// Variable kinds get a fixed phrase; every other tag is looked up in the punctuation and keyword
// tables, with "invalid token" as the fallback.
std::string_view tagSymbol(Tag tag)
{
    switch (tag) {
    case Tag::invalid: return "invalid token";
    case Tag::identifier: return "an identifier";
    case Tag::string_literal: return "a string literal";
    case Tag::multiline_string_literal_line: return "a multiline string literal";
    case Tag::char_literal: return "a character literal";
    case Tag::eof: return "EOF";
    case Tag::builtin: return "a builtin function";
    case Tag::number_literal: return "a number literal";
    case Tag::doc_comment:
    case Tag::container_doc_comment: return "a document comment";
    default: break;
    }
    for (const Spelling& p : punctuation)
        if (p.tag == tag)
            return p.text;
    for (const Spelling& k : keywords)
        if (k.tag == tag)
            return k.text;
    return "invalid token";
}

// Each call uses a fresh Tokenizer, so no state is carried between texts.
std::vector<Token> tokenize(std::string_view text)
{
    return Tokenizer(text).run();
}

}  // namespace zon
