#include "downloads/resource_path.hpp"

#include <initializer_list>

namespace resource_path {

namespace {

bool isSeparator(char c, Rules rules)
{
    return c == '/' || (rules == Rules::windows && c == '\\');
}

bool equalsNoCase(std::string_view text, std::string_view upper)
{
    if (text.size() != upper.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i])
            return false;
    }
    return true;
}

// 1 to 9, and the superscript digits one to three, which the system takes for 1 to 3: as its code page
// writes them (one byte) or as UTF-8 (two).
bool isPortNumber(std::string_view digit)
{
    auto superscript = [](char c) { return c == '\xB9' || c == '\xB2' || c == '\xB3'; };
    if (digit.size() == 1)
        return (digit[0] >= '1' && digit[0] <= '9') || superscript(digit[0]);
    return digit.size() == 2 && digit[0] == '\xC2' && superscript(digit[1]);
}

// CON, NUL, COM1 and the like name devices in any folder, also with an extension ("nul.bsp") or trailing
// spaces: a file of that name would write to the device, or block on it.
bool isDeviceName(std::string_view name)
{
    std::string_view stem = name.substr(0, name.find('.'));
    stem = stem.substr(0, stem.find_last_not_of(' ') + 1);
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (equalsNoCase(stem, device))
            return true;
    }
    return stem.size() >= 4 && (equalsNoCase(stem.substr(0, 3), "COM") || equalsNoCase(stem.substr(0, 3), "LPT")) &&
        isPortNumber(stem.substr(3));
}

bool componentAllowed(std::string_view name, Rules rules)
{
    if (name.empty() || name == "..")
        return false;
    if (rules == Rules::windows) {
        // Windows drops trailing dots and spaces from names, so ". ." or "..." would mean "." or "..".
        size_t end = name.find_last_not_of(". ");
        if (end == std::string_view::npos || isDeviceName(name))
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
