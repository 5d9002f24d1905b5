/*
 * Parses a document into a token list and a flat array of nodes, and succeeds only if the whole
 * text is one expression. The parser accepts the full expression, type and statement grammar of a
 * wider language, but keeps only a small notation as real nodes: literals, identifiers, enum
 * literals, negation, parenthesised groups and dotted initialiser lists. Every other construct is
 * still parsed so that its end is known, and it becomes a rejected node that holds a reason and a
 * single token. Parser moves one cursor, tok_, through the tokens, with one function per grammar
 * level; it appends nodes through add and stores list items in out_.extra. A syntax error fills
 * the SyntaxError and throws Failure, which parseSyntax turns into a false return, and a depth
 * counter bounds how deeply the parser recurses.
 */
#include "config/zon_syntax.hpp"

#include <cstddef>

namespace zon {
namespace {

// Real documents nest a few levels; this bound keeps hostile input from
// exhausting the stack of any pass. It counts values inside values below the
// document's own, each level once.
constexpr int max_depth = 256;

// Thrown by failAt only after error_ has been filled in, so it carries no data. parseSyntax
// catches it to unwind the whole recursive descent at once and return false.
struct Failure { };

// The same six bytes that std::isspace accepts in the "C" locale. This is used only to compare the
// bytes on either side of a binary operator; byte 0, which checkOperatorSpacing uses for positions
// outside the text, counts as not whitespace.
bool isWhitespace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0x0B || c == 0x0C;
}

// A higher prec binds tighter. chainable is false only for comparisons, and parseExprPrecedence
// refuses to follow a comparison with another operator of the same strength.
struct OperatorInfo {
    int prec;
    bool chainable;
};

// Binary operators of the wider language, by binding strength.
OperatorInfo binaryOperator(Tag tag)
{
    // Every tag not listed gets prec -1, which ends the operator loop, so a token such as ',' or
    // ')' simply closes the expression. Example: in `a or b and c`, 'and' (20) binds tighter than
    // 'or' (10), so b and c group first.
    switch (tag) {
    case Tag::keyword_or: return {10, true};
    case Tag::keyword_and: return {20, true};
    case Tag::equal_equal:
    case Tag::bang_equal:
    case Tag::angle_bracket_left:
    case Tag::angle_bracket_right:
    case Tag::angle_bracket_left_equal:
    case Tag::angle_bracket_right_equal: return {30, false};
    case Tag::ampersand:
    case Tag::caret:
    case Tag::pipe:
    case Tag::keyword_orelse:
    case Tag::keyword_catch: return {40, true};
    case Tag::angle_bracket_angle_bracket_left:
    case Tag::angle_bracket_angle_bracket_right:
    case Tag::angle_bracket_angle_bracket_left_pipe: return {50, true};
    case Tag::plus:
    case Tag::minus:
    case Tag::plus_plus:
    case Tag::plus_percent:
    case Tag::minus_percent:
    case Tag::plus_pipe:
    case Tag::minus_pipe: return {60, true};
    case Tag::pipe_pipe:
    case Tag::asterisk:
    case Tag::slash:
    case Tag::percent:
    case Tag::asterisk_asterisk:
    case Tag::asterisk_percent:
    case Tag::asterisk_pipe: return {70, true};
    default: return {-1, true};
    }
}

// Plain and compound assignment tags. These are accepted only after a full expression, in
// statements and in a loop's continue expression.
bool isAssignment(Tag tag)
{
    switch (tag) {
    case Tag::equal:
    case Tag::asterisk_equal:
    case Tag::asterisk_percent_equal:
    case Tag::asterisk_pipe_equal:
    case Tag::slash_equal:
    case Tag::percent_equal:
    case Tag::plus_equal:
    case Tag::plus_percent_equal:
    case Tag::plus_pipe_equal:
    case Tag::minus_equal:
    case Tag::minus_percent_equal:
    case Tag::minus_pipe_equal:
    case Tag::angle_bracket_angle_bracket_left_equal:
    case Tag::angle_bracket_angle_bracket_left_pipe_equal:
    case Tag::angle_bracket_angle_bracket_right_equal:
    case Tag::ampersand_equal:
    case Tag::caret_equal:
    case Tag::pipe_equal: return true;
    default: return false;
    }
}

// Recursive descent over out_.tokens with one cursor, tok_. Each parse function starts at the
// current token and leaves tok_ just past what it consumed. When no expression starts at the
// cursor, parseExpr returns no_node without consuming a token; expectExpr and the other failFound
// callers turn that into an error.
class Parser {
public:
    // Holds references to the caller's Syntax and SyntaxError, so both must outlive the parser.
    // out_.tokens must already be filled, because the parser only reads tokens and never produces
    // them.
    Parser(std::string_view text, Syntax& out, SyntaxError& error) : s_(text), out_(out), error_(error) { }

