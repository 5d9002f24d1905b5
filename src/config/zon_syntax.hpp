// The syntax pass of the notation reader: parses one expression of the wider
// language and keeps only what the value pass needs to judge it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/zon_tokenizer.hpp"

namespace zon {

enum class NodeKind : std::uint8_t {
    struct_lit,  // token: '{'; fields: pairs (name token, value node) in `extra`
    tuple_lit,  // token: '{'; elements: value nodes in `extra`
    empty_lit,  // token: '{'
    enum_lit,  // token: the name
    identifier,
    number,
    char_lit,
    string_lit,
    multiline,  // token: the first line
    negation,  // token: '-'; child: operand
    group,  // token: '('; child: the value inside
    rejected,  // a form outside the notation, reported at `token`
};

// Why a form outside the notation is rejected; each has its own message.
enum class Rejection : std::uint8_t {
    none,
    binary_or_prefix_operator,
    types,
    typed_init,
    control_flow,
    comptime,
    inline_asm,
    builtin_call,
    field_access,
    slice,
    indexing,
    pointers,
    optionals,
    errors,
    block,
    void_literal,
};

constexpr std::uint32_t no_node = 0xFFFFFFFFu;

struct Node {
    NodeKind kind;
    Rejection rejection = Rejection::none;
    std::uint32_t token;
    std::uint32_t child = no_node;  // negation, group
    std::uint32_t extra_begin = 0;  // struct, tuple
    std::uint32_t count = 0;  // fields or elements
};

struct Syntax {
    std::vector<Token> tokens;
    std::vector<Node> nodes;
    std::vector<std::uint32_t> extra;
    std::uint32_t root = no_node;
};

struct SyntaxError {
    std::string message;
    std::uint32_t offset;  // byte position in the text
};

// Parses a document: one value, then the end of the text. Returns false and
// fills `error` with the first syntax error. Throws std::bad_alloc.
bool parseSyntax(std::string_view text, Syntax& out, SyntaxError& error);

}  // namespace zon
