// Splits object-notation text into tokens. The token set is that of the wider
// expression language, so that the parser can name what it found.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace zon {

enum class Tag : std::uint8_t {
    invalid,
    identifier,
    string_literal,
    multiline_string_literal_line,
    char_literal,
    eof,
    builtin,
    number_literal,
    doc_comment,
    container_doc_comment,
    // punctuation and operators
    bang,
    pipe,
    pipe_pipe,
    pipe_equal,
    equal,
    equal_equal,
    equal_angle_bracket_right,
    bang_equal,
    l_paren,
    r_paren,
    semicolon,
    percent,
    percent_equal,
    l_brace,
    r_brace,
    l_bracket,
    r_bracket,
    period,
    period_asterisk,
    ellipsis2,
    ellipsis3,
    caret,
    caret_equal,
    plus,
    plus_plus,
    plus_equal,
    plus_percent,
    plus_percent_equal,
    plus_pipe,
    plus_pipe_equal,
    minus,
    minus_equal,
    minus_percent,
    minus_percent_equal,
    minus_pipe,
    minus_pipe_equal,
    asterisk,
    asterisk_equal,
    asterisk_asterisk,
    asterisk_percent,
    asterisk_percent_equal,
    asterisk_pipe,
    asterisk_pipe_equal,
    arrow,
    colon,
    slash,
    slash_equal,
    comma,
    ampersand,
    ampersand_equal,
    question_mark,
    angle_bracket_left,
    angle_bracket_left_equal,
    angle_bracket_angle_bracket_left,
    angle_bracket_angle_bracket_left_equal,
    angle_bracket_angle_bracket_left_pipe,
    angle_bracket_angle_bracket_left_pipe_equal,
    angle_bracket_right,
    angle_bracket_right_equal,
    angle_bracket_angle_bracket_right,
    angle_bracket_angle_bracket_right_equal,
    tilde,
    // reserved words
    keyword_addrspace,
    keyword_align,
    keyword_allowzero,
    keyword_and,
    keyword_anyframe,
    keyword_anytype,
    keyword_asm,
    keyword_break,
    keyword_callconv,
    keyword_catch,
    keyword_comptime,
    keyword_const,
    keyword_continue,
    keyword_defer,
    keyword_else,
    keyword_enum,
    keyword_errdefer,
    keyword_error,
    keyword_export,
    keyword_extern,
    keyword_fn,
    keyword_for,
    keyword_if,
    keyword_inline,
    keyword_linksection,
    keyword_noalias,
    keyword_noinline,
    keyword_nosuspend,
    keyword_opaque,
    keyword_or,
    keyword_orelse,
    keyword_packed,
    keyword_pub,
    keyword_resume,
    keyword_return,
    keyword_struct,
    keyword_suspend,
    keyword_switch,
    keyword_test,
    keyword_threadlocal,
    keyword_try,
    keyword_union,
    keyword_unreachable,
    keyword_var,
    keyword_volatile,
    keyword_while,
};

struct Token {
    Tag tag;
    std::uint32_t start;  // first byte
    std::uint32_t end;  // one past the last byte
};

// How messages name a token of this tag: a phrase for the variable kinds,
// the token's own text for punctuation and reserved words.
std::string_view tagSymbol(Tag tag);

// `text` must be followed in memory by a NUL at text[text.size()]. Bytes are
// never read beyond that NUL. The result always ends with one eof token.
// Throws std::bad_alloc when the token list cannot grow.
std::vector<Token> tokenize(std::string_view text);

}  // namespace zon
