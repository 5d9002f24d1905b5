// libFuzzer target for the notation reader: any text up to the file size
// limit must end in a record or in diagnostics, never in a crash, a hang, a
// leak or a read past the terminating NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "config/zon.hpp"

namespace {

// The same shape as the launcher's settings; Config itself needs a newer
// standard library than this compiler has.
struct Switch {
    bool on;
};
struct Voice {
    std::uint16_t bitrate;
    std::uint16_t min_average_volume;
};
struct Settings {
    Switch input;
    Voice voice;
    Switch renderer;
};

constexpr NotationField switch_fields[] = {{"on", NotationFieldType::boolean, offsetof(Switch, on)}};
constexpr NotationField voice_fields[] = {
    {"bitrate", NotationFieldType::u16, offsetof(Voice, bitrate)},
    {"min_average_volume", NotationFieldType::u16, offsetof(Voice, min_average_volume)},
};
constexpr NotationRecord switch_record{switch_fields};
constexpr NotationRecord voice_record{voice_fields};
constexpr NotationField settings_fields[] = {
    {"input", NotationFieldType::record, offsetof(Settings, input), &switch_record},
    {"voice", NotationFieldType::record, offsetof(Settings, voice), &voice_record},
    {"renderer", NotationFieldType::record, offsetof(Settings, renderer), &switch_record},
};
constexpr NotationRecord settings_record{settings_fields};

void discard(void*, std::string_view piece)
{
    // Touch every byte so the sanitizers see a bad piece.
    volatile unsigned char sum = 0;
    for (char c : piece) sum = static_cast<unsigned char>(sum + static_cast<unsigned char>(c));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 65536) return -1;
    // An exact-size heap copy, so any read past the NUL is caught.
    char* text = static_cast<char*>(std::malloc(size + 1));
    if (!text) return 0;
    if (size) std::memcpy(text, data, size);
    text[size] = '\0';

    Settings out{};
    NotationDiagnostics diagnostics;
    NotationStatus status = parseNotation(std::string_view(text, size), settings_record, &out, diagnostics);
    if (status == NotationStatus::ok && !diagnostics.errors.empty()) std::abort();
    if (status == NotationStatus::parse_error && diagnostics.errors.empty()) std::abort();
    formatNotationDiagnostics(diagnostics, "movrik.zon", discard, nullptr);

    std::free(text);
    return 0;
}
