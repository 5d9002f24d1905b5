// Reader for the object notation (ZON) of movrik.zon: turns a text into a
// caller's record, or fills a list of diagnostics with line and column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/fmt.hpp"

struct NotationNote {
    std::string message;
    std::uint32_t line = 0;  // counted from 0
    std::uint32_t column = 0;  // bytes since the line's start, from 0
};

struct NotationError {
    std::string message;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    std::vector<NotationNote> notes;
};

// Owned by the caller; empty after a successful read.
struct NotationDiagnostics {
    std::vector<NotationError> errors;
};

// The shape of a target record: fields that are records, booleans or u16.
// Every field must be given in the document; unknown fields are rejected.
struct NotationRecord;

enum class NotationFieldType : std::uint8_t { record, boolean, u16 };

struct NotationField {
    std::string_view name;
    NotationFieldType type;
    std::size_t offset;  // of the field within its record
    const NotationRecord* record = nullptr;  // for NotationFieldType::record
};

struct NotationRecord {
    std::span<const NotationField> fields;
};

// `text` must have a NUL at text[text.size()]; a NUL before it is an invalid
// byte. Errors: ParseZon, after the read has added its messages to
// `diagnostics`; OutOfMemory, when the list may be incomplete. Messages already
// in the list are kept and do not count against this read. `out` is written
// only on success.
Result<> parseNotation(std::string_view text, const NotationRecord& type, void* out, NotationDiagnostics& diagnostics);

// One line per error and per note, "file:line:column: error: message" with
// 1-based numbers, separated by line feeds; no line feed after the last.
// False when the sink refused a piece.
bool formatNotationDiagnostics(const NotationDiagnostics& diagnostics, std::string_view file_name, fmt::Sink& sink);
