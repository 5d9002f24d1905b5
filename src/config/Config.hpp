// The launcher's settings, read once at start-up from movrik.zon in the
// current directory. The member defaults apply only when the load fails.
#pragma once

#include <cstdint>
#include <string_view>

#include "config/zon.hpp"
#include "core/errors.hpp"

struct Config {
    struct Input {
        bool disable_focus_key_clear = true;
        bool operator==(const Input&) const = default;
    };
    struct Voice {
        std::uint16_t bitrate = 24000;  // Opus encoder bitrate in bits per second
        std::uint16_t min_average_volume = 100;
        bool operator==(const Voice&) const = default;
    };
    struct Renderer {
        bool auto_model_download = true;
        bool operator==(const Renderer&) const = default;
    };
    struct Sound {
        bool cache_word_files = true;
        bool operator==(const Sound&) const = default;
    };
    struct Http {
        bool new_resource_downloader = true;
        bool operator==(const Http&) const = default;
    };

    Input input;
    Voice voice;
    Renderer renderer;
    Sound sound;
    Http http;

    static constexpr const char* file_name = "movrik.zon";
    static constexpr std::size_t max_file_bytes = 65536;
    static constexpr std::uint16_t max_bitrate = 64000;

    // Reads at most max_file_bytes of `path`; a longer file is cut there.
    // Errors: the file's open error (FileNotFound, AccessDenied, ...),
    // OutOfMemory, ReadFailed, ParseZon (messages in `diagnostics`), InvalidBitrate.
    static Result<Config> load(NotationDiagnostics& diagnostics, const char* path = file_name);

    // Steps after the read: `text` must have a NUL at text[text.size()].
    static Result<Config> parse(std::string_view text, NotationDiagnostics& diagnostics);

    bool operator==(const Config&) const = default;
};

// The shape of Config for the notation reader.
const NotationRecord& configRecord();

// The fatal message for a ParseZon failure: the heading, every diagnostic
// against movrik.zon, and a closing line feed. False when the sink refused a piece.
bool formatConfigParseFailure(const NotationDiagnostics& diagnostics, fmt::Sink& sink);
