/*
 * Checks resource_path::split, which divides a resource's relative path into a folder and a file
 * name under posix or windows rules, or refuses it with Error::InvalidResourcePath. Accepted paths
 * run under both rule sets, except under windows when their folder ends in a dot. Each refused
 * path names the one rule set it is refused under. The cases show that a backslash separates only
 * under windows and that device names are refused only there. Empty parts, '..' parts, rooted
 * paths, drive letters and stream suffixes are refused.
 */
#include <gtest/gtest.h>

#include "downloads/resource_path.hpp"

using resource_path::Rules;

namespace {

// One path that must be accepted, with the folder and file name split must return for it; a path
// with no slash gives an empty folder.
struct Good {
    const char* path;
    const char* sub_dir;
    const char* file_name;
};

// One path that split must refuse, with the single rule set it is refused under.
struct Bad {
    const char* path;
    Rules rules;
};

}  // namespace

TEST(ResourcePath, SplitsPathsThatStayInside)
{
    const Good cases[] = {
        {"maps/stadium.bsp", "maps", "stadium.bsp"},
        {"stadium.bsp", "", "stadium.bsp"},
        {"sound/ambience/wind one.wav", "sound/ambience", "wind one.wav"},
        {"a/./b.txt", "a/.", "b.txt"},
        {"..hidden/..x", "..hidden", "..x"},
        {"maps/%s%n.bsp", "maps", "%s%n.bsp"},
        {"console/com10.bsp", "console", "com10.bsp"},
        {"nul_x/lpt0.wav", "nul_x", "lpt0.wav"},
        {"com\xc2\xb4/lpt\xc2\xb9\xc2\xb9.wav", "com\xc2\xb4", "lpt\xc2\xb9\xc2\xb9.wav"},  // not a port
    };
    // Each accepted case runs under both rule sets, so it passes only if both give the same folder
    // and file name.
    for (Rules rules : {Rules::posix, Rules::windows}) {
        for (const Good& c : cases) {
            // Under windows this skips "a/./b.txt", whose folder "a/." ends in a dot.
            if (rules == Rules::windows && std::string_view(c.sub_dir).ends_with('.'))
                continue;  // a name Windows would rewrite
            auto r = resource_path::split(c.path, rules);
            ASSERT_TRUE(r) << c.path;
            EXPECT_EQ(r->sub_dir, c.sub_dir) << c.path;
            EXPECT_EQ(r->file_name, c.file_name) << c.path;
        }
    }
    // A backslash is an ordinary byte on Linux and a separator on Windows.
    auto posix = resource_path::split("maps\\x.bsp", Rules::posix);
    ASSERT_TRUE(posix);
    EXPECT_EQ(posix->sub_dir, "");
    EXPECT_EQ(posix->file_name, "maps\\x.bsp");
    // Under windows both backslashes separate, and only the last one ends the folder:
    // "models\\player" stays whole.
    auto windows = resource_path::split("models\\player\\x.mdl", Rules::windows);
    ASSERT_TRUE(windows);
    EXPECT_EQ(windows->sub_dir, "models\\player");
    EXPECT_EQ(windows->file_name, "x.mdl");
    // Device names are ordinary names on Linux.
    auto device = resource_path::split("maps/nul.bsp", Rules::posix);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->file_name, "nul.bsp");
}

TEST(ResourcePath, RefusesPathsThatLeaveTheFolder)
{
    const Bad cases[] = {
        {"", Rules::posix},
        {"/etc/passwd", Rules::posix},
        {"//host/x", Rules::posix},
        {"..", Rules::posix},
        {"../x.bsp", Rules::posix},
        {"maps/../../x.bsp", Rules::posix},
        {"maps/..", Rules::posix},
        {"maps//x.bsp", Rules::posix},
        {"maps/", Rules::posix},
        {"", Rules::windows},
        {"/x.bsp", Rules::windows},
        {"\\x.bsp", Rules::windows},
        {"\\\\server\\share\\x.bsp", Rules::windows},
        {"C:x.bsp", Rules::windows},
        {"C:\\x.bsp", Rules::windows},
        {"c:/x.bsp", Rules::windows},
        {"maps/x.bsp:stream", Rules::windows},
        {"maps\\..\\..\\x.bsp", Rules::windows},
        {"maps/..\\x.bsp", Rules::windows},
        {"maps\\", Rules::windows},
        {"maps\\\\x.bsp", Rules::windows},
        {"maps/.. /x.bsp", Rules::windows},
        {"maps/.../x.bsp", Rules::windows},
        {"..\\x", Rules::windows},
        {"maps/CON", Rules::windows},
        {"maps/nul.bsp", Rules::windows},
        {"Com1.wav", Rules::windows},
        {"sound/LPT9 .wav", Rules::windows},
        {"aux/x.bsp", Rules::windows},
        {"prn .x/x.bsp", Rules::windows},
        {"conout$", Rules::windows},
        {"maps/COM\xc2\xb9.bsp", Rules::windows},  // COM followed by superscript one, in UTF-8
        {"lpt\xc2\xb3", Rules::windows},
        {"maps/com\xb2.bsp", Rules::windows},  // the same in the system's code page
        {"LPT\xb9 .wav", Rules::windows},
    };
    // Every refused case must give an empty result carrying Error::InvalidResourcePath, whichever
    // part of the path breaks the rules; the message names the rule set so a failure shows which
    // one refused.
    for (const Bad& c : cases) {
        auto r = resource_path::split(c.path, c.rules);
        ASSERT_FALSE(r) << c.path << (c.rules == Rules::windows ? " (windows)" : " (posix)");
        EXPECT_EQ(r.error(), Error::InvalidResourcePath);
    }
}
