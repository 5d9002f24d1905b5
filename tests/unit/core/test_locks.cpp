#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
    std::atomic<int> waiting{0};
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
    ASSERT_TRUE(eventually([&] { return io.waiting == 1; }));
    EXPECT_EQ(m.impl.load(), 2u);
    m.unlock(io);
    ASSERT_TRUE(eventually([&] { return second_holds.load(); }));
    EXPECT_EQ(m.impl.load(), 2u);  // a thread that waited keeps the word at 2
    release = true;
    second.join();
    EXPECT_EQ(m.impl.load(), 0u);
}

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
    EXPECT_EQ(events.size(), 0u);
    rw.unlockShared();
    ASSERT_TRUE(eventually([&] { return events.size() == 1; }));
    writer_release = true;
    writer.join();
    late_reader.join();
    EXPECT_EQ(events.list(), (std::vector<std::string>{"writer in", "writer out", "late reader in"}));
    EXPECT_EQ(rw.impl.state.load(), 0u);
}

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
    EXPECT_EQ(rw.impl.readers_gone.load(), 0u);
}

}  // namespace
