#pragma once
// A clock for tests of code that waits: its time advances by what is slept,
// and only a share of each sleep (1 / realDivisor, at least 1 ms) is really
// taken, so a peer on another thread still gets to act.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace kkt::test {

class SleepClock final : public platform::Clock {
  public:
    explicit SleepClock(long realDivisor = 5) : realDivisor_(realDivisor) {}

    std::int64_t now() override { return 1700000000; }
    std::chrono::steady_clock::time_point monotonic() override {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(elapsedMs.load()));
    }
    void sleepMs(long ms) override {
        if (ms <= 0) return;
        elapsedMs += ms;
        {
            std::lock_guard lock(mutex);
            sleeps.push_back(ms);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(1L, ms / realDivisor_)));
    }
    bool setTime(std::int64_t) override { return false; }

    // The sleeps so far, safe while the sleeping thread still runs.
    std::vector<long> taken() {
        std::lock_guard lock(mutex);
        return sleeps;
    }

    std::atomic<long> elapsedMs{0};
    std::mutex mutex;
    std::vector<long> sleeps;

  private:
    long realDivisor_;
};

}  // namespace kkt::test
