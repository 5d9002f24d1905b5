// libFuzzer target for the notation reader: any text up to the file size
// limit must end in a record or in diagnostics, never in a crash, a hang, a
// leak or a read past the terminating NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "config/Config.hpp"
#include "config/zon.hpp"

namespace {

// Touches every byte so the sanitizers see a bad piece.
struct DiscardSink final : fmt::Sink {
    bool write(std::string_view bytes) override
    {
        for (char c : bytes)
            sum = static_cast<unsigned char>(sum + static_cast<unsigned char>(c));
        return true;
    }
    volatile unsigned char sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > Config::max_file_bytes)
        return -1;
    // An exact-size heap copy, so any read past the NUL is caught.
    char* text = static_cast<char*>(std::malloc(size + 1));
    if (!text)
        return 0;
    if (size)
        std::memcpy(text, data, size);
    text[size] = '\0';

    Config out;
    NotationDiagnostics diagnostics;
    Result<> read = parseNotation(std::string_view(text, size), configRecord(), &out, diagnostics);
    if (read && !diagnostics.errors.empty())
        std::abort();
    if (!read && (read.error() != Error::ParseZon || diagnostics.errors.empty()))
        std::abort();
    DiscardSink sink;
    if (!formatConfigParseFailure(diagnostics, sink))
        std::abort();

    std::free(text);
    return 0;
}
