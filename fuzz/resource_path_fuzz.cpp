// libFuzzer target for the judge of server-supplied resource paths: any
// bytes, under both rule sets, must either be refused or split into parts
// that stay inside the download folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "downloads/resource_path.hpp"

namespace {

void check(std::string_view path, resource_path::Rules rules)
{
    auto split = resource_path::split(path, rules);
    if (!split)
        return;
    bool windows = rules == resource_path::Rules::windows;
    auto separator = [&](char c) { return c == '/' || (windows && c == '\\'); };
    if (split->file_name.empty() || path.empty() || separator(path.front()))
        abort();
    if (windows && path.find(':') != std::string_view::npos)
        abort();
    // The parts put back together are the path itself.
    size_t sub = split->sub_dir.size();
    if (sub == 0 ? split->file_name != path
                 : (sub + 1 + split->file_name.size() != path.size() || !separator(path[sub]) ||
                       path.substr(0, sub) != split->sub_dir))
        abort();
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !separator(path[i]))
            continue;
        std::string_view component = path.substr(start, i - start);
        if (component.empty() || component == "..")
            abort();
        if (windows && component.find_last_not_of(". ") == std::string_view::npos)
            abort();
        start = i + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The engine hands over a NUL-terminated text, so the path ends at the first NUL.
    std::string_view path(reinterpret_cast<const char*>(data), size);
    path = path.substr(0, path.find('\0'));
    check(path, resource_path::Rules::posix);
    check(path, resource_path::Rules::windows);
    return 0;
}
