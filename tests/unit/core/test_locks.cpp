/*
 * Tests the word-based mutex and reader-writer lock by running them against WatchedIo, which
 * forwards to the system's waits but counts the threads inside a wait and can make cancelable
 * waits fail. Tests poll that count with eventually() to know a thread has reached its wait before
 * acting, so handoffs are checked in a fixed order rather than by timing alone. LockTest points
 * globals::io at the watched Io for each test, and ProcessStateGuard puts the process state back
 * afterwards. The tests check the lock words after each step, that canceled waits leave a lock
 * usable, the order of writers and late readers, ordering under a sanitizer build, and a mixed
 * stress run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/MutexWrapper.hpp"
#include "core/RwLockWrapper.hpp"
#include "core/globals.hpp"
#include "process_state.hpp"

namespace {

using namespace std::chrono_literals;

// The system's waits, plus a count of threads inside a wait and a switch
// that makes cancelable waits end with Canceled.
class WatchedIo final : public Io {
public:
    // Raised before and lowered after each underlying wait, so waiting == N means N threads have
    // entered a wait and not yet come back from it.
    std::atomic<int> waiting{0};
    // Read both before and after the wait: a wait entered while set fails at once, and one that
    // returns after it was set also reports Canceled; waitUncancelable never reads it.
    std::atomic<bool> cancel{false};

    Result<> wait(const std::atomic<uint32_t>& word, uint32_t expected) override
    {
        if (cancel)
            return fail(Error::Canceled);
        ++waiting;
        systemIo().waitUncancelable(word, expected);
        --waiting;
        return cancel ? Result<>(fail(Error::Canceled)) : Result<>{};
    }
    void waitUncancelable(const std::atomic<uint32_t>& word, uint32_t expected) override
    {
        ++waiting;
        systemIo().waitUncancelable(word, expected);
        --waiting;
    }
    void wake(const std::atomic<uint32_t>& word, uint32_t n) override { systemIo().wake(word, n); }
    Result<> sleep(uint64_t ns) override { return systemIo().sleep(ns); }
};

// Polls pred about once a millisecond, up to 2000 times, so roughly two seconds; returning false
// lets ASSERT_TRUE report a stuck test instead of hanging.
template <class Pred>
bool eventually(Pred pred)
{
    for (int i = 0; i < 2000; ++i) {
        if (pred())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// A mutex-guarded list, so entries from several threads keep the order in which they happened;
// list() returns a copy taken under the lock.
class Events {
public:
    void add(std::string e)
    {
        std::lock_guard g(m_);
        list_.push_back(std::move(e));
    }
    std::vector<std::string> list()
    {
        std::lock_guard g(m_);
        return list_;
    }
    size_t size() { return list().size(); }

private:
    std::mutex m_;
    std::vector<std::string> list_;
};

struct LockTest : ::testing::Test {
    WatchedIo io;
    ProcessStateGuard state;  // after io: globals::io is put back before io goes
    void SetUp() override { globals::io = &io; }
};

// The tests read the mutex word as 0 for free and 1 for held with no waiter; a failed tryLock must
// leave the 1 untouched.
TEST_F(LockTest, TryLockTakesOnlyAFreeLock)
{
    MutexWrapper m;
    EXPECT_TRUE(m.tryLock());
    EXPECT_EQ(m.impl.load(), 1u);
    EXPECT_FALSE(m.tryLock());
    EXPECT_EQ(m.impl.load(), 1u);
    m.unlock(io);
    EXPECT_EQ(m.impl.load(), 0u);
}

// The second thread finds the lock held, marks the word 2 and waits; the test checks the word only
// after waiting == 1 shows that thread is in its wait.
TEST_F(LockTest, ContendedMutexHandsOverThroughStateTwo)
{
    MutexWrapper m;
    m.lockUncancelable(io);
    std::atomic<bool> second_holds{false};
    std::atomic<bool> release{false};
    std::thread second([&] {
        ASSERT_TRUE(m.lock(io));
        second_holds = true;
        while (!release)
            std::this_thread::sleep_for(1ms);
        m.unlock(io);
    });
    // Until the second thread is counted as waiting, the word may still be 1, so checking for 2
    // earlier would be a race in the test.
    ASSERT_TRUE(eventually([&] { return io.waiting == 1; }));
    EXPECT_EQ(m.impl.load(), 2u);
    m.unlock(io);
    ASSERT_TRUE(eventually([&] { return second_holds.load(); }));
    EXPECT_EQ(m.impl.load(), 2u);  // a thread that waited keeps the word at 2
    release = true;
    second.join();
    EXPECT_EQ(m.impl.load(), 0u);
}

// With cancel set, WatchedIo::wait fails at once, so lock() gives up; tryLock succeeding and the
// word reaching 0 afterwards show the failed waiter left nothing behind.
TEST_F(LockTest, CanceledMutexWaitLeavesLockUntaken)
{
    MutexWrapper m;
    m.lockUncancelable(io);
    io.cancel = true;
    std::thread waiter([&] { EXPECT_EQ(m.lock(io).error(), Error::Canceled); });
    waiter.join();
    io.cancel = false;
    m.unlock(io);
    EXPECT_TRUE(m.tryLock());
    m.unlock(io);
    EXPECT_EQ(m.impl.load(), 0u);
}

// The writer blocks behind the first reader; the late reader must then queue behind the writer
// rather than join the reader already inside.
TEST_F(LockTest, WriterWaitsForReaderAndNewReadersQueueBehindIt)
{
    RwLockWrapper rw;
    Events events;
    rw.lockSharedUncancelable(io);
    std::atomic<bool> writer_release{false};
    std::thread writer([&] {
        rw.lockUncancelable(io);
        events.add("writer in");
        while (!writer_release)
            std::this_thread::sleep_for(1ms);
        events.add("writer out");
        rw.unlock(io);
    });
    ASSERT_TRUE(eventually([&] { return io.waiting == 1; }));  // the writer waits for the reader
    std::thread late_reader([&] {
        rw.lockSharedUncancelable(io);
        events.add("late reader in");
        rw.unlockShared();
    });
    ASSERT_TRUE(eventually([&] { return io.waiting == 2; }));  // the late reader queues behind
    // No thread has got in yet: the writer waits for the reader and the late reader waits for the
    // writer.
    EXPECT_EQ(events.size(), 0u);
    rw.unlockShared();
    // The first reader leaving lets in only the writer; the late reader stays out until the writer
    // unlocks.
    ASSERT_TRUE(eventually([&] { return events.size() == 1; }));
    writer_release = true;
    writer.join();
    late_reader.join();
    EXPECT_EQ(events.list(), (std::vector<std::string>{"writer in", "writer out", "late reader in"}));
    EXPECT_EQ(rw.impl.state.load(), 0u);
}

// With two readers inside, the first leaving must not let the writer in; the 20ms sleep gives a
// wrongly woken writer time to set writer_in.
TEST_F(LockTest, LastReaderToLeaveWakesTheWriter)
{
    RwLockWrapper rw;
    rw.lockSharedUncancelable(io);
    rw.lockSharedUncancelable(io);  // two readers inside at once
    std::atomic<bool> writer_in{false};
    std::thread writer([&] {
        rw.lockUncancelable(io);
        writer_in = true;
        rw.unlock(io);
    });
    ASSERT_TRUE(eventually([&] { return io.waiting == 1; }));
    rw.unlockShared();
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(writer_in);
    rw.unlockShared();
    writer.join();
    EXPECT_TRUE(writer_in);
}

// Plain data under the lock: a sanitizer build sees every unordered access.
// The threads meet only through relaxed flags, which order nothing, so the
// lock alone must carry each reader's section to the writer.
TEST_F(LockTest, EveryReaderSectionHappensBeforeTheNextWriter)
{
    RwLockWrapper rw;
    // Static, not on the stack: the sanitizer keeps only a few accesses per
    // word, and earlier tests' stack traffic could push the first read out.
    static int guarded;
    guarded = 0;
    std::atomic<int> inside{0};
    std::atomic<bool> go_first{false}, first_out{false}, go_second{false};
    int first_saw = -1, second_saw = -1;
    // Each reader takes the shared lock, announces itself, then spins until its own flag allows
    // the read; the first also reports when it has unlocked.
    auto reader = [&](std::atomic<bool>& go, int& saw, std::atomic<bool>* out) {
        rw.lockSharedUncancelable(io);
        inside.fetch_add(1, std::memory_order_relaxed);
        while (!go.load(std::memory_order_relaxed))
            std::this_thread::yield();
        saw = guarded;
        rw.unlockShared();
        if (out)
            out->store(true, std::memory_order_relaxed);
    };
    std::thread first(reader, std::ref(go_first), std::ref(first_saw), &first_out);
    std::thread second(reader, std::ref(go_second), std::ref(second_saw), nullptr);
    // Both readers hold the lock before the writer starts, so the writer can only get in once both
    // have left.
    ASSERT_TRUE(eventually([&] { return inside.load(std::memory_order_relaxed) == 2; }));
    std::thread writer([&] {
        rw.lockUncancelable(io);
        guarded = 1;
        rw.unlock(io);
    });
    ASSERT_TRUE(eventually([&] { return io.waiting == 1; }));
    // The readers leave one at a time: the first while the second still holds, then the second, so
    // both unlock paths must hand their read to the writer.
    go_first.store(true, std::memory_order_relaxed);
    ASSERT_TRUE(eventually([&] { return first_out.load(std::memory_order_relaxed); }));
    go_second.store(true, std::memory_order_relaxed);
    first.join();
    second.join();
    writer.join();
    // Both reads happened before the writer could enter, so each must have seen 0.
    EXPECT_EQ(first_saw, 0);
    EXPECT_EQ(second_saw, 0);
    EXPECT_EQ(guarded, 1);
    EXPECT_EQ(rw.impl.state.load(), 0u);
}

// Readers, both kinds of writer and the mutex at once: every reader sees the
// pair whole and no increment is lost.
TEST_F(LockTest, MixedStress)
{
    RwLockWrapper rw;
    MutexWrapper m;
    struct {
        int a = 0, b = 0;
    } pair;
    int counted = 0;
    std::atomic<int> torn{0};
    constexpr int kThreads = 6, kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Per thread, case 0 is the uncancelable writer, case 1 the cancelable one and
                // cases 2 and 3 readers; over 2000 rounds each value comes up 500 times, so each
                // thread writes 1000 times and six threads write 6000, half of kThreads * kRounds.
                switch ((t + i) % 4) {
                case 0:
                    rw.lockUncancelable(io);
                    ++pair.a;
                    ++pair.b;
                    rw.unlock(io);
                    break;
                case 1:
                    // cancel stays false here, so this lock always succeeds; the check keeps the
                    // code from touching the pair without the lock.
                    if (rw.lock(io)) {
                        ++pair.a;
                        ++pair.b;
                        rw.unlock(io);
                    }
                    break;
                default:
                    rw.lockSharedUncancelable(io);
                    if (pair.a != pair.b)
                        ++torn;
                    rw.unlockShared();
                    break;
                }
                // Even rounds use the uncancelable mutex path and odd rounds the cancelable one;
                // every round increments, so counted must reach 6 * 2000.
                if (i % 2 == 0) {
                    m.lockUncancelable(io);
                    ++counted;
                    m.unlock(io);
                } else if (m.lock(io)) {
                    ++counted;
                    m.unlock(io);
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(pair.a, kThreads * kRounds / 2);  // half the rounds write
    EXPECT_EQ(pair.a, pair.b);
    EXPECT_EQ(counted, kThreads * kRounds);
    EXPECT_EQ(rw.impl.state.load(), 0u);
    EXPECT_EQ(m.impl.load(), 0u);
}

// A writer canceled while a reader holds must undo what it did to the lock, or the later writer
// could not get in after the reader leaves.
TEST_F(LockTest, CanceledWriterLeavesLockAsBefore)
{
    RwLockWrapper rw;
    rw.lockSharedUncancelable(io);
    io.cancel = true;
    std::thread writer([&] { EXPECT_EQ(rw.lock(io).error(), Error::Canceled); });
    writer.join();
    io.cancel = false;
    // The reader still holds; after it leaves a later writer gets the lock.
    rw.unlockShared();
    std::thread later([&] {
        ASSERT_TRUE(rw.lock(io));
        rw.unlock(io);
    });
    later.join();
    EXPECT_EQ(rw.impl.state.load(), 0u);
    // readers_gone also returns to 0, so the canceled writer left no count behind.
    EXPECT_EQ(rw.impl.readers_gone.load(), 0u);
}

}  // namespace
