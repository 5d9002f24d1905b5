#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Arena.hpp"

namespace {

TEST(Arena, BlocksAreAlignedAndApart)
{
    struct Case {
        size_t size;
        size_t align;
    };
    // Sizes around a chunk's 64 KiB, and far past it, with small and page alignments.
    const Case cases[] = {
        {1, 1}, {3, 2}, {5, 8}, {1, 16}, {24, 64}, {1, 4096}, {65536, 8}, {65536 - 8, 16}, {200000, 4096}, {7, 1}};
    Arena arena;
    std::vector<std::pair<char*, size_t>> blocks;
    for (const auto& c : cases) {
        auto* p = static_cast<char*>(arena.alloc(c.size, c.align));
        ASSERT_NE(p, nullptr) << c.size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.align, 0u) << c.size << " " << c.align;
        std::memset(p, static_cast<int>(blocks.size()), c.size);  // the whole block is writable
        blocks.emplace_back(p, c.size);
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
        for (size_t j = 0; j < blocks.size(); ++j) {
            if (i == j)
                continue;
            auto [a, a_size] = blocks[i];
            auto [b, b_size] = blocks[j];
            EXPECT_TRUE(a + a_size <= b || b + b_size <= a) << i << " overlaps " << j;
        }
        EXPECT_EQ(blocks[i].first[blocks[i].second - 1], static_cast<char>(i));  // nothing overwrote it
    }
}

TEST(Arena, OnlyTheLastBlockIsGivenBack)
{
    Arena arena;
    void* first = arena.alloc(100, 8);
    void* last = arena.alloc(100, 8);
    arena.free(first, 100);  // not the last one: stays taken
    EXPECT_NE(arena.alloc(100, 8), first);

    void* again = arena.alloc(100, 8);
    arena.free(again, 100);
    EXPECT_EQ(arena.alloc(100, 8), again);
    arena.free(nullptr, 0);
    (void)last;
}

TEST(Arena, ImpossibleSizesGiveNull)
{
    Arena arena;
    // Sizes whose chunk would overflow the address arithmetic or fill the whole address space.
    for (size_t size : {SIZE_MAX, SIZE_MAX - 4096, SIZE_MAX - 3 * 4096})
        EXPECT_EQ(arena.alloc(size, 8), nullptr) << size;
    EXPECT_NE(arena.alloc(16, 8), nullptr);  // and the arena still works
}

}  // namespace