    void document()
    {
        // The whole document is one expression. Anything after it, such as a second value, fails
        // as a missing end of input at the first extra token.
        out_.root = expectExpr();
        if (tag() != Tag::eof)
            failExpected(Tag::eof);
    }

private:
    // Taken once per level of nesting: where an expression, a type or a
    // statement contains another one.
    struct DepthGuard {
        explicit DepthGuard(Parser& p) : p(p)
        {
            // The old value is compared, so this level fails only when depth_ already exceeded
            // max_depth before it was taken. The destructor gives the level back when a fully
            // constructed guard goes out of scope, including during unwinding.
            if (p.depth_++ > max_depth)
                p.failAt("expression is nested too deeply", p.tok_);
        }
        ~DepthGuard() { --p.depth_; }
        Parser& p;
    };

    // ---- tokens -------------------------------------------------------------

    Tag tag(std::uint32_t ahead = 0) const
    {
        // Looking past the end reads as eof, so lookahead of two or three tokens needs no bounds
        // check at its call sites.
        std::size_t i = tok_ + ahead;
        const auto& t = out_.tokens;
        return i < t.size() ? t[i].tag : Tag::eof;
    }
    std::uint32_t nextToken()
    {
        // Returns the index of the token it consumed, which callers store as a node's token. On an
        // eof token the cursor stays put, so loops that scan forward must check for eof themselves
        // to end.
        std::uint32_t t = tok_;
        if (out_.tokens[tok_].tag != Tag::eof)
            ++tok_;
        return t;
    }
    bool eat(Tag t)
    {
        if (tag() != t)
            return false;
        nextToken();
        return true;
    }
    std::uint32_t expect(Tag t)
    {
        // Returns the consumed token's index. On a mismatch, the error names both the wanted token
        // and the found one.
        if (tag() != t)
            failExpected(t);
        return nextToken();
    }

    // ---- errors -------------------------------------------------------------

    static bool movesBack(std::string_view msg)
    {
        // Decides which errors describe something missing after the previous token. These are the
        // "expected …" messages except the ones listed here, which concern the token at the cursor
        // itself and so stay on it.
        if (!msg.starts_with("expected "))
            return false;
        return msg != "expected field initializer" && msg != "expected 'var' or 'const' before variable declaration" &&
            !msg.starts_with("expected test, comptime, var decl, or container field") &&
            !msg.starts_with("expected expression or var decl") && !msg.starts_with("expected statement");
    }

    [[noreturn]] void failAt(std::string msg, std::uint32_t tok)
    {
        const auto& t = out_.tokens;
        std::uint32_t offset = t[tok].start;
        // Example: for `const x = 1`, a newline, then `const y`, the message "expected ';' after
        // declaration" would point at the second `const`. Because a newline lies between the
        // starts of the two tokens, the offset becomes the end of `1`, where the ';' was left out.
        if (tok > 0 && movesBack(msg)) {
            std::string_view between = s_.substr(t[tok - 1].start, t[tok].start - t[tok - 1].start);
            if (between.find('\n') != std::string_view::npos)
                offset = t[tok - 1].end;
        }
        error_.message = std::move(msg);
        error_.offset = offset;
        throw Failure{};
    }
    [[noreturn]] void fail(std::string_view msg) { failAt(std::string(msg), tok_); }
    // Callers pass a message that ends in an opening quote. The symbol of the token at the cursor
    // and a closing quote complete it.
    [[noreturn]] void failFound(std::string_view beginning)
    {
        std::string msg(beginning);
        msg += tagSymbol(tag());
        msg += '\'';
        failAt(std::move(msg), tok_);
    }
    [[noreturn]] void failExpected(Tag wanted)
    {
        std::string msg = "expected '";
        msg += tagSymbol(wanted);
        // An invalid token has no fixed symbol to show, so the message names invalid bytes
        // instead.
        if (tag() == Tag::invalid) {
            msg += "', found invalid bytes";
        } else {
            msg += "', found '";
            msg += tagSymbol(tag());
            msg += '\'';
        }
        failAt(std::move(msg), tok_);
    }

    // ---- nodes --------------------------------------------------------------

