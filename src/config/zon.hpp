// Reader for the object notation (ZON) of movrik.zon: turns a text into a
// caller's record, or fills a list of diagnostics with line and column.
//
// Kept free of the program-wide error set so that it builds on its own (the
// fuzz target compiles it with a compiler that lacks std::expected).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct NotationNote {
    std::string message;
    std::uint32_t line = 0;    // counted from 0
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
    std::size_t offset;                        // of the field within its record
    const NotationRecord* record = nullptr;    // for NotationFieldType::record
};

struct NotationRecord {
    std::span<const NotationField> fields;
};

enum class NotationStatus : std::uint8_t { ok, parse_error, out_of_memory };

// `text` must have a NUL at text[text.size()]; a NUL before it is an invalid
// byte. On `parse_error` the messages are in `diagnostics`; on `out_of_memory`
// the list may be incomplete. `out` is written only on success.
NotationStatus parseNotation(std::string_view text, const NotationRecord& type, void* out,
                             NotationDiagnostics& diagnostics);

// Receives formatted text piece by piece; lets a caller format into a fixed buffer.
using TextSink = void (*)(void* context, std::string_view piece);

// One line per error and per note, "file:line:column: error: message" with
// 1-based numbers, separated by line feeds; no line feed after the last.
void formatNotationDiagnostics(const NotationDiagnostics& diagnostics, std::string_view file_name, TextSink sink,
                               void* context);
std::string formatNotationDiagnostics(const NotationDiagnostics& diagnostics, std::string_view file_name);
