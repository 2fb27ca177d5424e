#include "core/queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

// The host thread blocks in exec while the main thread pops, runs and stores.
TEST(ProcessingQueue, ExecAcrossTwoThreads) {
    std::atomic<bool> stop{false};
    std::thread mainLoop([&] {
        CoreQueue q;
        while (!stop) {
            CoreTransaction t;
            if (q.pop(t)) {
                CoreApiResult r(static_cast<std::uint16_t>(t.code() + 1), t.data());
                r.setId(t.id());
                q.storeResult(r);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    CoreQueue host;
    for (std::uint32_t i = 1; i <= 20; ++i) {
        CoreApiResult out;
        ASSERT_TRUE(host.exec(CoreTransaction(100, i, {static_cast<std::uint8_t>(i)}), out));
        EXPECT_EQ(out.code(), 101);
        EXPECT_EQ(out.id(), i);
        EXPECT_EQ(out.data(), Bytes{static_cast<std::uint8_t>(i)});
    }
    EXPECT_EQ(host.size(), 0u);
    stop = true;
    mainLoop.join();
}

}  // namespace
}  // namespace kkt