    std::uint32_t add(Node n)
    {
        // Node indices are positions in out_.nodes, handed out in order of completion. A node's
        // child or list items are therefore always added before the node itself and have smaller
        // indices.
        out_.nodes.push_back(n);
        return static_cast<std::uint32_t>(out_.nodes.size() - 1);
    }
    std::uint32_t leaf(NodeKind kind, std::uint32_t token) { return add(Node{kind, Rejection::none, token}); }
    // Rejected nodes keep only the reason and one token, enough to locate the error. Nodes already
    // built for their parts stay in out_.nodes, but no rejected node refers to them.
    std::uint32_t rejected(Rejection why, std::uint32_t token) { return add(Node{NodeKind::rejected, why, token}); }

    // ---- expressions --------------------------------------------------------

    std::uint32_t expectExpr()
    {
        std::uint32_t n = parseExpr();
        if (n == no_node)
            failFound("expected expression, found '");
        return n;
    }

    std::uint32_t parseExpr()
    {
        // Every place that needs a full expression passes through here, so this guard bounds
        // parenthesised groups, list items, arguments and conditions alike.
        DepthGuard guard(*this);
        return parseExprPrecedence(0);
    }

    // An expression, optionally assigned to: `i += 1`.
    void parseAssignExpr()
    {
        // Called only for a loop's continue expression, such as the `i += 1` in `while (c) : (i +=
        // 1)`. The assignment is checked for form and then dropped.
        expectExpr();
        if (isAssignment(tag())) {
            nextToken();
            expectExpr();
        }
    }

    // Operands to the right nest only as deep as there are binding strengths.
    std::uint32_t parseExprPrecedence(int min_prec)
    {
        std::uint32_t lhs = parsePrefixExpr();
        if (lhs == no_node)
            return no_node;
        // Holds the strength of the last non-chainable operator taken in this loop. Example: `a ==
        // b == c` takes '==' (30) and sets banned_prec to 30, so the second '==' fails, as would
        // `a < b >= c`; `a == b and c` passes because 'and' is 20.
        int banned_prec = -1;
        for (;;) {
            Tag op = tag();
            OperatorInfo info = binaryOperator(op);
            if (info.prec < 0 || info.prec < min_prec)
                break;
            if (info.prec == banned_prec)
                fail("comparison operators cannot be chained");
            std::uint32_t op_token = nextToken();
            // After 'catch', an optional |capture| comes before the handler expression.
            if (op == Tag::keyword_catch)
                parsePayload();
            // The right operand takes only operators that bind strictly tighter, so equal
            // strengths associate to the left. In `a - b - c`, the inner call stops after b at the
            // second '-' (60 < 61), and this loop then applies that '-' to the combined a - b.
            std::uint32_t rhs = parseExprPrecedence(info.prec + 1);
            if (rhs == no_node)
                failFound("expected expression, found '");
            // Checked only after the right operand is parsed, so an error inside the operand is
            // reported first.
            checkOperatorSpacing(op_token);
            bool control = op == Tag::keyword_catch || op == Tag::keyword_orelse;
            // 'catch' and 'orelse' count as control flow rather than plain operators. No binary
            // operator yields a kept node; the result records only the operator token.
            lhs = rejected(control ? Rejection::control_flow : Rejection::binary_or_prefix_operator, op_token);
            if (!info.chainable)
                banned_prec = info.prec;
        }
        return lhs;
    }

    void checkOperatorSpacing(std::uint32_t op_token)
    {
        const Token& t = out_.tokens[op_token];
        // Word operators need surrounding spaces just to be separate tokens, so only symbol
        // operators are checked here.
        if (t.tag == Tag::keyword_catch || t.tag == Tag::keyword_orelse || t.tag == Tag::keyword_and ||
            t.tag == Tag::keyword_or)
            return;
        // Bytes outside the text read as 0, which is not whitespace. An operator at the very start
        // or end of the text therefore counts as having no space on that side.
        auto byte = [&](std::size_t i) { return i < s_.size() ? static_cast<unsigned char>(s_[i]) : 0; };
        unsigned char before = t.start > 0 ? byte(t.start - 1) : 0;
        unsigned char after = byte(t.end);
        if (t.tag == Tag::ampersand && after == '&') {
            failAt("ambiguous use of '&&'; use 'and' for logical AND, or change whitespace to ' & &' for bitwise AND",
                op_token);
        }
        // Example: `a - b` and `a-b` pass, while `a -b` fails because only the byte before the '-'
        // is whitespace.
        if (isWhitespace(before) != isWhitespace(after)) {
            std::string msg = "binary operator '";
            msg += tagSymbol(t.tag);
            msg += "' has whitespace on one side, but not the other";
            failAt(std::move(msg), op_token);
        }
    }

