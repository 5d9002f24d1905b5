/*
 * Reads a ZON text into a caller's record in three passes held by Reader. parseSyntax first builds
 * the token, node and extra arrays; a syntax error stops there with one message. The value pass
 * then walks the whole tree, decoding names and literals into values_ and names_ and reporting
 * every problem it finds, so one run lists as many errors as it can. Only if it added no message
 * does the type pass map the root onto the NotationRecord, writing fields through their offsets
 * and stopping at the first mismatch. Line and column numbers for all messages come from one
 * lazily built table of line-feed offsets.
 */
#include "config/zon.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <unordered_map>

#include "config/zon_literals.hpp"
#include "config/zon_syntax.hpp"

namespace {

using namespace zon;

// The value pass's classification of a node. none stays on every node whose check added an error.
enum class ValueKind : std::uint8_t {
    none,
    boolean,
    null,
    inf,
    neg_inf,
    nan,
    integer,
    floating,
    character,
    string,
    enum_lit,
    struct_lit,
    tuple_lit,
    empty_lit,
};

// One entry per syntax node, indexed like syn_.nodes; only the members for its kind are
// meaningful.
struct Value {
    ValueKind kind = ValueKind::none;
    bool truth = false;  // boolean
    bool negative = false;  // integer
    bool too_big = false;  // integer beyond 64 bits
    std::uint64_t magnitude = 0;  // integer
    std::uint32_t token = 0;  // floating: its literal, rounded only if a u16 field takes it
    std::uint32_t code_point = 0;
};

// Messages for constructs the syntax layer marks as rejected. binary_or_prefix_operator is handled
// apart in checkValue, because its message names the operator.
std::string_view rejectionMessage(Rejection why)
{
    switch (why) {
    case Rejection::types:
    case Rejection::typed_init: return "types are not available in ZON";
    case Rejection::control_flow: return "control flow is not allowed in ZON";
    case Rejection::comptime: return "keyword 'comptime' is not allowed in ZON";
    case Rejection::inline_asm: return "inline asm is not allowed in ZON";
    case Rejection::builtin_call: return "builtin function calls are not allowed in ZON";
    case Rejection::field_access: return "field accesses are not allowed in ZON";
    case Rejection::slice: return "slice operator is not allowed in ZON";
    case Rejection::indexing: return "array indexing is not allowed in ZON";
    case Rejection::pointers: return "pointers are not available in ZON";
    case Rejection::optionals: return "optionals are not available in ZON";
    case Rejection::errors: return "errors are not available in ZON";
    case Rejection::block: return "blocks are not allowed in ZON";
    case Rejection::void_literal: return "void literals are not available in ZON";
    default: return "";
    }
}

class Reader {
public:
    // errors_before_ records how many messages the list already held, so that read can tell
    // whether this read added any.
    Reader(std::string_view text, NotationDiagnostics& diagnostics)
        : text_(text),
          diags_(diagnostics),
          errors_before_(diagnostics.errors.size())
    {
    }

    Result<> read(const NotationRecord& type, void* out)
    {
        SyntaxError syntax_error;
        if (!parseSyntax(text_, syn_, syntax_error)) {
            addError(std::move(syntax_error.message), syntax_error.offset);
            return fail(Error::ParseZon);
        }
        // Both side tables are sized to the syntax arrays they shadow: values_ by node index and
        // names_ by slot in extra. A field name's slot therefore also indexes its decoded text.
        values_.resize(syn_.nodes.size());
        names_.resize(syn_.extra.size());
        checkValue(syn_.root);
        // The caller's list may already hold messages of its own.
        if (diags_.errors.size() != errors_before_)
            return fail(Error::ParseZon);
        // Reached only when the value pass was clean, so every field name in names_ is decoded and
        // every value classified. Each failing path of the type pass adds one error and stops.
        if (!mapRecord(syn_.root, type, static_cast<unsigned char*>(out)))
            return fail(Error::ParseZon);
        return {};
    }

private:
    // ---- diagnostics --------------------------------------------------------

    void position(std::uint32_t offset, std::uint32_t& line, std::uint32_t& column)
    {
        // The line-feed table is built when the first message needs a position, so a clean read
        // never scans the text for lines.
        if (!lines_counted_) {
            for (std::size_t i = 0; i < text_.size(); ++i)
                if (text_[i] == '\n')
                    line_feeds_.push_back(static_cast<std::uint32_t>(i));
            lines_counted_ = true;
        }
        auto it = std::lower_bound(line_feeds_.begin(), line_feeds_.end(), offset);
        line = static_cast<std::uint32_t>(it - line_feeds_.begin());
        column = line == 0 ? offset : offset - (line_feeds_[line - 1] + 1);
    }

