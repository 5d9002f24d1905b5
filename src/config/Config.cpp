/*
 * Describes Config's layout to the notation reader through constant field tables, and loads
 * movrik.zon into a Config. load opens the file, reads at most max_file_bytes into a
 * NUL-terminated heap buffer and hands the text to parse. parse runs parseNotation against
 * config_record, then rejects a bitrate above max_bitrate. Open failures are translated from
 * errno; parse failures leave their messages in the caller's diagnostics for
 * formatConfigParseFailure.
 */
#include "config/Config.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Each offset is relative to its own nested struct. The reader adds the record field's offset from
// config_fields when it descends, so Input's flag lands at offsetof(Config, input) plus its offset
// inside Input.
constexpr NotationField input_fields[] = {
    {"disable_focus_key_clear", NotationFieldType::boolean, offsetof(Config::Input, disable_focus_key_clear)},
};
constexpr NotationField voice_fields[] = {
    {"bitrate", NotationFieldType::u16, offsetof(Config::Voice, bitrate)},
    {"min_average_volume", NotationFieldType::u16, offsetof(Config::Voice, min_average_volume)},
};
constexpr NotationField renderer_fields[] = {
    {"auto_model_download", NotationFieldType::boolean, offsetof(Config::Renderer, auto_model_download)},
};
constexpr NotationField sound_fields[] = {
    {"cache_word_files", NotationFieldType::boolean, offsetof(Config::Sound, cache_word_files)},
};
constexpr NotationField http_fields[] = {
    {"new_resource_downloader", NotationFieldType::boolean, offsetof(Config::Http, new_resource_downloader)},
};

constexpr NotationRecord input_record{input_fields};
constexpr NotationRecord voice_record{voice_fields};
constexpr NotationRecord renderer_record{renderer_fields};
constexpr NotationRecord sound_record{sound_fields};
constexpr NotationRecord http_record{http_fields};

// These names are the exact keys the document must use. Because the reader demands every field,
// movrik.zon must spell out all five sections and every field in them.
constexpr NotationField config_fields[] = {
    {"input", NotationFieldType::record, offsetof(Config, input), &input_record},
    {"voice", NotationFieldType::record, offsetof(Config, voice), &voice_record},
    {"renderer", NotationFieldType::record, offsetof(Config, renderer), &renderer_record},
    {"sound", NotationFieldType::record, offsetof(Config, sound), &sound_record},
    {"http", NotationFieldType::record, offsetof(Config, http), &http_record},
};
constexpr NotationRecord config_record{config_fields};

// Unlisted errno values map to Unexpected, and so does 0 when fopen failed without setting errno.
Error openError(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR: return Error::FileNotFound;
    case EACCES: return Error::AccessDenied;
    case EPERM: return Error::PermissionDenied;
    case EISDIR: return Error::IsDir;
    case ENAMETOOLONG: return Error::NameTooLong;
#ifdef ELOOP
    case ELOOP: return Error::SymLinkLoop;
#endif
    case EMFILE: return Error::ProcessFdQuotaExceeded;
    case ENFILE: return Error::SystemFdQuotaExceeded;
    case ENOMEM: return Error::SystemResources;
    default: return Error::Unexpected;
    }
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

}  // namespace

const NotationRecord& configRecord()
{
    return config_record;
}

Result<Config> Config::load(NotationDiagnostics& diagnostics, const char* path)
{
    // The reads go through a small buffer of our own instead of a heap one;
    // declared first so that it outlives the stream.
    char read_buffer[1024];
    // Cleared first so that a failed fopen that leaves errno untouched reports Unexpected rather
    // than a stale code.
    errno = 0;
    // Binary mode: carriage returns must reach the reader as they are.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file)
        return fail(openError(errno));
    // setvbuf is only valid before the first operation on the stream, so it comes right after the
    // open.
    std::setvbuf(file.get(), read_buffer, _IOFBF, sizeof read_buffer);

    // One byte beyond the limit is kept for the terminating NUL that parse requires.
    std::unique_ptr<char, FreeDeleter> text(static_cast<char*>(std::malloc(max_file_bytes + 1)));
    if (!text)
        return fail(Error::OutOfMemory);
    text.get()[max_file_bytes] = '\0';

    // Anything past the limit is never read: a longer file is parsed as if it ended there.
    std::size_t length = std::fread(text.get(), 1, max_file_bytes, file.get());
    // A short count means end of file or a read error, and only ferror tells them apart. A full
    // count skips the check, since the limit was reached.
    if (length < max_file_bytes && std::ferror(file.get()))
        return fail(Error::ReadFailed);
    text.get()[length] = '\0';
    return parse(std::string_view(text.get(), length), diagnostics);
}

Result<Config> Config::parse(std::string_view text, NotationDiagnostics& diagnostics)
{
    Config cfg;
    if (auto parsed = parseNotation(text, config_record, &cfg, diagnostics); !parsed)
        return fail(parsed.error());
    // Checked after parsing because the u16 field accepts up to 65535: a bitrate of 65000 parses
    // but fails here.
    if (cfg.voice.bitrate > max_bitrate)
        return fail(Error::InvalidBitrate);
    return cfg;
}

bool formatConfigParseFailure(const NotationDiagnostics& diagnostics, fmt::Sink& sink)
{
    // The && chain stops at the first piece the sink refuses and returns false.
    return sink.write("Failed to parse Movrik's config file with:\n") &&
        formatNotationDiagnostics(diagnostics, Config::file_name, sink) && sink.write("\n");
}
