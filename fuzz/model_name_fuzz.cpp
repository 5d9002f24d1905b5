// libFuzzer target for player model names from other players: a name that
// passes the check never reaches outside its folder once it becomes a path,
// and building its address never writes past the buffer or ends in a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "models/model_name.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view name(reinterpret_cast<const char*>(data), size);
    if (model_name::isSafe(name)) {
        // The folder and file names the launcher makes of it, checked component by component.
        std::string path = "models/player/" + std::string(name) + "/" + std::string(name) + ".mdl";
        size_t start = 0, parts = 0;
        while (start <= path.size()) {
            size_t end = path.find_first_of("/\\", start);
            if (end == std::string::npos)
                end = path.size();
            std::string_view part(path.data() + start, end - start);
            if (part.empty() || part == "." || part == ".." || part.find(':') != std::string_view::npos)
                abort();
            ++parts;
            start = end + 1;
        }
        if (parts != 4)
            abort();
        for (unsigned char c : name) {
            if (c < 0x20 || c == 0x7F)
                abort();
        }
    }
    // Addresses into a buffer sized to the end of the input's own allocation.
    char* buffer = static_cast<char*>(malloc(256));
    size_t room = size % 257;
    auto url = model_name::buildModelInfoUrl(buffer, room, "https://models.example/", name, "mdl");
    if (url) {
        if (url->size() > room || name.size() > model_name::kMaxAddressName)
            abort();
        for (char c : *url) {
            if (c >= 'A' && c <= 'Z')
                abort();
        }
    }
    if (model_name::calcRepoIndex(name) > 31)
        abort();
    free(buffer);
    return 0;
}