    // Returns the stored error so callers can attach notes at once. The reference must be used
    // before another error is added, since the next push_back may move the list's elements.
    NotationError& addError(std::string message, std::uint32_t offset)
    {
        NotationError e;
        e.message = std::move(message);
        position(offset, e.line, e.column);
        diags_.errors.push_back(std::move(e));
        return diags_.errors.back();
    }

    void addNote(NotationError& error, std::string message, std::uint32_t offset)
    {
        NotationNote n;
        n.message = std::move(message);
        position(offset, n.line, n.column);
        error.notes.push_back(std::move(n));
    }

    const Node& node(std::uint32_t i) const { return syn_.nodes[i]; }
    std::uint32_t start(std::uint32_t node_index) const { return syn_.tokens[node(node_index).token].start; }
    std::string_view tokenText(std::uint32_t token) const
    {
        const Token& t = syn_.tokens[token];
        return text_.substr(t.start, t.end - t.start);
    }

    // ---- value pass ---------------------------------------------------------

    // A field or enum literal name, decoded. Records its problems.
    std::optional<std::string> name(std::uint32_t token)
    {
        // A plain identifier is taken as written. An @-quoted one is decoded like a string
        // literal, with error offsets shifted past the '@', and must come out non-empty and free
        // of NUL bytes.
        std::string_view raw = tokenText(token);
        if (raw.empty() || raw[0] != '@')
            return std::string(raw);
        std::string decoded;
        if (auto e = decodeString(raw.substr(1), decoded)) {
            addError(std::move(e->message), syn_.tokens[token].start + 1 + e->offset);
            return std::nullopt;
        }
        if (decoded.empty()) {
            addError("identifier cannot be empty", syn_.tokens[token].start);
            return std::nullopt;
        }
        if (decoded.find('\0') != std::string::npos) {
            addError("identifier cannot contain null bytes", syn_.tokens[token].start);
            return std::nullopt;
        }
        return decoded;
    }

    // Checks a number literal; false when it was malformed (and reported).
    bool number(std::uint32_t token, NumberLiteral& lit)
    {
        // The octal note is attached when a leading zero starts what would otherwise be an
        // integer, such as 017, and points at the literal's start.
        if (auto e = checkNumber(tokenText(token), lit)) {
            std::uint32_t at = syn_.tokens[token].start;
            NotationError& err = addError(std::move(e->message), at + e->offset);
            if (e->octal_note)
                addNote(err, "use '0o' prefix for octal literals", at);
            return false;
        }
        return true;
    }

