/*
 * Passes transactions from the thread that calls exec or push to the one that pops them, and
 * passes their results back by transaction id. exec registers a callback, appends the transaction
 * to the FIFO and sleeps on a signal of its own; the consumer pops, does the work and calls
 * storeResult, which files the result and fires that callback, after which exec takes the result
 * out. Every queue object works on the same containers, so an object's own state is little more
 * than the ids it registered callbacks for.
 */
#include "core/queue.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <queue>

#include "platform/platform.h"

namespace kkt {
namespace {

// The process-wide containers, created on first use and kept until exit.
struct SharedQueueState {
    std::shared_ptr<std::queue<CoreTransaction, std::deque<CoreTransaction>>> fifo =
        std::make_shared<std::queue<CoreTransaction, std::deque<CoreTransaction>>>();
    std::shared_ptr<std::map<std::uint32_t, CoreApiResult>> results =
        std::make_shared<std::map<std::uint32_t, CoreApiResult>>();
    std::shared_ptr<std::map<std::uint32_t, DoneCallback>> done =
        std::make_shared<std::map<std::uint32_t, DoneCallback>>();
    std::mutex queueMutex;
    std::condition_variable queued;  // with queueMutex: the FIFO got a transaction
    std::mutex resultsMutex;
};

constexpr long kTestClockPollMs = 20;

// Blocks until ready() holds under m. On the system clock cv wakes it; a test
// clock's time moves only by its sleeps, so under one it looks every 20 ms.
template <class Ready>
void waitUntil(std::mutex& m, std::condition_variable& cv, Ready ready) {
    std::unique_lock lock(m);
    if (platform::systemClockInUse()) {
        // The predicate is tested under the mutex before sleeping, so a notification sent before
        // this point is not lost, and a spurious wake-up goes back to waiting.
        cv.wait(lock, ready);
        return;
    }
    while (!ready()) {
        // Released for the sleep, or the other thread could never take the mutex to make ready()
        // true.
        lock.unlock();
        platform::clock().sleepMs(kTestClockPollMs);
        lock.lock();
    }
}

// What exec waits on: set by the done callback on the main thread.
struct DoneSignal {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
};

SharedQueueState& shared() {
    static SharedQueueState* s = new SharedQueueState;  // never destroyed: threads may outlive main
    return *s;
}

}  // namespace

ProcessingQueue::ProcessingQueue() : token_(std::make_unique<std::uint8_t>(0)) {
    shared();
}

ProcessingQueue::~ProcessingQueue() {
    auto& s = shared();
    std::lock_guard lock(s.resultsMutex);
    // Only callbacks are dropped, so none registered through this object fires after it is gone.
    // Results already stored stay in the shared map.
    for (auto id : ownIds_) {
        s.done->erase(id);
    }
}

bool ProcessingQueue::exec(const CoreTransaction& t, CoreApiResult& out) {
    // Shared with the callback, which keeps the signal alive even if a copy of it is still running
    // when exec returns.
    auto signal = std::make_shared<DoneSignal>();
    auto done = [signal] {
        {
            std::lock_guard lock(signal->m);
            signal->done = true;
        }
        signal->cv.notify_all();
    };
    if (!push(t, done)) return false;
    waitUntil(signal->m, signal->cv, [&] { return signal->done; });
    if (!hasResult(t.id())) return false;
    out = takeResult(t.id(), nullptr);
    return true;
}

bool ProcessingQueue::push(const CoreTransaction& t, DoneCallback done) {
    auto& s = shared();
    // The callback must be in place before the transaction becomes visible. In the opposite order
    // the consumer could pop it and store the result first, find no callback, and leave exec
    // waiting.
    if (done) {
        ownIds_.insert(t.id());
        std::lock_guard lock(s.resultsMutex);
        s.done->try_emplace(t.id(), std::move(done));
    }
    {
        std::lock_guard lock(s.queueMutex);
        s.fifo->push(t);
    }
    s.queued.notify_all();
    return true;
}

bool ProcessingQueue::pop(CoreTransaction& out) {
    out = CoreTransaction{};
    auto& s = shared();
    std::lock_guard lock(s.queueMutex);
    if (s.fifo->empty()) return false;
    out = std::move(s.fifo->front());
    s.fifo->pop();
    return true;
}

CoreTransaction ProcessingQueue::popValue(bool* taken) {
    CoreTransaction t;
    bool ok = pop(t);
    if (taken) *taken = ok;
    return t;
}

// Files the result under its id, replacing an earlier one, and refuses id 0. The callback is
// copied under the lock but run after it is released, because a callback that reached for the
// results again would block on the same mutex.
bool ProcessingQueue::storeResult(const CoreApiResult& r) {
    if (r.id() == 0) return false;
    auto& s = shared();
    DoneCallback done;
    {
        std::lock_guard lock(s.resultsMutex);
        (*s.results)[r.id()] = r;
        auto it = s.done->find(r.id());
        if (it != s.done->end()) done = it->second;
    }
    if (done) done();
    return true;
}

bool ProcessingQueue::hasResult(std::uint32_t id) {
    auto& s = shared();
    std::lock_guard lock(s.resultsMutex);
    return s.results->count(id) != 0;
}

// Removes the result together with its callback, so a second call for the same id finds nothing. A
// default CoreApiResult comes back when there is none, and only found tells the two cases apart.
CoreApiResult ProcessingQueue::takeResult(std::uint32_t id, bool* found) {
    ownIds_.erase(id);
    auto& s = shared();
    CoreApiResult r;
    bool have = false;
    {
        std::lock_guard lock(s.resultsMutex);
        auto it = s.results->find(id);
        if (id != 0 && it != s.results->end()) {
            r = it->second;
            have = true;
        }
        s.results->erase(id);
        s.done->erase(id);
    }
    if (found) *found = have;
    return r;
}

void ProcessingQueue::waitForTransaction() {
    auto& s = shared();
    waitUntil(s.queueMutex, s.queued, [&] { return !s.fifo->empty(); });
}

void ProcessingQueue::waitForTransaction(long ms) {
    auto& s = shared();
    std::unique_lock lock(s.queueMutex);
    if (platform::systemClockInUse()) {
        s.queued.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !s.fifo->empty(); });
        return;
    }
    // Counts whole sleeps, so the limit is rounded up to the next 20 ms: with ms = 50 it sleeps at
    // 0, 20 and 40 and gives up after 60. With ms = 0 it does not sleep.
    for (long waited = 0; s.fifo->empty() && waited < ms; waited += kTestClockPollMs) {
        lock.unlock();
        platform::clock().sleepMs(kTestClockPollMs);
        lock.lock();
    }
}

std::size_t ProcessingQueue::size() {
    auto& s = shared();
    std::lock_guard lock(s.queueMutex);
    return s.fifo->size();
}

}  // namespace kkt
