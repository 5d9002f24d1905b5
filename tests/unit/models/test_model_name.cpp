#include <gtest/gtest.h>

#include <string>

#include "models/model_name.hpp"

namespace {

TEST(ModelName, OnlyNamesThatStayInTheirFolderAreSafe)
{
    struct Case {
        std::string name;
        bool safe;
    };
    const Case cases[] = {
        {"Abc", true},
        {"helmet_v2", true},
        {"a.b", true},
        {"x y", true},
        {"caf\xc3\xa9", true},
        {std::string(259, 'n'), true},
        {"", false},
        {".", false},
        {"..", false},
        {"../etc", false},
        {"a..b", false},
        {"a/b", false},
        {"/abs", false},
        {"a\\b", false},
        {"..\\x", false},
        {"C:", false},
        {"c:model", false},
        {"tab\tname", false},
        {"new\nline", false},
        {std::string("nul\0x", 5), false},
        {"del\x7f", false},
        {"\x1b[31m", false},
#if defined(_WIN32)
        {"CON", false},  // a device in every folder
        {"nul.v2", false},
        {". .", false},  // Windows would name the folder "."
#else
        {"CON", true},
#endif
    };
    for (const auto& c : cases)
        EXPECT_EQ(model_name::isSafe(c.name), c.safe) << c.name;
}

TEST(ModelName, RepositoryIndexHasNoLeadingZero)
{
    EXPECT_EQ(model_name::calcRepoIndex("abc"), 2u);  // h = 96354
    EXPECT_EQ(model_name::calcRepoIndex(""), 0u);
    // Long names stay below the modulus at every step.
    EXPECT_LT(model_name::calcRepoIndex(std::string(200, '\xff')), 32u);
    char buffer[256];
    for (std::string name : {"abc", "b", "zz", "kate", "gordon"}) {
        uint32_t index = model_name::calcRepoIndex(name);
        auto url = model_name::buildModelInfoUrl(buffer, sizeof buffer, "https://m.test/", name, "mdl");
        ASSERT_TRUE(url);
        EXPECT_EQ(*url,
            "https://m.test/scmodels_data_" + std::to_string(index) + "/models/player/" + name + "/" + name + ".mdl");
    }
}

TEST(ModelName, AddressUsesTheLowerCaseNameAndFitsOrFails)
{
    char buffer[256];
    auto url = model_name::buildModelInfoUrl(buffer, sizeof buffer, "https://m.test/", "Abc", "bmp");
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, "https://m.test/scmodels_data_2/models/player/abc/abc.bmp");

    // The lengths that decide: 32 bytes still lower-cased, 33 and more not; an exact fit, one byte short.
    auto fullLength = [](const std::string& name) {
        std::string lower(name.size(), 'q');
        size_t digits = model_name::calcRepoIndex(lower) > 9 ? 2 : 1;
        return std::string_view("https://m.test/").size() + 14 + digits + 15 + 2 * name.size() + 1 + 4;
    };
    for (size_t len : {1, 5, 32}) {
        std::string name(len, 'Q');
        auto exact = model_name::buildModelInfoUrl(buffer, fullLength(name), "https://m.test/", name, "mdl");
        ASSERT_TRUE(exact) << len;
        EXPECT_EQ(exact->size(), fullLength(name));
        auto shorter = model_name::buildModelInfoUrl(buffer, fullLength(name) - 1, "https://m.test/", name, "mdl");
        ASSERT_FALSE(shorter);
        EXPECT_EQ(shorter.error(), Error::NoSpaceLeft);
    }
    for (size_t len : {33, 60, 200}) {
        auto got =
            model_name::buildModelInfoUrl(buffer, sizeof buffer, "https://m.test/", std::string(len, 'q'), "mdl");
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), Error::OutOfMemory);
    }
}

}  // namespace