    void checkValue(std::uint32_t index)
    {
        const Node n = node(index);
        Value& v = values_[index];
        switch (n.kind) {
        case NodeKind::struct_lit: {
            v.kind = ValueKind::struct_lit;
            // Every value is still checked after a bad or duplicate name, so all errors of the
            // document are reported. Only the first duplicate per struct is reported: at the
            // earlier name, with a note at the repeat.
            std::unordered_map<std::string, std::uint32_t> seen;
            bool reported = false;
            for (std::uint32_t f = 0; f < n.count; ++f) {
                // The struct's fields sit in syn_.extra as pairs from extra_begin: the name token,
                // then the value's node index.
                std::uint32_t slot = n.extra_begin + 2 * f;
                std::uint32_t name_token = syn_.extra[slot];
                if (auto decoded = name(name_token)) {
                    auto [it, inserted] = seen.emplace(*decoded, name_token);
                    if (!inserted && !reported) {
                        reported = true;
                        NotationError& err = addError("duplicate struct field name", syn_.tokens[it->second].start);
                        addNote(err, "duplicate name here", syn_.tokens[name_token].start);
                    }
                    // A name that failed to decode leaves its slot empty, which the type pass
                    // never sees, since any error stops read before it.
                    names_[slot] = std::move(*decoded);
                }
                checkValue(syn_.extra[slot + 1]);
            }
            break;
        }
        case NodeKind::tuple_lit:
            v.kind = ValueKind::tuple_lit;
            for (std::uint32_t e = 0; e < n.count; ++e)
                checkValue(syn_.extra[n.extra_begin + e]);
            break;
        case NodeKind::empty_lit: v.kind = ValueKind::empty_lit; break;
        case NodeKind::enum_lit:
            // Called only to report a malformed @-name; enum literals map to no field type.
            name(n.token);
            v.kind = ValueKind::enum_lit;
            break;
        case NodeKind::identifier: {
            std::string_view word = tokenText(n.token);
            // Only these words are values. Any other bare identifier leaves the kind as none and
            // is reported with hints.
            if (word == "true" || word == "false") {
                v.kind = ValueKind::boolean;
                v.truth = word == "true";
            } else if (word == "null") {
                v.kind = ValueKind::null;
            } else if (word == "inf") {
                v.kind = ValueKind::inf;
            } else if (word == "nan") {
                v.kind = ValueKind::nan;
            } else {
                std::uint32_t at = syn_.tokens[n.token].start;
                NotationError& err = addError("invalid expression", at);
                addNote(err, "ZON allows identifiers 'true', 'false', 'null', 'inf', and 'nan'", at);
                addNote(err, "precede identifier with '.' for an enum literal", at);
            }
            break;
        }
        case NodeKind::number: numberValue(n.token, false, v); break;
        case NodeKind::char_lit:
            if (auto e = decodeChar(tokenText(n.token), v.code_point)) {
                addError(std::move(e->message), syn_.tokens[n.token].start + e->offset);
            } else {
                v.kind = ValueKind::character;
            }
            break;
        case NodeKind::string_lit: {
            // The decoded bytes are discarded: decoding here only finds errors, since no field
            // type takes a string.
            std::string bytes;
            if (auto e = decodeString(tokenText(n.token), bytes))
                addError(std::move(e->message), syn_.tokens[n.token].start + e->offset);
            else
                v.kind = ValueKind::string;
            break;
        }
        // Multiline strings are classified without decoding.
        case NodeKind::multiline: v.kind = ValueKind::string; break;
        case NodeKind::negation: {
            const Node& operand = node(n.child);
            std::uint32_t at = syn_.tokens[n.token].start;
            // A sign applies only to a number or inf, so -5, -1.5 and -inf are values while -x is
            // an error.
            if (operand.kind == NodeKind::number) {
                numberValue(operand.token, true, v);
                // An integer -0 is refused, but -0.0 is a float and passes. too_big is excluded
                // because its magnitude was stored as 0.
                if (v.kind == ValueKind::integer && !v.too_big && v.magnitude == 0) {
                    v.kind = ValueKind::none;
                    NotationError& err = addError("integer literal '-0' is ambiguous", at);
                    addNote(err, "use '0' for an integer zero", at);
                    addNote(err, "use '-0.0' for a floating-point signed zero", at);
                }
            } else if (operand.kind == NodeKind::identifier && tokenText(operand.token) == "inf") {
                v.kind = ValueKind::neg_inf;
            } else {
                addError("expected number or 'inf' after '-'", at);
            }
            break;
        }
        case NodeKind::group: {
            std::uint32_t at = syn_.tokens[n.token].start;
            NotationError& err = addError("expression grouping is not allowed in ZON", at);
            addNote(err, "these parentheses are always redundant", at);
            // The inner expression is still checked so its own errors are reported too.
            checkValue(n.child);
            break;
        }
        case NodeKind::rejected: {
            std::uint32_t at = syn_.tokens[n.token].start;
            // The message quotes the operator's own token, e.g. operator '+' is not allowed in
            // ZON.
            if (n.rejection == Rejection::binary_or_prefix_operator) {
                std::string m = "operator '";
                m += tokenText(n.token);
                m += "' is not allowed in ZON";
                addError(std::move(m), at);
                break;
            }
            NotationError& err = addError(std::string(rejectionMessage(n.rejection)), at);
            if (n.rejection == Rejection::typed_init)
                addNote(err, "replace the type with '.'", at);
            if (n.rejection == Rejection::void_literal)
                addNote(err, "void union payloads can be represented by enum literals", at);
            break;
        }
        }
    }

    void numberValue(std::uint32_t token, bool negative, Value& v)
    {
        NumberLiteral lit;
        if (!number(token, lit))
            return;
        if (lit.is_float) {
            v.kind = ValueKind::floating;
            v.negative = negative;
            v.token = token;
        } else {
            // too_big and magnitude come from checkNumber, which stores 0 as the value when the
            // literal exceeded 64 bits.
            v.kind = ValueKind::integer;
            v.negative = negative;
            v.too_big = lit.too_big;
            v.magnitude = lit.value;
        }
    }

    // ---- type pass ----------------------------------------------------------

