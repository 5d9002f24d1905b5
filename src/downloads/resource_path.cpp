#include "downloads/resource_path.hpp"

namespace resource_path {

namespace {

bool isSeparator(char c, Rules rules)
{
    return c == '/' || (rules == Rules::windows && c == '\\');
}

bool componentAllowed(std::string_view name, Rules rules)
{
    if (name.empty() || name == "..")
        return false;
    if (rules == Rules::windows) {
        // Windows drops trailing dots and spaces from names, so ". ." or "..." would mean "." or "..".
        size_t end = name.find_last_not_of(". ");
        if (end == std::string_view::npos)
            return false;
    }
    return true;
}

}  // namespace

Result<Split> split(std::string_view path, Rules rules)
{
    if (path.empty() || isSeparator(path.front(), rules))
        return fail(Error::InvalidResourcePath);
    // Drive prefixes ("C:x") and alternate data streams ("name:stream") both need a ':'.
    if (rules == Rules::windows && path.find(':') != std::string_view::npos)
        return fail(Error::InvalidResourcePath);

    size_t start = 0;
    size_t last_separator = std::string_view::npos;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !isSeparator(path[i], rules))
            continue;
        if (!componentAllowed(path.substr(start, i - start), rules))
            return fail(Error::InvalidResourcePath);
        if (i < path.size())
            last_separator = i;
        start = i + 1;
    }
    if (last_separator == std::string_view::npos)
        return Split{{}, path};
    return Split{path.substr(0, last_separator), path.substr(last_separator + 1)};
}

}  // namespace resource_path
