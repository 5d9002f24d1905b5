// The argument list handed to the engine and its flattening into one command line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"

// Elements point at the process's argument strings or at constants; none is copied.
struct ArgList {
    std::string_view* items = nullptr;
    size_t len = 0;
    size_t capacity = 0;

    ~ArgList();
    Result<> append(std::string_view arg);
    bool contains(std::string_view arg) const;  // exact: same length, same bytes
};

// A NUL-terminated command line from the general allocator; len excludes the NUL.
struct CmdLine {
    char* text = nullptr;
    size_t len = 0;

    ~CmdLine();
};

Result<> buildArgList(ArgList& list, int argc, char* const* argv);
// Appends "-game" "svencoop" "-steam" "-nobreakpad", and "-nomsaa" unless "-msaa" is given.
Result<> appendEngineArgs(ArgList& list);
// Each element followed by one space, the last too, then a NUL.
Result<> flattenArgList(CmdLine& out, const ArgList& list);

// Splits a Windows command line as the Microsoft C run time splits it for argv.
// Works on UTF-16 units; the first argument is the program name.
std::vector<std::u16string> splitWindowsCommandLine(std::u16string_view line);