    bool mapRecord(std::uint32_t index, const NotationRecord& record, unsigned char* out)
    {
        const Node n = node(index);
        // An empty literal .{} is accepted as a struct with no fields. Since every field is
        // required, it then satisfies only a record whose field list is empty.
        if (n.kind != NodeKind::struct_lit && n.kind != NodeKind::empty_lit) {
            addError("expected struct", start(index));
            return false;
        }
        std::vector<bool> given(record.fields.size(), false);
        for (std::uint32_t f = 0; f < n.count && n.kind == NodeKind::struct_lit; ++f) {
            std::uint32_t slot = n.extra_begin + 2 * f;
            const std::string& field_name = names_[slot];
            // Linear search by exact name. Duplicate names were rejected in the value pass, so
            // each given[] entry is set at most once.
            auto it = std::find_if(record.fields.begin(), record.fields.end(),
                [&](const NotationField& d) { return d.name == field_name; });
            if (it == record.fields.end()) {
                // The error points at the unknown name, and its note lists every field the record
                // accepts in declaration order, e.g. supported: 'bitrate', 'min_average_volume'.
                std::uint32_t at = syn_.tokens[syn_.extra[slot]].start;
                NotationError& err = addError("unexpected field '" + field_name + "'", at);
                std::string supported = "supported: ";
                for (std::size_t i = 0; i < record.fields.size(); ++i) {
                    if (i)
                        supported += ", ";
                    supported += '\'';
                    supported += record.fields[i].name;
                    supported += '\'';
                }
                addNote(err, std::move(supported), at);
                return false;
            }
            given[static_cast<std::size_t>(it - record.fields.begin())] = true;
            // Mapping stops at the first field that fails, so a read reports one type error.
            if (!mapField(syn_.extra[slot + 1], *it, out))
                return false;
        }
        // Missing fields are checked only after all given ones succeed. The message names the
        // first missing field in declaration order and points at the struct's first token.
        for (std::size_t i = 0; i < record.fields.size(); ++i) {
            if (!given[i]) {
                addError("missing required field " + std::string(record.fields[i].name), syn_.tokens[n.token].start);
                return false;
            }
        }
        return true;
    }

    bool mapField(std::uint32_t index, const NotationField& field, unsigned char* out)
    {
        const Value& v = values_[index];
        switch (field.type) {
        // A nested record is mapped at its offset within the enclosing one, so offsets accumulate
        // down the tree.
        case NotationFieldType::record: return mapRecord(index, *field.record, out + field.offset);
        case NotationFieldType::boolean:
            if (v.kind != ValueKind::boolean) {
                addError("expected type 'bool'", start(index));
                return false;
            }
            std::memcpy(out + field.offset, &v.truth, sizeof(bool));
            return true;
        case NotationFieldType::u16: {
            // -1 stands for a value u16 cannot hold; each accepted kind sets it to 0..65535
            // instead.
            std::int64_t result = -1;
            switch (v.kind) {
            case ValueKind::integer:
                // A negative integer is accepted only as zero. A literal over 64 bits, or 70000,
                // fails.
                if (!v.too_big && v.magnitude <= 65535 && (!v.negative || v.magnitude == 0))
                    result = static_cast<std::int64_t>(v.magnitude);
                break;
            // A float is rounded as quad precision would and accepted only if that lands on a
            // whole number, e.g. 1.0e3 gives 1000 while 2.5 gives -1.
            case ValueKind::floating: result = floatAsU16(tokenText(v.token), v.negative); break;
            case ValueKind::character:
                // A character literal counts as its code point, so 'A' stores 65.
                if (v.code_point <= 65535)
                    result = v.code_point;
                break;
            default: addError("expected type 'u16'", start(index)); return false;
            }
            if (result < 0) {
                addError("type 'u16' cannot represent value", start(index));
                return false;
            }
            std::uint16_t u = static_cast<std::uint16_t>(result);
            std::memcpy(out + field.offset, &u, sizeof u);
            return true;
        }
        }
        return false;
    }

    std::string_view text_;
    NotationDiagnostics& diags_;
    std::size_t errors_before_;
    Syntax syn_;
    std::vector<Value> values_;
    std::vector<std::string> names_;  // decoded field names, by their slot in syn_.extra
    // Offsets of every line feed in text_, ascending, filled on first use by position.
    std::vector<std::uint32_t> line_feeds_;
    bool lines_counted_ = false;
};

}  // namespace

Result<> parseNotation(std::string_view text, const NotationRecord& type, void* out, NotationDiagnostics& diagnostics)
{
    // The reader's containers report a failed allocation by throwing; it
    // leaves the reader here and nowhere else.
    try {
        Reader reader(text, diagnostics);
        return reader.read(type, out);
    } catch (const std::bad_alloc&) {
        return fail(Error::OutOfMemory);
    }
}

bool formatNotationDiagnostics(const NotationDiagnostics& diagnostics, std::string_view file_name, fmt::Sink& sink)
{
    bool first = true;
    // Every line but the first is prefixed by a line feed, giving separators without a trailing
    // one. Stored 0-based positions are printed 1-based.
    auto line = [&](std::uint32_t l, std::uint32_t c, std::string_view kind, std::string_view message) {
        bool ok = fmt::format(
            sink, first ? "{}:{}:{}: {}: {}" : "\n{}:{}:{}: {}: {}", file_name, l + 1, c + 1, kind, message);
        first = false;
        return ok;
    };
    for (const NotationError& e : diagnostics.errors) {
        if (!line(e.line, e.column, "error", e.message))
            return false;
        for (const NotationNote& n : e.notes)
            if (!line(n.line, n.column, "note", n.message))
                return false;
    }
    return true;
}
