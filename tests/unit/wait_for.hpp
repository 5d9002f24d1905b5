// Waits for another thread's work to show: polls the condition for up to 20 s, room enough for a slow or
// emulated machine. True when it held.
#pragma once

#include <chrono>
#include <thread>

namespace test {

inline bool waitFor(auto condition)
{
    using namespace std::chrono_literals;
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
        if (condition())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

}  // namespace test