    std::uint32_t parsePrefixExpr()
    {
        Tag t = tag();
        // Prefix operators may repeat, as in `- -x` or `!!x`. Each one takes a guard because it
        // recurses here directly, without passing through parseExpr.
        if (t == Tag::bang || t == Tag::minus || t == Tag::tilde || t == Tag::minus_percent || t == Tag::ampersand ||
            t == Tag::keyword_try) {
            std::uint32_t op_token = nextToken();
            DepthGuard guard(*this);
            std::uint32_t operand = parsePrefixExpr();
            if (operand == no_node)
                failFound("expected prefix expression, found '");
            // Negation is the only prefix form the notation keeps, with its operand as child, so
            // negative numbers such as -1 survive. '&' is reported as pointer use and 'try' as
            // control flow.
            if (t == Tag::minus) {
                Node n{NodeKind::negation, Rejection::none, op_token};
                n.child = operand;
                return add(n);
            }
            if (t == Tag::ampersand)
                return rejected(Rejection::pointers, op_token);
            if (t == Tag::keyword_try)
                return rejected(Rejection::control_flow, op_token);
            return rejected(Rejection::binary_or_prefix_operator, op_token);
        }
        return parsePrimaryExpr();
    }

    std::uint32_t parsePrimaryExpr()
    {
        switch (tag()) {
        case Tag::keyword_asm: {
            std::uint32_t t = nextToken();
            // Inline assembly is skipped as one balanced parenthesised group, without looking
            // inside it.
            eat(Tag::keyword_volatile);
            skipBalanced(Tag::l_paren, Tag::r_paren);
            return rejected(Rejection::inline_asm, t);
        }
        case Tag::keyword_break:
        case Tag::keyword_continue: {
            std::uint32_t t = nextToken();
            // An optional :label after break or continue, then an optional operand. parseExpr may
            // return no_node here without causing an error.
            if (tag() == Tag::colon) {
                nextToken();
                expect(Tag::identifier);
            }
            parseExpr();
            return rejected(Rejection::control_flow, t);
        }
        case Tag::keyword_return: {
            std::uint32_t t = nextToken();
            parseExpr();
            return rejected(Rejection::control_flow, t);
        }
        case Tag::keyword_comptime: {
            std::uint32_t t = nextToken();
            expectExpr();
            return rejected(Rejection::comptime, t);
        }
        case Tag::keyword_nosuspend:
        case Tag::keyword_resume: {
            std::uint32_t t = nextToken();
            expectExpr();
            return rejected(Rejection::control_flow, t);
        }
        // A bare block in braces. A dotted `.{` is handled further down as an initialiser list.
        case Tag::l_brace: return parseBlock();
        default: return parseCurlySuffixExpr();
        }
    }

    // A type expression, optionally followed by an initialiser list in braces.
    std::uint32_t parseCurlySuffixExpr()
    {
        // The starting token is kept because a `T{...}` rejection is reported where the type
        // began. Example: for `[3]u8{1, 2, 3}`, `[3]u8` parses as a type, and the braces then make
        // it a typed_init rejection at '['.
        std::uint32_t first = tok_;
        std::uint32_t type = parseTypeExpr();
        if (type == no_node || tag() != Tag::l_brace)
            return type;
        nextToken();
        parseInitList();
        return rejected(Rejection::typed_init, first);
    }

    // The list after '{', for both dotted and typed initialisers. Returns the
    // node kind it found and leaves the parts in `items`.
    NodeKind parseInitList(std::vector<std::uint32_t>* items = nullptr)
    {
        // The field form is chosen by lookahead at the first item only, and the value form is used
        // otherwise. A field initialiser later in a value list therefore fails as a missing comma.
        if (isFieldInit()) {
            for (;;) {
                // items receives the name's token index followed by the value's node index, in
                // pairs. tok_ += 3 skips the '.', the name and the '=' that isFieldInit has
                // already confirmed.
                std::uint32_t name = tok_ + 1;
                tok_ += 3;
                std::uint32_t value = expectExpr();
                if (items) {
                    items->push_back(name);
                    items->push_back(value);
                }
                if (endOfListItem())
                    return NodeKind::struct_lit;
                // Reached right after a comma, so a closing brace here is a trailing comma, as in
                // `.{ .a = 1, }`.
                if (eat(Tag::r_brace))
                    return NodeKind::struct_lit;
                if (!isFieldInit())
                    fail("expected field initializer");
            }
        }
        // `.{}` has its own kind, and an empty list never enters the loop below.
        if (eat(Tag::r_brace))
            return NodeKind::empty_lit;
        for (;;) {
            std::uint32_t value = expectExpr();
            if (items)
                items->push_back(value);
            if (endOfListItem())
                return NodeKind::tuple_lit;
            // The same trailing-comma rule as the field form: `.{ 1, 2, }` ends here.
            if (eat(Tag::r_brace))
                return NodeKind::tuple_lit;
        }
    }

