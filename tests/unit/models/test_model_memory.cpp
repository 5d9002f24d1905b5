// A name whose tried mark cannot be stored must not be reported on every set-up. This file replaces the
// page allocator under every arena for the whole test program, so it is a program of its own; the pages
// are refused only while a test has armed it.
#include <atomic>
#include <new>

#include "core/pages.hpp"
#include "player_models.hpp"

namespace {
std::atomic<bool> refuse_pages{false};
constexpr std::align_val_t kPageAlignment{4096};
}  // namespace

// Whole pages of the general allocator stand in for the system's.
namespace pages {

void* map(size_t size) noexcept
{
    return refuse_pages.load() ? nullptr : ::operator new(size, kPageAlignment, std::nothrow);
}

void unmap(void* block, size_t) noexcept
{
    ::operator delete(block, kPageAlignment);
}

}  // namespace pages

namespace {

TEST_F(PlayerModels, NameWhoseTriedMarkCannotBeStoredIsReportedOnce)
{
    choose(0, "wanted");
    choose(1, "../away");
    refuse_pages = true;
    for (int round = 0; round < 3; ++round) {
        draw(0);
        draw(1);
    }
    refuse_pages = false;
    EXPECT_EQ(test::consoleLines(),
        (std::vector<std::string>{"renderer: looking for player model wanted\n",
            "renderer: failed to queue model wanted for download with OutOfMemory\n",
            "renderer: failed to queue model ../away for download with InvalidModelName\n"}));
    EXPECT_TRUE(tasks(client.task_list).empty());

    // The reset command forgets it like any tried name; with memory again it is queued.
    command_handler();
    draw(0);
    EXPECT_EQ(tasks(client.task_list).size(), 2u);
}

}  // namespace
