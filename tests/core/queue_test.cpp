#include "core/queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "tests/support/sleep_clock.h"

namespace kkt {
namespace {

TEST(ProcessingQueue, PopOnEmptyGivesDefault) {
    CoreQueue q;
    CoreTransaction t(5, 6, {7});
    EXPECT_FALSE(q.pop(t));
    EXPECT_EQ(t, CoreTransaction());
}

TEST(ProcessingQueue, ResultsByIdAndCallbacks) {
    CoreQueue q;
    EXPECT_FALSE(q.storeResult(CoreApiResult(0)));  // id 0 is refused

    int done = 0;
    ASSERT_TRUE(q.push(CoreTransaction(1, 42), [&] { ++done; }));

    CoreApiResult first(1);
    first.setId(42);
    CoreApiResult second(2);
    second.setId(42);
    EXPECT_TRUE(q.storeResult(first));
    EXPECT_TRUE(q.storeResult(second));  // replaces; the done callback stays registered
    EXPECT_EQ(done, 2);

    bool found = false;
    EXPECT_EQ(q.takeResult(42, &found).code(), 2);
    EXPECT_TRUE(found);
    EXPECT_TRUE(q.storeResult(first));  // the callback went with the result
    EXPECT_EQ(done, 2);
    q.takeResult(42, nullptr);

    EXPECT_EQ(q.takeResult(99, &found).code(), 511);
    EXPECT_FALSE(found);
    CoreTransaction drain;
    while (q.pop(drain)) {
    }
}

TEST(ProcessingQueue, DestroyedObjectDropsItsCallbacks) {
    CoreQueue consumer;
    int done = 0;
    {
        CoreQueue producer;
        producer.push(CoreTransaction(1, 7), [&] { ++done; });
    }
    CoreTransaction t;
    EXPECT_TRUE(consumer.pop(t));  // the transaction itself stays queued
    EXPECT_EQ(t.id(), 7u);
    CoreApiResult r(1);
    r.setId(7);
    EXPECT_TRUE(consumer.storeResult(r));
    EXPECT_EQ(done, 0);  // the producer's callback is gone with it
    consumer.takeResult(7, nullptr);
}

// The host thread blocks in exec while the main thread, shaped as the main
// loop, pops, runs and stores, and sleeps on the queue while it is empty.
// With the system clock both sides wait on the queue's signals; under a test
// clock they sleep that clock's time instead.
TEST(ProcessingQueue, ExecAcrossTwoThreads) {
    for (const bool testClock : {false, true}) {
        test::SleepClock clock;
        if (testClock) platform::setClock(&clock);
        std::thread mainLoop([] {
            CoreQueue q;
            for (;;) {
                CoreTransaction t;
                if (!q.pop(t)) {
                    q.waitForTransaction();
                    continue;
                }
                if (t.code() == 0) return;  // told to stop
                CoreApiResult r(static_cast<std::uint16_t>(t.code() + 1), t.data());
                r.setId(t.id());
                q.storeResult(r);
            }
        });
        CoreQueue host;
        for (std::uint32_t i = 1; i <= 20; ++i) {
            CoreApiResult out;
            ASSERT_TRUE(host.exec(CoreTransaction(100, i, {static_cast<std::uint8_t>(i)}), out));
            EXPECT_EQ(out.code(), 101);
            EXPECT_EQ(out.id(), i);
            EXPECT_EQ(out.data(), Bytes{static_cast<std::uint8_t>(i)});
            // The main loop is asleep on the empty queue before the next one.
            if (i % 5 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(host.size(), 0u);
        host.push(CoreTransaction(0, 999), nullptr);
        mainLoop.join();
        platform::setClock(nullptr);
        if (testClock) {
            EXPECT_FALSE(clock.taken().empty()) << "the waits took no test time";
        }
    }
}

}  // namespace
}  // namespace kkt