    // After an item: true at the closing brace (consumed), false after a comma.
    bool endOfListItem()
    {
        // Both failing branches throw, so the function returns only in the first two cases. ':',
        // ')' and ']' are reported as a wrong closing bracket; any other token is reported as a
        // missing comma.
        switch (tag()) {
        case Tag::comma: nextToken(); return false;
        case Tag::r_brace: nextToken(); return true;
        case Tag::colon:
        case Tag::r_paren:
        case Tag::r_bracket: failExpected(Tag::r_brace);
        default: fail("expected ',' after initializer");
        }
    }

    // Three-token lookahead: a '.', a name and '=' start a field initialiser. Positions past the
    // end read as eof, so this needs no length check near the end of input.
    bool isFieldInit() const { return tag() == Tag::period && tag(1) == Tag::identifier && tag(2) == Tag::equal; }

    std::uint32_t parseTypeExpr()
    {
        // All type syntax is parsed only to be rejected at its first token. The cases here cover
        // prefix type operators; anything else falls through to error-union and suffix parsing.
        switch (tag()) {
        case Tag::question_mark: {
            std::uint32_t t = nextToken();
            expectTypeExpr();
            return rejected(Rejection::types, t);
        }
        case Tag::keyword_anyframe:
            // Without '->', the keyword is the bare type, and parsePrimaryTypeExpr handles it.
            if (tag(1) != Tag::arrow)
                break;
            {
                std::uint32_t t = nextToken();
                nextToken();
                expectTypeExpr();
                return rejected(Rejection::types, t);
            }
        case Tag::asterisk:
        case Tag::asterisk_asterisk: {
            std::uint32_t t = nextToken();
            skipPointerModifiers();
            expectTypeExpr();
            return rejected(Rejection::types, t);
        }
        case Tag::l_bracket: {
            std::uint32_t t = nextToken();
            // After '[' comes either '*' with an optional name, or a length expression, or
            // nothing. An optional ':' sentinel expression may follow, then ']'.
            if (tag() == Tag::asterisk) {
                nextToken();
                if (tag() == Tag::identifier)
                    nextToken();
            } else if (tag() != Tag::r_bracket && tag() != Tag::colon) {
                expectExpr();
            }
            if (eat(Tag::colon))
                expectExpr();
            expect(Tag::r_bracket);
            skipPointerModifiers();
            expectTypeExpr();
            return rejected(Rejection::types, t);
        }
        default: break;
        }
        return parseErrorUnionExpr();
    }

    void expectTypeExpr()
    {
        DepthGuard guard(*this);
        if (parseTypeExpr() == no_node)
            failFound("expected type expression, found '");
    }

    void skipPointerModifiers()
    {
        // These modifiers are accepted in any order and may repeat. align and addrspace take a
        // parenthesised argument, which is skipped.
        for (;;) {
            switch (tag()) {
            case Tag::keyword_align:
            case Tag::keyword_addrspace:
                nextToken();
                skipBalanced(Tag::l_paren, Tag::r_paren);
                break;
            case Tag::keyword_const:
            case Tag::keyword_volatile:
            case Tag::keyword_allowzero: nextToken(); break;
            default: return;
            }
        }
    }

    std::uint32_t parseErrorUnionExpr()
    {
        std::uint32_t s = parseSuffixExpr();
        if (s == no_node)
            return no_node;
        // A '!' after an operand forms an error-union type, E!T. '!=' has its own tag and never
        // lands here.
        if (tag() == Tag::bang) {
            std::uint32_t t = nextToken();
            expectTypeExpr();
            return rejected(Rejection::types, t);
        }
        return s;
    }

