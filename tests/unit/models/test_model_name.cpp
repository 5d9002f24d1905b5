#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "models/PlayerModelDb.hpp"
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
        {"com\xc2\xb9", false},  // superscript one: COM1 to the system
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

// Each name stays one path segment of the address, however the server reads it.
TEST(ModelName, AddressEncodesEveryByteOutsideTheUnreservedSet)
{
    struct Case {
        std::string name;
        std::string segment;
    };
    const Case cases[] = {
        {"a#b", "a%23b"},  // a fragment would drop the rest of the address
        {"a?b", "a%3Fb"},  // a query
        {"%2e%2e", "%252e%252e"},  // ".." once decoded
        {"a%2fb", "a%252fb"},  // "a/b" once decoded
        {"x y", "x%20y"},
        {"Mr.Kate-2_v~1", "mr.kate-2_v~1"},
        {"caf\xc3\xa9", "caf%C3%A9"},
    };
    char buffer[256];
    for (const auto& c : cases) {
        std::string lower = c.name;
        for (char& ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        auto url = model_name::buildModelInfoUrl(buffer, sizeof buffer, "https://m.test/", c.name, "mdl");
        ASSERT_TRUE(url) << c.name;
        EXPECT_EQ(*url,
            "https://m.test/scmodels_data_" + std::to_string(model_name::calcRepoIndex(lower)) + "/models/player/" +
                c.segment + "/" + c.segment + ".mdl")
            << c.name;
    }
    // The longest name with every byte encoded still fits the address buffer behind a base address like ours.
    EXPECT_TRUE(model_name::buildModelInfoUrl(buffer, sizeof buffer, "https://models.example.org/",
        std::string(model_name::kMaxAddressName, '#'), "bmp"));
}

// The build refuses a model server address longer than MOVRIK_MODEL_SERVER_MAX_LENGTH: the longest address there
// is fills the buffer exactly behind one of that length and does not fit behind one byte more.
TEST(ModelName, LongestAddressFitsBehindTheLongestServerAddressTheBuildAccepts)
{
    // Every byte written as %XX, under a two-digit repository number.
    std::string name(model_name::kMaxAddressName, '\x80');
    while (model_name::calcRepoIndex(name) < 10)
        name.assign(name.size(), static_cast<char>(name[0] + 1));
    char buffer[PlayerModelDb::kUrlSize];
    for (size_t length : {MOVRIK_MODEL_SERVER_MAX_LENGTH, MOVRIK_MODEL_SERVER_MAX_LENGTH + 1}) {
        std::string server = "https://" + std::string(length - 9, 'm') + "/";
        auto url = model_name::buildModelInfoUrl(buffer, sizeof buffer, server, name, "mdl");
        if (length == MOVRIK_MODEL_SERVER_MAX_LENGTH) {
            ASSERT_TRUE(url);
            EXPECT_EQ(url->size(), sizeof buffer);
        } else {
            ASSERT_FALSE(url);
            EXPECT_EQ(url.error(), Error::NoSpaceLeft);
        }
    }
}

}  // namespace
