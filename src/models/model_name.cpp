#include "models/model_name.hpp"

#include <cstring>

#include "core/fmt.hpp"
#include "downloads/resource_path.hpp"

namespace model_name {

bool isSafe(std::string_view name)
{
    // "." would put the files beside the other models' folders instead of in its own.
    if (name.empty() || name == "." || name.find("..") != std::string_view::npos)
        return false;
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == ':')
            return false;
    }
    // On Windows also no device name ("CON", "nul.x") and nothing the system rewrites into "." or "..".
    return resource_path::split(name).has_value();
}

uint32_t calcRepoIndex(std::string_view lower_name)
{
    uint32_t h = 0;
    for (char c : lower_name)
        h = (h * 31 + static_cast<unsigned char>(c)) % 15485863;
    return h & 31;
}

Result<std::string_view> buildModelInfoUrl(
    char* out, size_t out_size, std::string_view domain, std::string_view name, std::string_view extension)
{
    if (name.size() > kMaxAddressName)
        return fail(Error::OutOfMemory);
    char lower[kMaxAddressName];
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    std::string_view lowered(lower, name.size());
    // Another player's name must stay one path segment of the address: "#" would end the path, "?" start
    // a query, and "%2f" name another folder once the server decodes it.
    char encoded[3 * kMaxAddressName];
    size_t encoded_len = 0;
    for (char c : lowered) {
        auto byte = static_cast<unsigned char>(c);
        bool unreserved =
            (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            encoded[encoded_len++] = c;
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            encoded[encoded_len++] = '%';
            encoded[encoded_len++] = kHex[byte >> 4];
            encoded[encoded_len++] = kHex[byte & 15];
        }
    }
    std::string_view segment(encoded, encoded_len);
    fmt::FixedSink sink(out, out_size);
    fmt::format(
        sink, "{}scmodels_data_{}/models/player/{}/{}.{}", domain, calcRepoIndex(lowered), segment, segment, extension);
    if (sink.overflowed())
        return fail(Error::NoSpaceLeft);
    return sink.text();
}

}  // namespace model_name