    std::uint32_t parseSuffixExpr()
    {
        std::uint32_t res = parsePrimaryTypeExpr();
        if (res == no_node)
            return no_node;
        // Suffixes chain from left to right, and each rejection replaces the previous result.
        // `a.b[0].*` therefore ends as a pointers rejection at '.*'.
        for (;;) {
            switch (tag()) {
            case Tag::l_bracket: {
                std::uint32_t t = nextToken();
                expectExpr();
                // With '..', the index becomes a slice: `a[i..]`, `a[i..j]` or `a[i..j :s]`. The
                // end is optional.
                if (eat(Tag::ellipsis2)) {
                    parseExpr();
                    if (eat(Tag::colon))
                        expectExpr();
                    expect(Tag::r_bracket);
                    res = rejected(Rejection::slice, t);
                } else {
                    expect(Tag::r_bracket);
                    res = rejected(Rejection::indexing, t);
                }
                break;
            }
            case Tag::period_asterisk: res = rejected(Rejection::pointers, nextToken()); break;
            case Tag::period:
                // A name followed by '=' starts the next field of a literal
                // whose comma is missing; it is not an access.
                if (tag(1) == Tag::identifier && tag(2) == Tag::equal)
                    return res;
                if (tag(1) == Tag::identifier) {
                    res = rejected(Rejection::field_access, nextToken());
                    nextToken();
                } else if (tag(1) == Tag::question_mark) {
                    res = rejected(Rejection::optionals, nextToken());
                    nextToken();
                } else {
                    // The period is consumed first so that the error points at the token after it.
                    nextToken();
                    failFound("expected pointer dereference, optional unwrap, or field access, found '");
                }
                break;
            case Tag::l_paren: {
                std::uint32_t t = nextToken();
                parseArguments();
                // A call is reported as control flow at its '('.
                res = rejected(Rejection::control_flow, t);
                break;
            }
            default: return res;
            }
        }
    }

    // After '(' of a call: arguments separated by commas, up to ')'.
    void parseArguments()
    {
        for (;;) {
            // A trailing comma is accepted: `f(a, b,)` ends at this check on the next turn, and
            // `f()` ends here at once.
            if (eat(Tag::r_paren))
                return;
            expectExpr();
            if (eat(Tag::comma))
                continue;
            if (eat(Tag::r_paren))
                return;
            fail("expected ',' after argument");
        }
    }

