/*
 * Builds the engine's argument list from the process arguments plus fixed engine flags, then
 * flattens it into one space-separated command line; separately, splits a Windows UTF-16 command
 * line into arguments. The list stores only views, so the strings it was built from must outlive
 * it and any flattening. Allocation failures come back as OutOfMemory.
 */
#include "app/args.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

ArgList::~ArgList()
{
    std::free(items);
}

Result<> ArgList::append(std::string_view arg)
{
    if (len == capacity) {
        // Capacity starts at 16 and doubles; a failed realloc leaves the old block and length
        // untouched, so the list stays usable.
        size_t grown = capacity ? capacity * 2 : 16;
        auto* p = static_cast<std::string_view*>(std::realloc(items, grown * sizeof *items));
        if (!p)
            return fail(Error::OutOfMemory);
        items = p;
        capacity = grown;
    }
    new (&items[len++]) std::string_view(arg);
    return {};
}

bool ArgList::contains(std::string_view arg) const
{
    for (size_t i = 0; i < len; ++i) {
        if (items[i] == arg)
            return true;
    }
    return false;
}

CmdLine::~CmdLine()
{
    std::free(text);
}

Result<> buildArgList(ArgList& list, int argc, char* const* argv)
{
    for (int i = 0; i < argc; ++i) {
        if (auto r = list.append(argv[i]); !r)
            return r;
    }
    return {};
}

Result<> appendEngineArgs(ArgList& list)
{
    for (std::string_view arg : {"-game", "svencoop", "-steam", "-nobreakpad"}) {
        if (auto r = list.append(arg); !r)
            return r;
    }
    if (!list.contains("-msaa"))
        return list.append("-nomsaa");
    return {};
}

Result<> flattenArgList(CmdLine& out, const ArgList& list)
{
    size_t length = 0;
    for (size_t i = 0; i < list.len; ++i)
        length += list.items[i].size() + 1;
    auto* text = static_cast<char*>(std::malloc(length + 1));
    if (!text)
        return fail(Error::OutOfMemory);
    char* at = text;
    for (size_t i = 0; i < list.len; ++i) {
        std::memcpy(at, list.items[i].data(), list.items[i].size());
        at += list.items[i].size();
        *at++ = ' ';
    }
    *at = '\0';
    // The old text is freed only after the new block exists, so a failed allocation leaves out
    // unchanged.
    std::free(out.text);
    out.text = text;
    out.len = length;
    return {};
}

std::vector<std::u16string> splitWindowsCommandLine(std::u16string_view line)
{
    std::vector<std::u16string> args;
    size_t i = 0;
    auto is_blank = [](char16_t c) { return c == u' ' || c == u'\t'; };

    // The program name: quotes toggle, backslashes are plain characters.
    std::u16string program;
    bool quoted = false;
    for (; i < line.size(); ++i) {
        char16_t c = line[i];
        if (c == u'"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && is_blank(c))
            break;
        program.push_back(c);
    }
    // A line that is empty or starts with a blank yields an empty program name, so the result
    // always has at least one element.
    args.push_back(std::move(program));

    for (;;) {
        while (i < line.size() && is_blank(line[i]))
            ++i;
        if (i >= line.size())
            break;
        std::u16string arg;
        bool in_quotes = false;
        while (i < line.size()) {
            char16_t c = line[i];
            if (!in_quotes && is_blank(c))
                break;
            if (c == u'\\') {
                size_t backslashes = 0;
                while (i < line.size() && line[i] == u'\\') {
                    ++backslashes;
                    ++i;
                }
                // Backslashes count only before a quote: 2n of them give n backslashes and the
                // quote toggles quoting, 2n+1 give n backslashes and a literal quote, so three
                // backslashes then a quote give one backslash and a quote.
                if (i < line.size() && line[i] == u'"') {
                    arg.append(backslashes / 2, u'\\');
                    if (backslashes % 2 == 1) {
                        arg.push_back(u'"');
                        ++i;
                    }
                } else {
                    arg.append(backslashes, u'\\');
                }
                continue;
            }
            if (c == u'"') {
                // Inside quotes, a doubled quote is a literal quote.
                if (in_quotes && i + 1 < line.size() && line[i + 1] == u'"') {
                    arg.push_back(u'"');
                    i += 2;
                    continue;
                }
                in_quotes = !in_quotes;
                ++i;
                continue;
            }
            arg.push_back(c);
            ++i;
        }
        args.push_back(std::move(arg));
    }
    return args;
}