    std::uint32_t parsePrimaryTypeExpr()
    {
        switch (tag()) {
        case Tag::char_literal: return leaf(NodeKind::char_lit, nextToken());
        case Tag::number_literal: return leaf(NodeKind::number, nextToken());
        case Tag::string_literal: return leaf(NodeKind::string_lit, nextToken());
        case Tag::multiline_string_literal_line: {
            // Consecutive multiline-string lines form one literal, and its node keeps the token of
            // the first line.
            std::uint32_t first = nextToken();
            while (tag() == Tag::multiline_string_literal_line)
                nextToken();
            return leaf(NodeKind::multiline, first);
        }
        case Tag::builtin: {
            // Builtin calls of the form `@name(...)` are rejected at the builtin token after their
            // arguments are parsed.
            std::uint32_t t = nextToken();
            expect(Tag::l_paren);
            parseArguments();
            return rejected(Rejection::builtin_call, t);
        }
        case Tag::keyword_anyframe: return rejected(Rejection::types, nextToken());
        case Tag::keyword_unreachable: return rejected(Rejection::control_flow, nextToken());
        case Tag::keyword_error: {
            std::uint32_t t = nextToken();
            // `error{...}` is an error-set type and is skipped unparsed. Otherwise `error.Name` is
            // required.
            if (tag() == Tag::l_brace) {
                skipBalanced(Tag::l_brace, Tag::r_brace);
                return rejected(Rejection::types, t);
            }
            expect(Tag::period);
            expect(Tag::identifier);
            return rejected(Rejection::errors, t);
        }
        case Tag::identifier:
            // A name followed by ':' before a block or loop is a label. Both tokens are skipped
            // and the labelled construct is parsed as if unlabelled; any other identifier is a
            // plain name.
            if (tag(1) == Tag::colon) {
                switch (tag(2)) {
                case Tag::l_brace: tok_ += 2; return parseBlock();
                case Tag::keyword_while:
                case Tag::keyword_for:
                case Tag::keyword_inline:
                case Tag::keyword_switch: tok_ += 2; return parsePrimaryTypeExpr();
                default: break;
                }
            }
            return leaf(NodeKind::identifier, nextToken());
        case Tag::period:
            // `.name` is an enum literal, and its node holds the name's token, not the period.
            if (tag(1) == Tag::identifier) {
                nextToken();
                return leaf(NodeKind::enum_lit, nextToken());
            }
            // `.{` opens the anonymous initialiser, the only list the notation keeps. Its items
            // are copied to out_.extra from extra_begin on. count is the number of fields in the
            // field form (half the entries) and the number of values otherwise. Example: `.{ .a =
            // 1, .b = 2 }` adds four entries with count 2.
            if (tag(1) == Tag::l_brace) {
                nextToken();
                std::uint32_t brace = nextToken();
                std::vector<std::uint32_t> items;
                NodeKind kind = parseInitList(&items);
                Node n{kind, Rejection::none, brace};
                n.extra_begin = static_cast<std::uint32_t>(out_.extra.size());
                n.count = static_cast<std::uint32_t>(kind == NodeKind::struct_lit ? items.size() / 2 : items.size());
                out_.extra.insert(out_.extra.end(), items.begin(), items.end());
                return add(n);
            }
            // A lone period starts nothing here, so the caller's error points at it.
            return no_node;
        case Tag::keyword_fn: {
            // Parameters and modifier arguments are skipped as bracket groups. Only the return
            // type is parsed, under a guard because function types can nest inside return types.
            std::uint32_t t = nextToken();
            eat(Tag::identifier);
            skipBalanced(Tag::l_paren, Tag::r_paren);
            for (;;) {
                Tag m = tag();
                if (m != Tag::keyword_align && m != Tag::keyword_addrspace && m != Tag::keyword_linksection &&
                    m != Tag::keyword_callconv)
                    break;
                nextToken();
                skipBalanced(Tag::l_paren, Tag::r_paren);
            }
            eat(Tag::bang);
            DepthGuard guard(*this);
            if (parseTypeExpr() == no_node)
                failFound("expected return type expression, found '");
            return rejected(Rejection::types, t);
        }
        case Tag::keyword_extern:
        case Tag::keyword_packed: {
            std::uint32_t t = nextToken();
            Tag k = tag();
            // extern and packed are accepted only before struct, union or enum, and opaque is
            // refused after them.
            if (k != Tag::keyword_struct && k != Tag::keyword_union && k != Tag::keyword_enum)
                failFound("expected a struct, enum or union, found '");
            containerDecl();
            return rejected(Rejection::types, t);
        }
        case Tag::keyword_struct:
        case Tag::keyword_enum:
        case Tag::keyword_union:
        case Tag::keyword_opaque: {
            std::uint32_t t = tok_;
            containerDecl();
            return rejected(Rejection::types, t);
        }
        case Tag::l_paren: {
            std::uint32_t t = nextToken();
            std::uint32_t inner = expectExpr();
            expect(Tag::r_paren);
            // A parenthesised group is kept as its own node, holding the '(' token and the inner
            // expression as child.
            Node n{NodeKind::group, Rejection::none, t};
            n.child = inner;
            return add(n);
        }
        case Tag::keyword_inline: {
            nextToken();
            // inline must come before a for or while loop. That loop is then parsed and its node
            // returned.
            if (tag() != Tag::keyword_for && tag() != Tag::keyword_while)
                failFound("expected 'while' or 'for', found '");
            return parsePrimaryTypeExpr();
        }
        case Tag::keyword_if:
        case Tag::keyword_while: {
            // The condition, an optional capture, an optional continue expression, the body, and
            // an optional else with its own capture.
            std::uint32_t t = nextToken();
            expect(Tag::l_paren);
            expectExpr();
            expect(Tag::r_paren);
            parsePayload();
            if (tag() == Tag::colon) {  // the continue expression
                nextToken();
                expect(Tag::l_paren);
                parseAssignExpr();
                expect(Tag::r_paren);
            }
            expectExpr();
            if (eat(Tag::keyword_else)) {
                parsePayload();
                expectExpr();
            }
            return rejected(Rejection::control_flow, t);
        }
        case Tag::keyword_for: {
            std::uint32_t t = nextToken();
            // The for inputs are skipped as one bracket group. Only the capture, body and else are
            // parsed.
            skipBalanced(Tag::l_paren, Tag::r_paren);
            parsePayload();
            expectExpr();
            if (eat(Tag::keyword_else))
                expectExpr();
            return rejected(Rejection::control_flow, t);
        }
        case Tag::keyword_switch: {
            std::uint32_t t = nextToken();
            // A switch is skipped whole: its operand in parentheses and its prongs in braces.
            skipBalanced(Tag::l_paren, Tag::r_paren);
            skipBalanced(Tag::l_brace, Tag::r_brace);
            return rejected(Rejection::control_flow, t);
        }
        case Tag::keyword_suspend: {
            std::uint32_t t = nextToken();
            parseExpr();
            return rejected(Rejection::control_flow, t);
        }
        default: return no_node;
        }
    }

    void containerDecl()
    {
        nextToken();  // struct, enum, union or opaque
        // An optional parenthesised argument may come before the body; both are skipped unparsed.
        if (tag() == Tag::l_paren)
            skipBalanced(Tag::l_paren, Tag::r_paren);
        skipBalanced(Tag::l_brace, Tag::r_brace);
    }

    // |a, *b| after if, while, for and catch.
    void parsePayload()
    {
        // Without '|' there is no capture. Otherwise every token up to the next '|' is taken as
        // part of the capture without checking, and reaching eof fails as a missing '|'.
        if (!eat(Tag::pipe))
            return;
        while (tag() != Tag::pipe) {
            if (tag() == Tag::eof)
                failExpected(Tag::pipe);
            nextToken();
        }
        nextToken();
    }

    // Skips a bracketed group whose inside the notation never needs to know,
    // checking only that the brackets pair up.
    void skipBalanced(Tag open, Tag close)
    {
        if (tag() != open)
            failExpected(open);
        // An explicit stack of awaited closers replaces recursion. Deep bracket nesting here uses
        // heap memory instead of the call stack and is not counted toward max_depth.
        std::vector<Tag> closers;
        for (;;) {
            // The stack is never empty when this switch runs, because the first token is the
            // opener just checked. Example: on `(a[1)`, the ')' meets ']' on top and fails with
            // expected ']'; at eof, the innermost awaited closer is reported.
            switch (tag()) {
            case Tag::l_paren: closers.push_back(Tag::r_paren); break;
            case Tag::l_brace: closers.push_back(Tag::r_brace); break;
            case Tag::l_bracket: closers.push_back(Tag::r_bracket); break;
            case Tag::r_paren:
            case Tag::r_brace:
            case Tag::r_bracket:
                if (tag() != closers.back())
                    failExpected(closers.back());
                closers.pop_back();
                break;
            case Tag::eof: failExpected(closers.back());
            default: break;
            }
            nextToken();
            if (closers.empty())
                return;
        }
    }

    // A block in braces: '{' statements '}'.
    std::uint32_t parseBlock()
    {
        std::uint32_t brace = expect(Tag::l_brace);
        // `{}` is reported as a void literal rather than as a block.
        if (eat(Tag::r_brace))
            return rejected(Rejection::void_literal, brace);
        // Each statement either consumes tokens or throws. The loop therefore ends at the '}' or
        // fails at eof, where no statement can start.
        while (tag() != Tag::r_brace)
            parseStatement();
        nextToken();
        return rejected(Rejection::block, brace);
    }

    void parseStatement()
    {
        switch (tag()) {
        // A declaration is a name, an optional `: type`, an optional `= value`, and then a
        // required ';'.
        case Tag::keyword_const:
        case Tag::keyword_var:
            nextToken();
            expect(Tag::identifier);
            if (eat(Tag::colon))
                expectTypeExpr();
            if (eat(Tag::equal))
                expectExpr();
            if (!eat(Tag::semicolon))
                fail("expected ';' after declaration");
            return;
        case Tag::keyword_defer:
        case Tag::keyword_errdefer: {
            nextToken();
            // defer and errdefer take an optional capture and then one statement. That statement
            // may itself be a defer, hence the guard.
            parsePayload();
            DepthGuard guard(*this);
            parseStatement();
            return;
        }
        case Tag::keyword_if:
        case Tag::keyword_while:
        case Tag::keyword_for:
        case Tag::keyword_switch:
        case Tag::keyword_inline:
        case Tag::l_brace:
            // Block-like statements end at their closing brace, so a ';' after them is optional.
            expectExpr();
            eat(Tag::semicolon);
            return;
        case Tag::identifier:
            // A labelled construct. An identifier not followed by ':' falls through to the general
            // statement form below.
            if (tag(1) == Tag::colon) {
                expectExpr();
                eat(Tag::semicolon);
                return;
            }
            break;
        default: break;
        }
        // The general statement: an expression, an optional assignment, then a required ';'.
        if (parseExpr() == no_node)
            failFound("expected statement, found '");
        if (isAssignment(tag())) {
            nextToken();
            expectExpr();
        }
        if (!eat(Tag::semicolon))
            fail("expected ';' after statement");
    }

    // The source text, read byte by byte to check operator spacing and to move error offsets back.
    std::string_view s_;
    Syntax& out_;
    SyntaxError& error_;
    // Index of the current token in out_.tokens.
    std::uint32_t tok_ = 0;
    // The number of levels currently held by DepthGuard instances.
    int depth_ = 0;
};

}  // namespace

bool parseSyntax(std::string_view text, Syntax& out, SyntaxError& error)
{
    // The tokens are stored before parsing, since the parser reads them from out. On failure this
    // returns false with error's message and offset set, and out keeps the tokens and whatever
    // nodes were built so far; on success, out.root holds the document's expression.
    out.tokens = tokenize(text);
    Parser parser(text, out, error);
    try {
        parser.document();
    } catch (const Failure&) {
        return false;
    }
    return true;
}

}  // namespace zon
